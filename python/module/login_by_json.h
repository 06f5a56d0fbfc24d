#ifndef KVR_PYTHON_MODULE_LOGIN_BY_JSON_H
#define KVR_PYTHON_MODULE_LOGIN_BY_JSON_H

namespace com {
namespace zarq {
namespace kvr {
namespace python {

// Logs in through the discovery server named by a JSON login text, storing the settings the
// text carries for later calls. 0 logged in; 1 the login values are incomplete; -1023 no client
// could be had; else the client's code. The secret is never logged and never leaves without
// TLS. On any failure once the client exists, the client is destroyed.
int login_by_json(const char* json);

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
