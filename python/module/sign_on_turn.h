#ifndef KVR_PYTHON_MODULE_SIGN_ON_TURN_H
#define KVR_PYTHON_MODULE_SIGN_ON_TURN_H

namespace com::zarq::kvr::python {

// Each query-service request signs the process's one query client on afresh (FinInfoRequest),
// and the client signs on under a lock of its own, held while it waits for the service (up to
// its call time-out, 30 s): the requests sign on one after the other. They take their turns
// here instead, where no turn is given once the exit hook has begun, to a request that waits or
// to one that finds the turn free. So the exit waits for the one sign-on under way when it
// began (and that request's query), not for each waiting request's in turn. A query's token
// refresh signs on again under the client's lock alone; from the exit hook on the client starts
// no sign-on at all (end_query_sign_ons), so the exit waits at most for the one under way.
//
// Threads: any thread.
class SignOnTurn {
 public:
  // Waits for the turn; gives up once the exit hook has begun.
  SignOnTurn();
  ~SignOnTurn();
  SignOnTurn(const SignOnTurn&) = delete;
  SignOnTurn& operator=(const SignOnTurn&) = delete;

  // False when it gave up: the request must ask nothing.
  explicit operator bool() const { return held_; }

 private:
  bool held_ = false;
};

// In the child of a fork, where only the forking thread goes on: a turn that another thread of
// the parent's held is free.
void sign_on_turn_forked();

}  // namespace com::zarq::kvr::python

#endif
