#ifndef KVR_PYTHON_MODULE_MDQUERY_BY_JSON_H
#define KVR_PYTHON_MODULE_MDQUERY_BY_JSON_H

namespace com {
namespace zarq {
namespace kvr {
namespace python {

// Sends the market-data query a JSON text describes (answers reach Notify.OnQueryResponse):
// the client's code, or -1023 when no client could be had. A text that does not decode still
// sends a query of type 1012.
int request_mdquery_by_json(const char* json);

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
