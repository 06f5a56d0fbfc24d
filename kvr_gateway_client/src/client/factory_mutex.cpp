#include "client/factory_mutex.h"

#include "kvr_gateway/client_factory.h"
#include "platform/process_wide.h"

namespace com::zarq::kvr::gateway {

namespace {

struct FactoryMutexes {
  platform::RecursiveMutex plain;
  platform::RecursiveMutex zarq;
};

// A child of a fork gets mutexes of its own. A factory's mutex is not held across the fork: a
// host may hold it across a long call, even one that waits for the thread that forks (from a
// callback), and a recursive mutex cannot be let go of in the child, where its owner's thread
// id is not the forking thread's any more. So the child never takes the parent's (a host's
// guard on it there lets go of the parent's), nor trusts what it guarded: a factory being made
// or destroyed at the fork is forgotten (a factory keeps nothing), and the child's Instance
// makes its own. The client slots stay: a forked child's are the parent's, which nothing there
// touches, and a process that never set up made no client.
FactoryMutexes* renew_in_child(FactoryMutexes&) {
  ClientFactory::factory_ = nullptr;
  ZarqClientFactory::factory_ = nullptr;
  return new FactoryMutexes();
}

// Never destroyed: a callback may make or end a client while the process exits.
FactoryMutexes& mutexes() {
  return platform::ProcessWide<platform::ForkLock::kFactories, FactoryMutexes,
                               platform::AtFork::kRenew, renew_in_child>::get();
}

}  // namespace

platform::RecursiveMutex& factory_mutex() { return mutexes().plain; }
platform::RecursiveMutex& zarq_factory_mutex() { return mutexes().zarq; }

ACE_Recursive_Thread_Mutex& get_factory_mutex() { return factory_mutex(); }
ACE_Recursive_Thread_Mutex& get_zarq_factory_mutex() { return zarq_factory_mutex(); }

}  // namespace com::zarq::kvr::gateway
