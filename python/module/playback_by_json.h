#ifndef KVR_PYTHON_MODULE_PLAYBACK_BY_JSON_H
#define KVR_PYTHON_MODULE_PLAYBACK_BY_JSON_H

namespace com {
namespace zarq {
namespace kvr {
namespace python {

// Requests playback for each usable ZARQSecurityIDs element of a JSON text, one after another:
// the sum of the client's codes (0 when none was made; a sum below INT_MIN stays at INT_MIN,
// never wrapping round to a code that reads as success), or -1023 when no client could be had.
int request_playback_by_json(const char* json);

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
