#ifndef KVR_GATEWAY_DETAIL_RECORD_RUN_HOOK_H
#define KVR_GATEWAY_DETAIL_RECORD_RUN_HOOK_H

#include "kvr_gateway/export.h"

namespace com::zarq::kvr::gateway {

// What a handler may implement beside MessageHandle to hear, on a worker's thread, that the
// worker starts and ends a run: the messages it takes one after the other while more already
// wait in its queue, ending when the queue is empty (a run never waits for messages yet to
// come, and a lone message is no run). A handler that hands the messages of a run on together
// must have handed on every one when OnRunEnd returns. A client's workers reach the handler
// through the client's relay, which looks for the hook once as each handler is registered and
// calls it on the handler a run began on: a run that finds its handler replaced ends on that
// handler and goes on as a run of the new one. A handler without it hears of no run. Internal:
// installed only because the Python front end's handler implements it.
//
// Threads: each worker calls it on its own thread, several workers at once.
class KVR_EXPORT RecordRunHook {
 public:
  virtual ~RecordRunHook();

  // Before the first message of a run.
  virtual void OnRunBegin() = 0;
  // After the last one; also when the worker stops within a run.
  virtual void OnRunEnd() = 0;
};

}  // namespace com::zarq::kvr::gateway

#endif
