#ifndef KVR_PYTHON_MODULE_PLAYBACK_BY_JSON_H
#define KVR_PYTHON_MODULE_PLAYBACK_BY_JSON_H

namespace com::zarq::kvr::python {

// Requests playback for each usable ZARQSecurityIDs element of a JSON text, one after another:
// the sum of the client's codes (a sum below INT_MIN stays at INT_MIN, never wrapping round to
// a code that reads as success); kRequestNamesNothing, sending nothing, for a text that names
// nothing (request_texts.h); or why no client could be had (GatewayRequest::code).
int request_playback_by_json(const char* json);

}  // namespace com::zarq::kvr::python

#endif
