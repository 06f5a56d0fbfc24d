#ifndef KVR_SESSION_LOGIN_ANSWERS_H
#define KVR_SESSION_LOGIN_ANSWERS_H

#include "kvr_gateway/error_code.h"

namespace com::zarq::kvr::gateway {

// The server's final answers to a login: another attempt against the same server cannot
// succeed, and the reply parser has already reported them to the handler.
constexpr bool is_final_login_answer(int code) {
  return code == ERR_LOGIN_REFUSED || code == ERR_INVALID_LOGIN_RESPONSE ||
         code == ERR_DISCOVERY_FAILED;
}

// A login refused because the process cannot run one (LoginRun): not set up, ended, exiting, or
// a forked child. No try follows, against any server.
constexpr bool is_process_refusal(int code) { return code == ERR_START_HANDLE_THREAD; }

}  // namespace com::zarq::kvr::gateway

#endif
