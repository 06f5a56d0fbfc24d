#ifndef KVR_PYTHON_MODULE_MDQUERY_BY_JSON_H
#define KVR_PYTHON_MODULE_MDQUERY_BY_JSON_H

namespace com::zarq::kvr::python {

// Sends the market-data query a JSON text describes (answers reach Notify.OnQueryResponse):
// the client's code; kRequestNamesNothing, sending nothing, for a text that names nothing
// (request_texts.h); or why no client could be had (GatewayRequest::code).
int request_mdquery_by_json(const char* json);

}  // namespace com::zarq::kvr::python

#endif
