#ifndef KVR_PYTHON_MODULE_SUBSCRIBE_BY_JSON_H
#define KVR_PYTHON_MODULE_SUBSCRIBE_BY_JSON_H

namespace com {
namespace zarq {
namespace kvr {
namespace python {

// Subscribes by source and type (MarketdataTypes) and by security id (ZARQSecurityIDs) as a JSON
// text asks: the sum of the client's codes (0 when nothing was asked), or -1023 when no client
// could be had.
int subscribe_by_json(const char* json);

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
