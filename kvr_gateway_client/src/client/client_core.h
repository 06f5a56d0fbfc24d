#ifndef KVR_CLIENT_CLIENT_CORE_H
#define KVR_CLIENT_CLIENT_CORE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "client/callback_relay.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/net_wrapper.h"
#include "pipeline/message_pipeline.h"
#include "platform/mutex.h"
#include "process/lifetime/lifecycle.h"
#include "session/session_owner.h"

namespace com::zarq::kvr::gateway {

class VantrelMessage;

namespace detail {

// Everything one KvrGatewayClient owns, and what its operations do with it. Every thread of the
// client that ends on a thread of deferred work (a worker set, a heartbeat thread) is counted on
// its life (deferred_work.h), and the destructor waits for them before anything goes. Members are
// then destroyed in reverse order: the session (whose threads feed the pipeline and replay the
// saved frames) goes before the pipeline and the saved frames, and the life outlives both, since
// their threads may call the client's operations until they end.
//
// Threads: any thread calls the operations; Close and StartPipeline exclude each other through
// the life (lifecycle.h).
class ClientCore : public SessionOwner {
 public:
  explicit ClientCore(bool ssl);
  ~ClientCore() override;
  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;

  Lifecycle& life() { return life_; }

  // Starts the pipeline for a login begun in `run`: 0, the pipeline's code, or
  // ERR_CLIENT_QUITTING when a Close came first (or is under way, and the calling thread may not
  // wait for it).
  int StartPipeline(uint64_t run);
  // Ends waiting requests, the session and the pipeline, in that order, then, on a thread that may
  // wait for threads that run callbacks, waits for every thread of the client left to end by
  // itself (by this Close or an earlier one from inside a callback); a second Close under way
  // meanwhile waits for the first, or returns at once on a thread that may not wait. For a client
  // of the parent's, in the child of a fork (Lifecycle::Inherited), it does nothing: the threads,
  // the sockets and the locks are the parent's.
  void Close();

  // The host's handler, held in one place, the relay: the session, the request paths and the
  // workers call it through relay(), each the handler registered as its callback begins. Waits
  // for the calls of the ones it replaced (see CallbackRelay::set_target).
  void SetHandle(MessageHandle* handle);
  // Null while the built-in handler is in place.
  MessageHandle* registered_handle() const;
  CallbackRelay& relay() { return relay_; }

  NetWrapper& session() { return *session_; }
  MessagePipeline& pipeline() { return pipeline_; }
  const MessagePipeline& pipeline() const { return pipeline_; }
  bool logged_in() const { return logged_in_.load(); }
  void set_logged_in() { logged_in_.store(true); }

  // Keeps a subscribe frame that link `link` of the data connection carried and the server
  // accepted (0: a frame the host saves, which no link carried), for the replay on every later
  // link; the core owns it from now on. 0; else the frame is deleted: ERR_LINK_INVALID when a
  // later link has finished its replay already (the subscription reached no link that is still
  // up, so it is not in force), ERR_OUT_OF_MEMORY.
  int SaveSubscribeFrame(VantrelMessage* frame, uint64_t link);
  // Begins the replay of link `link`: false while a replay of that link (or of a later one)
  // runs, which sends every frame the link lacks. EndReplay(link) ends it.
  bool BeginReplay(uint64_t link);
  void EndReplay(uint64_t link);
  // The first saved frame, in the order saved, that link `link` has not carried (any, for link
  // 0); null once there is none, and the replay of `link` is then complete. Kept alive by the
  // pointer: a replay works outside the mutex, since its callbacks may close the client, which
  // joins workers that may be saving frames of their own.
  std::shared_ptr<VantrelMessage> NextToReplay(uint64_t link);
  // `frame`, a saved one, went out on `link` and was accepted.
  void Replayed(const VantrelMessage* frame, uint64_t link);

  // What the session hands up.
  void DecodeMessage(const char* frame, int length, uint64_t link) override;
  void HoldMessage(const char* frame, int length, uint64_t link) override;
  void HandOnHeld() override;
  void LinkEnded(uint64_t link) override;
  int RedoSubscribe(uint64_t link) override;
  uint64_t dispatch_queue_count() const override;

 private:
  Lifecycle life_;
  // Whom the client's threads left to end by themselves (its workers, its heartbeat thread) are
  // counted for as deferred work: its Close and its end wait for them.
  const WorkOwner threads_owner_ = new_work_owner();
  MessageHandle default_handle_;
  CallbackRelay relay_{&default_handle_};

  MessagePipeline pipeline_;
  // A saved subscribe frame and the last link that carried it.
  struct Saved {
    std::shared_ptr<VantrelMessage> frame;
    uint64_t link;
  };
  // Guards the saved frames, and nothing else: no callback runs under it.
  mutable platform::Mutex subscribe_mutex_;
  std::vector<Saved> saved_frames_;  // in the order saved; only ever appended to
  // The last link whose replay has carried every saved frame.
  uint64_t replayed_link_ = 0;
  // The link whose replay runs (0: none).
  uint64_t replaying_link_ = 0;
  std::unique_ptr<NetWrapper> session_;

  std::atomic<bool> logged_in_{false};
};

}  // namespace detail

}  // namespace com::zarq::kvr::gateway

#endif
