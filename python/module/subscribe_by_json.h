#ifndef KVR_PYTHON_MODULE_SUBSCRIBE_BY_JSON_H
#define KVR_PYTHON_MODULE_SUBSCRIBE_BY_JSON_H

namespace com::zarq::kvr::python {

// Subscribes by source and type (MarketdataTypes) and by security id (ZARQSecurityIDs) as a JSON
// text asks: the sum of the client's codes; kSubscribeNamesNothing, sending nothing, for a text
// that names nothing (request_texts.h); or why no client could be had (GatewayRequest::code).
int subscribe_by_json(const char* json);

}  // namespace com::zarq::kvr::python

#endif
