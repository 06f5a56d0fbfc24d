#include "module/fin_info_query.h"

#include <jansson.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "json/pb_to_json.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "module/fin_info_request.h"
#include "module/handed_buffers.h"
#include "module/python_handle.h"
#include "module/python_thread_state.h"
#include "module/query_result_buffer.h"
#include "module/stand_in.h"
#include "vantrel_query/query_log.h"

namespace com::zarq::kvr::python {

namespace gw = gateway;

namespace {

// The array of the responses' JSON texts, each a JSON string, written with flags 0.
std::string response_array(const query::QueryResult& responses, bool trace) {
  std::unique_ptr<json_t, void (*)(json_t*)> array(json_array(), json_decref);
  std::string text;
  for (const query::QueryResponse* response : responses) {
    if (!pb_to_json_text(*response, &text)) {
      if (trace) gw::error_print("DerviteQueryResponse change jasson failed!");
      continue;
    }
    json_array_append_new(array.get(), json_stringn(text.data(), text.size()));
  }
  if (trace) {
    for (const query::QueryResponse* response : responses) {
      query::query_debug_print("%s", response->resultdata().DebugString().c_str());
    }
  }
  std::string written;
  json_dump_callback(array.get(), append_json_chunk, &written, 0);
  return written;
}

// A synchronous request's sign-on and query, made from a copy of its text.
struct SyncQuery {
  explicit SyncQuery(const char* json)
      : text(json != nullptr ? json : ""), has_text(json != nullptr) {}

  void Run() {
    request =
        std::make_unique<FinInfoRequest>(has_text ? text.c_str() : nullptr, FinInfoRequest::kSync);
    succeeded = request->ready() && request->Run();
  }

  const std::string text;
  const bool has_text;
  std::unique_ptr<FinInfoRequest> request;
  bool succeeded = false;
};

const query::QueryResponse* first_failed(const query::QueryResult& responses) {
  const auto failed = std::find_if(responses.begin(), responses.end(),
                                   [](const query::QueryResponse* r) { return !r->issuccess(); });
  return failed != responses.end() ? *failed : nullptr;
}

// This thread's result buffer, out of Python's reach while the request writes into it (cdata
// refuses the earlier result from here on): the one the thread had, or a new one of `size`.
// Null when none can be had, or Python is ending.
std::unique_ptr<QueryResultBuffer> take_result_buffer(int32_t size) {
  std::unique_ptr<QueryResultBuffer> buffer;
  {
    GilHold gil;
    if (!gil) return nullptr;
    buffer = QueryResultBuffer::Take();
    if (buffer) HandedBuffers::Remove(buffer->data());
  }
  // An ended thread's, under the id this thread was given again: this thread makes its own.
  if (buffer && !buffer->MadeOnThisThread()) buffer.reset();
  return buffer ? std::move(buffer) : QueryResultBuffer::MakeOfQuerySize(size);
}

// Hands the written result to Python, where cdata reaches it until this thread's next request
// or python_fini_env; its data, null when Python is ending.
char* hand_to_python(std::unique_ptr<QueryResultBuffer> buffer) {
  GilHold gil;
  if (!gil) return nullptr;
  char* const data = buffer->data();
  HandedBuffers::AddQueryResult(data, buffer->size());
  QueryResultBuffer::Hand(std::move(buffer));
  return data;
}

}  // namespace

void* request_fin_info_query_sync_by_json(const char* json) {
  // The sign-on and the query wait for the service; a caller that a signal interrupts leaves
  // them to go on alone, so they own what they use.
  auto query = std::make_shared<SyncQuery>(json);
  if (run_watching_signals([query] { query->Run(); }, nullptr) != Watched::kRan) return nullptr;
  const FinInfoRequest& request = *query->request;
  if (!request.ready()) return nullptr;
  std::unique_ptr<QueryResultBuffer> buffer = take_result_buffer(request.max_query_size());
  if (!buffer) return nullptr;
  buffer->Clear();
  const bool trace = gw::is_trace();
  if (!query->succeeded) {
    if (trace) gw::error_print("request sync query failed");
    buffer->WriteFailure(first_failed(request.responses()));
    return hand_to_python(std::move(buffer));
  }
  if (trace) {
    query::query_debug_print("sync response size %d", static_cast<int>(request.responses().size()));
  }
  const std::string array = response_array(request.responses(), trace);
  if (trace)
    gw::debug_print("data size: %d \r\n",
                    static_cast<int>(std::min<size_t>(array.size(), INT_MAX)));
  buffer->WriteResult(array);
  return hand_to_python(std::move(buffer));
}

int request_fin_info_query_async_by_json(const char* json) {
  // The texts are delivered once the request has ended: a Notify method may fork, and the
  // request's pass of the exit gate must not be one that the child inherits.
  std::vector<std::string> texts;
  bool ok = false;
  {
    FinInfoRequest request(json, FinInfoRequest::kAsync);
    if (request.refused()) return gw::ERR_START_HANDLE_THREAD;
    if (!request.ready()) return gw::ERR_NO_CLIENT;
    const bool trace = gw::is_trace();
    ok = request.Run();
    if (!ok && trace) gw::error_print("request async query failed");
    if (trace) {
      query::query_debug_print("async response size %d",
                               static_cast<int>(request.responses().size()));
    }
    for (const query::QueryResponse* response : request.responses()) {
      std::string& text = texts.emplace_back();
      if (!pb_to_json_text(*response, &text) || text.size() > static_cast<size_t>(INT_MAX)) {
        if (trace) gw::error_print("python_request_fin_info_query_async change jasson failed!");
        texts.pop_back();
      }
    }
  }
  for (std::string& text : texts) {
    // No receiver: nothing is delivered, the rest neither.
    if (!python_handle().Deliver(&Notify::OnFinInfoQueryResponse, "OnFinInfoQueryResponse",
                                 &text[0], static_cast<int>(text.size()), true)) {
      break;
    }
  }
  return ok ? 1 : 0;
}

void free_query_results() {
  GilHold gil;
  // Without the interpreter nothing can forget them: they stay until the process ends.
  if (!gil) return;
  HandedBuffers::RemoveQueryResults();
  QueryResultBuffer::FreeAll();
}

}  // namespace com::zarq::kvr::python
