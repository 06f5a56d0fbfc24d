// Process set-up before the library's use (fini_env, which ends the clients first, lives with
// them).
#include <ace/Init_ACE.h>
#include <ace/SSL/SSL_Context.h>

#include <cstdlib>

#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "platform/signals.h"
#include "process/crypto/encode_key.h"
#include "process/lifetime/process_state.h"
#include "process/log/console_note.h"
#include "process/properties/config_file.h"
#include "process/properties/property_table.h"

namespace com::zarq::kvr::gateway {

namespace {

// The TLS context's set-up: what failed, or null. It runs where no fork may split it, and so
// writes nothing there: the caller reports. The context is the process's one, kept by ACE to the
// process's end (ACE::fini leaves it), and its mode is set once: a later init_env finds it set.
const char* init_ssl_context() {
  ACE_SSL_Context* context = ACE_SSL_Context::instance();
  if (context == nullptr) return "ERROR：cannot get ACE_SSL_Context\n";
  if (context->get_mode() != ACE_SSL_Context::SSLv23_client &&
      context->set_mode(ACE_SSL_Context::SSLv23_client) == -1) {
    return "ERROR：set ACE_SSL_Context failure！！！\n";
  }
  return nullptr;
}

void init_int_property_table() {
  reset_int_property_table();
  read_config_file();
  refresh_switches();
  if (is_trace()) dump_int_property_table();
}

}  // namespace

void init_env() {
  const SetUpCall set_up;
  ProcessTransition transition(ProcessTransition::Kind::kInit);
  if (transition.refused()) {
    error_print("init_env called from inside a callback while fini_env runs: refused");
    return;
  }
  // In a forked child the set-up stays the parent's: nothing is set up.
  if (!transition) return;
  const char* ssl_failure = nullptr;
  transition.run_unforked([&ssl_failure] {
    ssl_failure = init_ssl_context();
    ACE::init();
  });
  if (ssl_failure != nullptr) {
    error_print("%s", ssl_failure);
  } else {
    console_note("SSL mode set success\n");
  }
  // A peer that closes must fail a write, not end the host's process.
  platform::ignore_broken_pipe_signal();
  if (std::getenv("ZARQ_VANTREL_CLIENT_TRACE") != nullptr) open_trace();
  init_int_property_table();
  load_encode_key_from_env();
  transition.finish();
}

bool is_env_running() { return process_running(); }

}  // namespace com::zarq::kvr::gateway
