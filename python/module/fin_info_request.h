#ifndef KVR_PYTHON_MODULE_FIN_INFO_REQUEST_H
#define KVR_PYTHON_MODULE_FIN_INFO_REQUEST_H

#include <cstdint>
#include <memory>

#include "module/exit_gate.h"
#include "module/query_turn.h"
#include "module/request_texts.h"
#include "vantrel_query/query_client_interface.h"

namespace com::zarq::kvr::python {

// What the synchronous and the asynchronous query-service request share: the text read into a
// query, a query client of the request's own signed on with the login's settings, the query run
// over that sign-on, whoever else signs on meanwhile (another request, C++ code in the process
// with the factory's client). It holds a pass of the exit gate for its life: the exit hook
// waits for it, and once the hook has begun it starts nothing. It takes its turn (QueryTurn)
// from its sign-on to its query's end, and uses the query settings of one login text, all of
// them: those stored when it came.
class FinInfoRequest {
 public:
  enum Form { kSync, kAsync };

  // Logs and decodes the text, signs its query client on (a new channel each time) and reads
  // the query from the text; refused, it does none of it, and once the exit hook has begun
  // before its turn, none but the first. ready() is false when it was refused or gave up, or
  // the sign-on failed.
  FinInfoRequest(const char* json, Form form);
  ~FinInfoRequest();
  FinInfoRequest(const FinInfoRequest&) = delete;
  FinInfoRequest& operator=(const FinInfoRequest&) = delete;

  // Whether the exit hook had begun when it came, or before its turn, or it came in the child
  // of a fork of a process that made a query client (QueryClientFactory): it asked nothing.
  bool refused() const { return refused_; }
  bool ready() const { return client_ != nullptr; }

  // Runs the query with the application type "101", then gives the turn up to the next
  // request; the responses stay here until the request ends. True when every response
  // succeeded.
  bool Run();
  const query::QueryResult& responses() const;
  // The QueryMaxQuerySize read with the other settings: the size of a result buffer made for
  // this request.
  int32_t max_query_size() const { return max_query_size_; }

 private:
  const GatePass pass_;
  bool refused_;
  const bool trace_;
  int32_t max_query_size_ = 0;
  std::unique_ptr<QueryTurn> turn_;
  std::unique_ptr<query::QueryClientInterface> client_;
  FinInfoQuery query_;
  query::QueryResult* result_ = nullptr;
};

}  // namespace com::zarq::kvr::python

#endif
