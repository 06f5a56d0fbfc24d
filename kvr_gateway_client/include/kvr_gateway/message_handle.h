#ifndef KVR_GATEWAY_MESSAGE_HANDLE_H
#define KVR_GATEWAY_MESSAGE_HANDLE_H

#include <string>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/export.h"

namespace com::zarq::kvr::gateway {

// The host's callback object: everything the client receives arrives through one of these
// operations. The defaults log what arrived; those for a playback payload, a service message and
// a successful query response also pass each record they carry to OnMarketData, so a host that
// overrides OnMarketData alone receives those records too.
//
// Threads: pushed messages arrive on the worker threads, several at once; login and
// reconnection events on the logging-in or heartbeat thread (OnLoginSuccess once the session
// runs, so a subscription made there is answered); request responses on the requesting thread.
// An override must accept calls from all of them at the same time, and may call any operation
// of any client, Close and ClientFactory::Uninstance included (they then wait for no callback
// thread); not fini_env, which is refused there, nor the destructor of a client. An override may
// take a lock of the host's, provided no host thread holds that lock across a call that waits for
// callbacks (named in kvr_gateway_client.h, client_factory.h, client_lease.h and settings.h);
// login and request callbacks on a host's thread run inside its call, so a lock held across
// that call which they take must be recursive. Arguments are
// valid during the call only, except a pushed MarketData delivered while forbid-destruct is on,
// which stays valid until clear_expire_message has been called and the workers have drained
// their parked messages. A child forked inside a callback on a worker or the heartbeat thread
// ends when that callback returns (_exit(0): no exit handler, no stdio flush; see the README).
// docs/THREADS.md in the source tree maps every thread.
class KVR_EXPORT MessageHandle {
 public:
  MessageHandle() = default;
  MessageHandle(const MessageHandle&) = default;
  MessageHandle& operator=(const MessageHandle&) = default;
  virtual ~MessageHandle();

  virtual void OnMarketData(const vantrel::model::MarketData& data);
  virtual void OnPlaybackPayload(const vantrel::model::PlaybackPayload& payload);
  virtual void OnPlaybackStatus(const vantrel::model::PlaybackStatus& status);
  virtual void OnPlaybackResponse(const vantrel::model::PlaybackResponse& response);
  virtual void OnPlaybackControlResponse(const vantrel::model::PlaybackControlResponse& response);
  virtual void OnServiceMessage(const vantrel::model::MarketDataStream& stream);
  virtual void OnSubscribeResponse(const vantrel::model::MDSubscribeResponse& response);
  virtual void OnQueryResponse(const vantrel::model::MDQueryResponse& response);
  virtual void OnGeneralError(const vantrel::model::VantrelErrorContext& error);
  virtual void OnLoginSuccess();
  virtual void OnLoginFailed(int code, const std::string& text);
  virtual void OnNoConnections();
  virtual void OnReconnect();

  // Calls the operation that belongs to the body's type (at most one); the header is not read.
  void ProcessMessage(const vantrel::model::MessageHeader* header,
                      const vantrel::model::MessageBody* body);
};

}  // namespace com::zarq::kvr::gateway

#endif
