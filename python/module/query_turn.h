#ifndef KVR_PYTHON_MODULE_QUERY_TURN_H
#define KVR_PYTHON_MODULE_QUERY_TURN_H

namespace com::zarq::kvr::python {

// The query-service requests run one at a time, each from its sign-on to its query's end
// (FinInfoRequest), and no turn is given once the exit hook has begun, to a request that waits
// or to one that finds the turn free. So the exit waits for the one request under way when it
// began (its sign-on and its query), not for each waiting request's in turn. A query's token
// refresh signs on again within its request's turn; from the exit hook on no query client
// starts a sign-on (end_query_sign_ons), so the exit waits at most for the one under way.
//
// Threads: any thread.
class QueryTurn {
 public:
  // Waits for the turn; gives up once the exit hook has begun.
  QueryTurn();
  ~QueryTurn();
  QueryTurn(const QueryTurn&) = delete;
  QueryTurn& operator=(const QueryTurn&) = delete;

  // False when it gave up: the request must ask nothing.
  explicit operator bool() const { return held_; }

 private:
  bool held_ = false;
};

// In the child of a fork, where only the forking thread goes on: a turn that another thread of
// the parent's held is free.
void query_turn_forked();

}  // namespace com::zarq::kvr::python

#endif
