#ifndef KVR_GATEWAY_CLIENT_LEASE_H
#define KVR_GATEWAY_CLIENT_LEASE_H

#include "kvr_gateway/client_interface.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/export.h"

namespace com::zarq::kvr::gateway {

// The client of ClientFactory held alive for one call, whatever other threads do meanwhile: a
// logout (ClientFactory::Uninstance), a failed login or fini_env on another thread closes the
// client, which wakes the requests waiting in it (they return ERR_CLIENT_QUITTING) and refuses
// every later operation but Close and RegistHandle (see KvrGatewayClient), but destroys it only
// once the last lease on it has gone. The front ends take one around every use of the client; a
// C++ host whose threads share the factory's client does the same.
//
// Threads: a lease belongs to the thread that took it: it is let go of on that thread, within
// the call that took it. While a thread holds one, Uninstance on that thread does not wait for
// retired clients to be destroyed (such a wait could be for the thread's own lease), and
// fini_env is refused.
class KVR_EXPORT ClientLease {
 public:
  // The client that ClientFactory::Instance()->CreateClient(ssl, ca_folder) gives, held. Empty
  // when there is none; code() says why. Like CreateClient it waits for no other client, and for
  // callbacks only when it replaces the client by a TLS one.
  static ClientLease Create(bool ssl, const char* ca_folder);

  ClientLease() = default;
  ClientLease(ClientLease&& other) noexcept;
  ClientLease& operator=(ClientLease&& other) noexcept;
  ClientLease(const ClientLease&) = delete;
  ClientLease& operator=(const ClientLease&) = delete;
  // Lets go of the client; when the factory has let go of it meanwhile and this was its last
  // lease, destroys it (from one of the client's own callbacks, on a thread of its own).
  ~ClientLease();

  ClientInterface* get() const { return client_; }
  ClientInterface* operator->() const { return client_; }
  explicit operator bool() const { return client_ != nullptr; }

  // 0 while the lease holds a client; else ERR_NO_CLIENT when none could be made (the CA
  // certificates did not load), or ERR_START_HANDLE_THREAD before init_env, from the start of
  // fini_env until the next init_env, and in the child of a fork, when no client is made and no
  // login starts.
  int code() const { return code_; }

  // What a failed login does: ends the held client as ClientFactory::Uninstance does, provided
  // the factory still has it (a logout on another thread may have ended it, and a later login
  // made a new one, which stays), and lets go of it. Returns once that client is destroyed,
  // whoever ended it, waiting for no other client; on a thread that may not wait (inside a
  // callback, or holding another lease) at once. The lease is empty afterwards. So it waits for
  // callbacks: for every one of that client under way, a login's on another host thread included
  // (the client is destroyed as that login returns).
  void Uninstance();

 private:
  void Release();

  ClientInterface* client_ = nullptr;
  int code_ = ERR_NO_CLIENT;
};

}  // namespace com::zarq::kvr::gateway

#endif
