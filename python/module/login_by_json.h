#ifndef KVR_PYTHON_MODULE_LOGIN_BY_JSON_H
#define KVR_PYTHON_MODULE_LOGIN_BY_JSON_H

namespace com::zarq::kvr::python {

// Logs in through the discovery server named by a JSON login text, trusting the CA folder of the
// CertPath setting alone (detail::front_login). The settings the text carries for later calls
// are stored all at once as the login begins, or as it fails for want of a client for the folder
// it names; a login refused before anything (ERR_LOCK_FAILED, ERR_START_HANDLE_THREAD) stores
// none of them. 0 logged in; 1 the login values are incomplete; ERR_NO_CLIENT no client
// could be had or the folder did not load; ERR_LOCK_FAILED another login of the client is under
// way (the client is left to it); else the client's code. The secret is never logged and never
// leaves without TLS. On any other failure once the client exists, the client is destroyed.
int login_by_json(const char* json);

}  // namespace com::zarq::kvr::python

#endif
