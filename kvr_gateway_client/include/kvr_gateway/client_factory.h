#ifndef KVR_GATEWAY_CLIENT_FACTORY_H
#define KVR_GATEWAY_CLIENT_FACTORY_H

#include "kvr_gateway/client_interface.h"
#include "kvr_gateway/export.h"

// Declared only: a host that locks a factory's mutex includes <ace/Recursive_Thread_Mutex.h>
// itself; every other host needs no ACE header.
class ACE_Recursive_Thread_Mutex;

namespace com::zarq::kvr::gateway {

// The process-wide factory of the one gateway client, guarded by get_factory_mutex (which a
// caller may hold across a sequence of factory and client calls). ZarqClientFactory is a twin
// with a client and a mutex of its own.
//
// Threads: every call from any thread, also from inside a callback of either factory's client.
// Outside init_env .. fini_env, and in the child of a fork, no client is made (CreateClient
// gives null) and Uninstance ends nothing. Uninstance, and a CreateClient that replaces the
// client, wait for callbacks (see each): a host holds no lock across them that a callback takes,
// get_factory_mutex included. The other calls wait for none; the mutex may be held across them.
class KVR_EXPORT ClientFactory {
 public:
  virtual ~ClientFactory();

  static ClientFactory* Instance();
  // Destroys the factory and the client, and returns once that client and every client this
  // factory let go of before (one that an Uninstance from inside a callback left to end, one that
  // a TLS client took the place of) are closed for good: their threads have ended (those a Close
  // from inside a callback left to end too), and the handler is not called by them any more,
  // also while another thread still holds the client (ClientLease), which then destroys it as it
  // lets go. It waits for nothing of the other factory's client,
  // and for no thread of the host's: a login of the client still inside one of its callbacks on
  // a host's thread (which may wait for a lock the caller holds, this factory's mutex included)
  // reports nothing more, and destroys the client as it returns. From inside a callback (of this
  // client or any other), and on a thread holding a ClientLease, it returns at once, and the
  // client is closed and destroyed on a thread of its own once the callbacks under way have
  // returned: the handler may still be called until then. A later Uninstance of the same
  // factory, or fini_env, called from a thread outside every callback, waits until that close
  // has finished, after which the host may free its handler. So it waits for callbacks: for those
  // under way on the worker and heartbeat threads of the clients it ends.
  static void Uninstance();

  // The client of the process, made on the first call (after loading the trusted CA
  // certificates of `ca_folder` when `ssl` is asked for; null when that fails). A client made
  // with TLS verifies its discovery server against the certificates of that folder alone (null or
  // empty: the TLS library's default locations), at every login and relogin, whatever
  // load_trusted_ca_folder or another client loaded before or since. Later calls get the same
  // client whatever they ask (and load no certificates), except that asking for TLS while the
  // client was made without it and has never logged in replaces it with a TLS client trusting
  // `ca_folder` (keeping its handler and worker count), so a password never goes out in the
  // clear because of call order. When the certificates for that TLS client cannot be loaded the
  // result is null, as for a first call, and the plain client stays as it was. It waits for no
  // other client, not for one that an Uninstance left to end once its callbacks have returned
  // either. It waits for callbacks only when it replaces the client: closing the plain one (whose
  // first login may be under way) waits for the callbacks under way on its worker and heartbeat
  // threads.
  ClientInterface* CreateClient(bool ssl, const char* ca_folder);

  int GetIntPropertyValue(const char* name);
  int SetIntPropertyValue(const char* name, int value);
  void SetEncodeKey(const unsigned char* key);

  static ClientFactory* factory_;
  static ClientInterface* client_;

 private:
  ClientFactory() = default;
};

class KVR_EXPORT ZarqClientFactory {
 public:
  virtual ~ZarqClientFactory();

  static ZarqClientFactory* Instance();
  // As ClientFactory::Uninstance: it waits for callbacks.
  static void Uninstance();
  // As ClientFactory::CreateClient.
  ZarqClientInterface* CreateClient(bool ssl, const char* ca_folder);

  int GetIntPropertyValue(const char* name);
  int SetIntPropertyValue(const char* name, int value);
  void SetEncodeKey(const unsigned char* key);

  static ZarqClientFactory* factory_;
  static ZarqClientInterface* client_;

 private:
  ZarqClientFactory() = default;
};

// Each factory's mutex, which a host may hold across a sequence of factory and client calls. The
// child of a fork has mutexes of its own, free whoever held the parent's at the fork (the forking
// thread too): a hold taken before the fork does not hold the child's, and letting go of it
// there leaves the child's alone.
KVR_EXPORT ACE_Recursive_Thread_Mutex& get_factory_mutex();
KVR_EXPORT ACE_Recursive_Thread_Mutex& get_zarq_factory_mutex();

}  // namespace com::zarq::kvr::gateway

#endif
