#ifndef KVR_SESSION_LOGIN_FAILURE_H
#define KVR_SESSION_LOGIN_FAILURE_H

#include <string>

namespace com::zarq::kvr::gateway::detail {

// What a login reply said to a failed login (the server's code and text, or the library's code
// for a reply it could not use), handed back to the login, which reports it to the handler once
// it holds no lock of the session's.
struct LoginFailure {
  bool set = false;
  int code = 0;
  std::string text;

  void Set(int failure_code, std::string failure_text) {
    set = true;
    code = failure_code;
    text = std::move(failure_text);
  }
};

}  // namespace com::zarq::kvr::gateway::detail

#endif
