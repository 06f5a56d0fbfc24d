#ifndef KVR_CLIENT_FACTORY_MUTEX_H
#define KVR_CLIENT_FACTORY_MUTEX_H

#include "platform/recursive_mutex.h"

namespace com::zarq::kvr::gateway {

// The mutexes that get_factory_mutex and get_zarq_factory_mutex hand to hosts, as the library
// itself locks them.
//
// Threads: any thread. A child of a fork gets mutexes of its own, free (the parent's stay with
// the parent, held or not), and no factory: its Instance makes one.
platform::RecursiveMutex& factory_mutex();
platform::RecursiveMutex& zarq_factory_mutex();

}  // namespace com::zarq::kvr::gateway

#endif
