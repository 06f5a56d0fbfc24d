#ifndef KVR_PYTHON_MODULE_FIN_INFO_QUERY_H
#define KVR_PYTHON_MODULE_FIN_INFO_QUERY_H

namespace com::zarq::kvr::python {

// A query-service request from a JSON text, its responses written as one JSON array of their
// JSON texts into the calling thread's result buffer (QueryResultBuffer gives the layout).
// The buffer, or null when the request's query client could not sign on, the exit hook has
// begun, or this is the child of a fork of a process that made a query client (FinInfoRequest).
void* request_fin_info_query_sync_by_json(const char* json);

// The same, each response's JSON text handed to Notify.OnFinInfoQueryResponse on this thread
// before the call returns: 1 when the query succeeded, 0 when it failed, ERR_NO_CLIENT when the
// query client could not sign on, ERR_START_HANDLE_THREAD once the exit hook has begun or in
// the child of a fork of a process that made a query client (nothing is asked). A Notify
// method that raises ends the call with its exception.
int request_fin_info_query_async_by_json(const char* json);

// Frees the result buffers handed to Python (python_fini_env); a pointer to one that Python
// kept is refused by cdata from then on. A request under way keeps the buffer it writes into and
// hands it over when it returns.
void free_query_results();

}  // namespace com::zarq::kvr::python

#endif
