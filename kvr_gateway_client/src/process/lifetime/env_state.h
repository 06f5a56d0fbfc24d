#ifndef KVR_PROCESS_LIFETIME_ENV_STATE_H
#define KVR_PROCESS_LIFETIME_ENV_STATE_H

namespace com::zarq::kvr::gateway {

// Where the process stands between init_env and fini_env. After fini_env, until the next
// init_env, nothing may start a thread or use the socket library: ACE's thread bookkeeping is
// gone, and a thread started then crashes in it. (Before the first init_env ACE itself refuses
// to start threads.)
enum class EnvState {
  kNotSetUp,  // before the first init_env
  kSetUp,
  kEnding,  // fini_env ends the clients: no new one, no login; their destruction may still run
  kEnded,
};

EnvState env_state();
void set_env_state(EnvState state);

// Whether a client may be made and a login start: not from the start of fini_env until the next
// init_env.
bool env_open();

}  // namespace com::zarq::kvr::gateway

#endif
