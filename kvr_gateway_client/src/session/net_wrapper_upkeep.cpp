// The session's upkeep after a login: what the heartbeat and receive threads run, and the
// relogin.
#include <ace/OS_NS_sys_time.h>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/message_handle.h"
#include "kvr_gateway/net_wrapper.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/vantrel_message.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/mutex.h"
#include "process/lifetime/wait_rule.h"
#include "process/log/out_of_memory.h"
#include "process/properties/property_names.h"
#include "process/properties/property_units.h"
#include "session/login_answers.h"
#include "session/login_run.h"
#include "session/message_class.h"
#include "session/net_session.h"
#include "session/request_frame.h"
#include "session/session_owner.h"
#include "session/session_state.h"
#include "session/traffic_report.h"
#include "wire/connection_wrapper.h"
#include "wire/frame_io.h"

namespace com::zarq::kvr::gateway {

namespace model = vantrel::model;
using detail::NetSession;

namespace {

using detail::SessionThread;

constexpr int kHeartbeatPassMs = 100;
// Frames of one burst at most that the receive thread counts as received at one time.
constexpr int kFramesPerClockRead = 64;

}  // namespace

bool NetSession::SleepUnlessStopped(int ms, uint64_t run) const {
  // A Close raises the run, which ends this sleep at once.
  return state_->life->SleepWhileCurrent(ms, run);
}

void NetSession::RunHeartbeat(SessionThread& self) {
  set_thread_kind(ThreadKind::kCallbacks);
  debug_print("=== heartbeat thread[%ld] start....\n", platform::thread_id());
  // Read once: a change takes effect when the session is logged in anew after Close.
  self.pace = {ACE_OS::gettimeofday(), get_int_property_value(property::kHeartbeatSleepTime),
               get_int_property_value(property::kServerHeartbeatTimeout)};
  int failures = 0;
  while (!Overtaken(self.run)) {
    if (state_->need_relogin.load() || !state_->data_connection->stream_valid()) {
      detail::ReloginTries tries;
      uint64_t unused = 0;
      const detail::AfterLoss next = detail::after_loss(*state_, &tries, &unused);
      // Nothing to log in as: the link goes down before the host hears of its loss.
      if (next == detail::AfterLoss::kLetGo || next == detail::AfterLoss::kReport) {
        LetGoOfLink(unused);
      }
      if (next == detail::AfterLoss::kReport) ReportNothingToRelogin(self);
      if (next == detail::AfterLoss::kRelogin) {
        // Its replay's waits keep the new link up as this loop does (SessionAccess::KeepUp).
        const int ret = Relogin(self, tries);
        if (Overtaken(self.run)) break;
        if (ret == ERR_LOCK_FAILED) {
          // A login run on another thread settles the stream: when it fails it leaves the
          // relogin flag for a later pass.
          platform::sleep_ms(kHeartbeatPassMs);
          continue;
        }
        if (ret >= 0) {
          failures = 0;
        } else {
          error_print("relogin failed...ret=%d", ret);
          ++failures;
          SleepUnlessStopped(failures <= 3 ? 1000 : 3000, self.run);
        }
      }
    }
    KeepUp(self.pace);
    platform::sleep_ms(kHeartbeatPassMs);
  }
}

void NetSession::KeepUp(detail::HeartbeatPace& pace) {
  const ACE_Time_Value now = ACE_OS::gettimeofday();
  if (now.sec() < pace.last_send.sec()) {
    warning_print("time error, current < last send, set last send to current!\n");
    pace.last_send = now;
  }
  // The silence of the link that is logged in, from its own last frame (its login's answer at
  // the earliest). A link whose login still waits for its answer is that login's to time out
  // (recv_wait_timeout); one that is down is the relogin's already.
  ConnectionWrapper& connection = *state_->data_connection;
  const uint64_t link = connection.logged_in_link();
  ACE_Time_Value heard;
  if (link != 0 && state_->heard.Of(link, &heard) && now.sec() < heard.sec()) {
    warning_print(
        "time error, current < last_heartbeat_time_from_server, set "
        "last_heartbeat_time_from_server to current!\n");
    state_->heard.Set(link, now);
  }
  // Only a logged-in link carries heartbeats: a link down waits for a login (or for nothing).
  if (link != 0 && now.sec() - pace.last_send.sec() > pace.sleep_time) {
    Heartbeat();
    pace.last_send = ACE_OS::gettimeofday();
  }
  if (link != 0 && state_->heard.Of(link, &heard) &&
      now.sec() - heard.sec() > pace.server_timeout) {
    error_print("server heartbeat timeout!!! try to close stream!!! last server heartbeat time[%s]",
                format_time(heard).c_str());
    connection.Break(link);
  }
}

void NetSession::RunReceive(SessionThread& self) {
  set_thread_kind(ThreadKind::kQuiet);
  debug_print("=== message thread[%ld] start....\n", platform::thread_id());
  const unsigned timeout_s = property_seconds(property::kRecvWaitTimeout);
  const int traffic_gap = property_gap_ms(property::kTrafficCheckGap);
  const int nodata_gap = property_gap_ms(property::kNodataCheckGap);
  ConnectionWrapper& connection = *state_->data_connection;
  // The client holding messages of a burst back, to be told before this thread waits or ends.
  SessionOwner* holding = nullptr;
  // The frames of a burst arrived together: the clock, dear on some hosts, is read once for a
  // few dozen of them.
  ACE_Time_Value now;
  int frames_on_clock = kFramesPerClockRead;
  const auto hand_on = [&holding] {
    if (holding != nullptr) holding->HandOnHeld();
    holding = nullptr;
  };
  // Reads its link until it goes down: a break, a Close, or a new login's connect.
  while (connection.Alive(self.link)) {
    char* buf = state_->receive_buffer.get();
    int len = 0;
    if (RecvKvrMsg(len, buf, timeout_s, false) != KVR_SUCCESS) {
      hand_on();
      if (is_trace()) CheckNoData(nodata_gap);
      continue;
    }
    if (holding == nullptr || ++frames_on_clock >= kFramesPerClockRead) {
      now = ACE_OS::gettimeofday();
      state_->heard.Set(self.link, now);
      frames_on_clock = 0;
    }
    SessionOwner* client = state_->client.load();
    if (client != holding) hand_on();
    if (client != nullptr && next_frame_buffered(connection)) {
      // The next frame waits for nothing: this one goes on with it.
      client->HoldMessage(buf, len, self.link);
      holding = client;
    } else if (client != nullptr) {
      client->DecodeMessage(buf, len, self.link);
      holding = nullptr;
    }
    if (is_trace()) LogTraffic(now, len, traffic_gap);
  }
  hand_on();
  if (SessionOwner* client = state_->client.load()) client->LinkEnded(self.link);
}

int NetSession::SendHeartbeat() {
  return run_operation(*state_->life, [this](uint64_t) { return Heartbeat(); });
}

int NetSession::Heartbeat() {
  const std::unique_ptr<VantrelMessage> message =
      make_request_frame(*this, SESSION_MESSAGE_CLASS, model::HEARTBEAT_REQUEST);
  if (message == nullptr) {
    KVR_LOG_OUT_OF_MEMORY_PARENS();
    return ERR_OUT_OF_MEMORY;
  }
  seal_request_frame(*message);
  // On the link that is logged in, its replay under way too.
  uint64_t link = state_->data_connection->logged_in_link();
  const int ret = link == 0 ? ERR_LINK_INVALID
                            : send_frame(*state_->data_connection, message.get(),
                                         property_seconds(property::kSendWaitTimeout), &link);
  if (is_heartbeat_trace()) {
    if (ret == KVR_SUCCESS) {
      debug_print("send heartbeat msg success!");
    } else {
      error_print("send heartbeat failed! ret=%d\n", ret);
    }
  }
  return ret;
}

int NetSession::Relogin(SessionThread& self, detail::ReloginTries& tries) {
  // Under way, its callbacks included, for a front end's login to see (login_run.h).
  const detail::ReloginUnderWay under_way(*state_);
  // Each attempt is a login run of its own, which stops the receive thread first.
  const int ret = ReloginAttempts(self, tries);
  // Closed while relogging: the host asked for the end, whatever came of it; nothing to report.
  // Given way to a login run on another thread, or to the login that the record names since the
  // relogin began: that one reports. Refused by the process (its exit has begun): nothing more
  // comes of the session.
  if (Overtaken(self.run)) return ERR_CLIENT_QUITTING;
  if (ret == ERR_LOCK_FAILED || is_process_refusal(ret)) return ret;
  detail::relogin_reported(*state_);
  detail::call_handler(*state_, self.run, [ret](MessageHandle& handle) {
    if (ret == KVR_SUCCESS) {
      handle.OnReconnect();
    } else {
      handle.OnNoConnections();
    }
  });
  return ret;
}

void NetSession::ReportNothingToRelogin(SessionThread& self) {
  error_print("the data stream is lost and no login of the session succeeded: no relogin");
  detail::call_handler(*state_, self.run, [](MessageHandle& handle) { handle.OnNoConnections(); });
}

int NetSession::ReloginAttempts(SessionThread& self, detail::ReloginTries& tries) {
  // Each attempt is a login run of its own, which logs in as the session's record says as it
  // begins, and from nothing else: as the login that last succeeded, with the trust the session
  // has had since. A host's login run under way, at the start or between two attempts, ends the
  // relogin (the attempt is refused), and that login settles the stream; so does a login that
  // opened a link since the relogin began, and a Close or Clear that forgot the record.
  const auto went_on = [&](int ret) {
    return ret != KVR_SUCCESS && ret != ERR_LOCK_FAILED && !is_process_refusal(ret) &&
           !Overtaken(self.run);
  };
  int ret = ERR_ALL_SERVERS_LOGIN_FAILED;
  // An attempt that another run refuses, that finds the sequence over, or that a Close overtakes,
  // ends the relogin unreported; one that begins says so first (`announce`), and only then.
  const auto attempt = [&](auto&& announce, auto&& login_in) {
    detail::LoginRun login(*state_, self.run, &tries);
    if (tries.over) debug_print("the session's record changed since the relogin began: it ends");
    if (login.refusal() != KVR_SUCCESS) return login.refusal();
    announce();
    return login_in(login);
  };
  // Without any attempt (login_try_count below 1 and no discovery server) nothing logged in.
  const int count = get_int_property_value(property::kLoginTryCount);
  for (int i = 1; i <= count && !Overtaken(self.run); ++i) {
    ret = attempt([&] { debug_print("===  try to relogin [%d/%d] ... ===", i, count); },
                  [&](detail::LoginRun& login) {
                    detail::DataLoginPlan as_ran;
                    as_ran.as = tries.as;
                    return ReportedDataLogin(self.run, login, tries.as.user, tries.as.token, true,
                                             as_ran);
                  });
    if (!went_on(ret) || is_final_login_answer(ret)) break;
    SleepUnlessStopped(1000, self.run);
  }
  // The discovery servers are the record's, read as each attempt begins: the record the sequence
  // began with (another one ends it), so the list each attempt indexes is the one counted here.
  for (size_t i = 0; i < tries.as.discovery_list.ips.size() && went_on(ret); ++i) {
    ret = attempt(
        [i] {
          error_print(i == 0 ? "relogin from token failed ...try to login by service discovery"
                             : "relogin from origin service discovery failed ...try to login by "
                               "service discovery backup list");
        },
        [&](detail::LoginRun& login) {
          const detail::ServerList& servers = tries.as.discovery_list;
          return DiscoveryRun(self.run, login, servers.ips[i], servers.ports[i], tries.as.user,
                              tries.as.secret, tries.as.is_token, servers, tries.trust);
        });
  }
  return ret;
}

void NetSession::CheckNoData(int gap_ms) {
  check_no_data(ACE_OS::gettimeofday(), state_->heard.Last(), gap_ms);
}

void NetSession::LogTraffic(const ACE_Time_Value& now, int size, int gap_ms) {
  SessionOwner* client = state_->client.load();
  log_traffic(now, size, gap_ms, state_->traffic_tally,
              [client] { return client != nullptr ? client->dispatch_queue_count() : 0; });
}

}  // namespace com::zarq::kvr::gateway
