#ifndef KVR_QUERY_CLIENT_QUERY_MACHINERY_H
#define KVR_QUERY_CLIENT_QUERY_MACHINERY_H

namespace com::zarq::kvr::query {

// gRPC's own state (its threads, its event engine with its thread pool and timers), which gRPC
// starts with the first channel and ends with the last one. Kept running from the first query
// client a process makes (QueryClientFactory) until its sign-ons end (end_query_sign_ons), so
// that a client of one's own, made and destroyed for each request, costs its channel and its
// calls and no start of gRPC. Once let go, gRPC ends with the last channel, as without the hold.
//
// Threads: any thread; no lock. A forked child never lets go of its parent's hold: gRPC's state
// there is the parent's, its threads gone.
void keep_query_machinery_up();
void let_query_machinery_go();

}  // namespace com::zarq::kvr::query

#endif
