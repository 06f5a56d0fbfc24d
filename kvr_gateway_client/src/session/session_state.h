#ifndef KVR_SESSION_SESSION_STATE_H
#define KVR_SESSION_SESSION_STATE_H

#include <ace/Thread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/net_wrapper.h"
#include "platform/mutex.h"
#include "process/lifetime/deferred_work.h"
#include "process/lifetime/lifecycle.h"
#include "process/lifetime/wait_rule.h"
#include "session/login_as.h"
#include "session/session_callbacks.h"
#include "session/session_threads.h"
#include "session/traffic_report.h"
#include "wire/connection_wrapper.h"
#include "wire/relogin_requester.h"

namespace com::zarq::kvr::gateway {

class TlsTrust;

namespace detail {

class LoginRun;
struct LoginTries;
class NetSession;

// Hands a connection's relogin requests to the session's relogin flag.
class SessionReloginRequester : public ReloginRequester {
 public:
  explicit SessionReloginRequester(std::atomic<bool>& need_relogin) : need_relogin_(need_relogin) {}
  void set_need_relogin(bool on) override { need_relogin_.store(on); }

 private:
  std::atomic<bool>& need_relogin_;
};

// When the data connection last heard from its server, and on which link: a link's silence runs
// from its own frames only (its login's answer first), never from those of a link before it.
//
// Threads: written for one link at a time: by its login, which records the answer before it marks
// the link logged in (the receive thread of the link before has ended by then), then by the
// link's receive thread (and by a host's set_last_heartbeat_time_from_server). Read by any
// thread, without a lock: a reader that finds the link it asks about reads that link's time, or
// a later one.
class LinkHeard {
 public:
  // Link `link` heard from its server at `time`.
  void Set(uint64_t link, const ACE_Time_Value& time);
  // When link `link` last heard from its server; false when the last frame heard was another
  // link's (`link` has heard nothing yet: its login still waits for its answer).
  bool Of(uint64_t link, ACE_Time_Value* time) const;
  // When any link last heard from its server.
  ACE_Time_Value Last() const;

 private:
  std::atomic<uint64_t> link_{0};
  std::atomic<int64_t> us_{0};
};

// Everything NetWrapper holds.
//
// Threads: the logins, the heartbeat and receive threads and Close share it. Flags and times
// that one thread writes and another polls are atomics; the texts and lists are copied in and
// out under `fields_mutex`, which is never held across a network call or a callback.
struct SessionState {
  explicit SessionState(bool ssl);

  // Whether the session is closing, and since when: the client's life, or the session's own
  // when it has no client (set before any thread of the session starts).
  Lifecycle own_life;
  Lifecycle* life = &own_life;
  std::atomic<SessionOwner*> client{nullptr};
  std::atomic<MessageHandle*> handle{nullptr};
  // Asks the heartbeat thread for a relogin. A login sets it at its start and clears it when it
  // succeeds; only a stream that is logged in asks for it otherwise (requests never go out on
  // another).
  std::atomic<bool> need_relogin{false};
  SessionReloginRequester relogin_requester{need_relogin};
  std::unique_ptr<ConnectionWrapper> discovery_connection;
  std::unique_ptr<ConnectionWrapper> data_connection;
  // Held by a login's steps on the network (connect, exchange, the start of the threads) and by
  // Close's end of the connection, never across a callback or a wait for a thread that runs
  // callbacks: a login only tries it, Close waits for it (a login's step ends at once once Close
  // dropped the streams and raised the run).
  platform::Mutex session_mutex;
  // The logins under way (login_run.h), under fields_mutex: the one record of them.
  struct Logins {
    // A host's login operation on `thread`, with the trust a front end's login gave it (null:
    // none was given).
    struct Host {
      ACE_thread_t thread;
      std::shared_ptr<const TlsTrust> trust;
    };
    std::vector<Host> hosts;
    // The relogin's sequence, on the heartbeat thread `relogin_thread`.
    bool relogin = false;
    ACE_thread_t relogin_thread{};
    // The run (null: none) on `run_thread`, of work begun in `run_of` of the life.
    LoginRun* run = nullptr;
    ACE_thread_t run_thread{};
    uint64_t run_of = 0;
  };
  Logins logins;
  const bool using_ssl;

  mutable platform::Mutex fields_mutex;
  // The host's input for its next logins, kept apart from whom the session is logged in as: the
  // discovery servers that NetWrapper's own discovery login registers (setBackupDiscoveryService;
  // the preset ips of its answer's filter), and the data servers of a login straight to them
  // (AddServerInfo; replaced by the answer of a discovery exchange that succeeded).
  ServerList discovery_servers;
  ServerList data_servers;
  std::string trace_id;
  // Whom the session is logged in as (login_as.h): written by the latest data login that
  // succeeded, as its link opens (LoginRun::Open), so that an open link was logged in as this
  // says; none before the first, and once Close or Clear forgot the login. With it, the link
  // whose opening wrote it: a relogin's sequence that began before that ends (ReloginTries).
  std::optional<LoginAs> logged_in_as;
  uint64_t record_link = 0;
  // The latest lost link of the data connection (ConnectionWrapper::lost_link) that the handler
  // is told of (OnNoConnections): by the heartbeat thread with nothing to log in as (after_loss),
  // or by a relogin's report. So each lost link is reported once, whichever heartbeat thread
  // finds it.
  uint64_t loss_reported = 0;
  // The CA certificates the session's discovery logins verify their servers against (null: those
  // load_trusted_ca_folder loaded last): those it was made with, and from its first on, those of
  // the latest login that succeeded through a discovery server (LoginRun::Open), which the
  // relogin uses. A host's login carries its own (HostLogin).
  std::shared_ptr<const TlsTrust> trust;

  const std::string sender_id;  // "<host>_<pid>"
  // When the last frame of any kind arrived on the data connection, and on which link.
  LinkHeard heard;

  // Every frame of the data connection is read into this one buffer of MAX_LENGTH bytes, and
  // the discovery reply into one of its own, so a discovery exchange leaves a running receive
  // thread alone. Made by a login under the login mutex (receive_frame fails with
  // ERR_OUT_OF_MEMORY without it), and let go of by Close once the receive thread has ended: a
  // closed session keeps neither.
  std::unique_ptr<char[]> receive_buffer;
  std::unique_ptr<char[]> discovery_buffer;
  // The receive thread's frames not yet added to the process's traffic totals.
  TrafficTally traffic_tally;

  // The callbacks under way, which every end of the session reads (call_handler).
  SessionCallbacks callbacks;

  // The heartbeat and the receive thread; last, so that they are gone before anything they use.
  SessionThreads threads;
};

// Calls the session's handler, when it has one, for work begun in `run` of the session's life: the
// one way the session enters the host's code, marked as a callback of the session (wait_rule.h)
// whether the handler is the host's own or a client's relay. Not once an end or a Close has
// overtaken that run, and one under way is in the record that every end of the session reads.
template <typename Call>
void call_handler(SessionState& state, uint64_t run, Call call) {
  MessageHandle* const handle = state.handle.load();
  if (handle == nullptr) return;
  const SessionCallbacks::Call under_way(state.callbacks, *state.life, run);
  if (!under_way) return;
  const CallbackScope scope(&state);
  call(*handle);
}

// What the client inside the library does with its session beyond the public operations.
class SessionAccess {
 public:
  // The session follows `life` from now on, and counts its threads left to end by themselves on
  // `threads_owner`; before any thread of the session starts.
  static void UseLife(NetWrapper& session, Lifecycle& life, WorkOwner threads_owner);
  // Whether a login run of the session is under way on the calling thread (its callbacks run
  // there, outside the session's locks).
  static bool LoginHere(const NetWrapper& session);
  // Sends a request of the client on the open link of the data connection (*link 0), or on link
  // *link once it is logged in (a replay's frame); *link is set to the link it went out on. A
  // request on the open link from a callback of the login run whose link waits for its replay
  // runs that replay first.
  static int SendRequest(NetWrapper& session, const VantrelMessage& message, uint64_t* link);
  // From a callback of a login run on the calling thread whose link waits for its replay: that
  // replay, after which the link is open.
  static void ReplayForRunHere(NetWrapper& session);
  // On the session's heartbeat thread, between two slices of a wait: its upkeep (a heartbeat
  // once one is due, the server's silence judged). Nothing on any other thread.
  static void KeepUp(NetWrapper& session);
  // The session's Close, for its client's Close.
  static void Close(NetWrapper& session);
  // The session's work, which builds its frames (make_request_frame).
  static const NetSession& Core(const NetWrapper& session);
  // Whether link `link` of the data connection is still connected.
  static bool LinkAlive(const NetWrapper& session, uint64_t link);
  // The open link of the data connection; 0 when there is none.
  static uint64_t OpenLink(const NetWrapper& session);
  // Whether the session is logged in as a client's login's `tries` asks, on a link opened since
  // their own last attempt began (login_run.h).
  static bool Restored(const NetWrapper& session, const LoginTries& tries);
  // NetWrapper's Login/LoginByToken and LoginByServiceDiscovery for an attempt of a client's
  // login begun in `run` of its life: a Close since then ends them, even one that came before
  // they began. An attempt that finds the session's relogin took over from the login's `tries`
  // (login_run.h) reports nothing and returns ERR_LOCK_FAILED.
  static int Login(NetWrapper& session, uint64_t run, const std::string& user,
                   const std::string& secret, bool is_token, LoginTries* tries);
  static int DiscoveryLogin(NetWrapper& session, uint64_t run, const std::string& ip, int port,
                            const std::string& user, const std::string& secret, bool is_token,
                            LoginTries* tries);
  // What the session's discovery logins trust from now on (SessionState::trust): a client's
  // at its making.
  static void UseTrust(NetWrapper& session, std::shared_ptr<const TlsTrust> trust);
  // The session's state, whose record of logins under way a client's login operations enter
  // (HostLogin).
  static SessionState& State(NetWrapper& session);
};

}  // namespace detail

}  // namespace com::zarq::kvr::gateway

#endif
