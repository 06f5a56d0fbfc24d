// Steps that play a data server after the login: heartbeat replies and server heartbeats.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "events.h"
#include "session_frames.h"
#include "step.h"

namespace kvr_test_gateway {

namespace {

namespace model = com::zarq::kvr::vantrel::model;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Answers every heartbeat request with a heartbeat response (each frame read is reported as a
// "request" event) and, with a beat, sends a server heartbeat every beat milliseconds. Goes on
// to the next step after `duration` milliseconds; with 0 it serves until the peer closes.
class Serve : public Step {
 public:
  Serve(long long duration_ms, long long beat_ms) : duration_(duration_ms), beat_(beat_ms) {}
  Result Run(Link& link) const override {
    const Clock::time_point end = Clock::now() + milliseconds(duration_);
    Clock::time_point next_beat = Clock::now() + milliseconds(beat_);
    for (;;) {
      const Clock::time_point now = Clock::now();
      if (duration_ > 0 && now >= end) return kNext;
      if (beat_ > 0 && now >= next_beat) {
        if (!send_server_heartbeat(link)) return kStop;
        next_beat += milliseconds(beat_);
      }
      Clock::time_point wake = now + milliseconds(100);
      if (duration_ > 0) wake = std::min(wake, end);
      if (beat_ > 0) wake = std::min(wake, next_beat);
      pollfd p{link.fd(), POLLIN, 0};
      const auto wait = std::chrono::duration_cast<milliseconds>(wake - now).count();
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(wait, 0))) <= 0) continue;
      VantrelMessage request(true);
      if (!read_request(link, request)) return kStop;
      const model::MessageBody* body = request.body();
      if (body != nullptr && body->type() == model::HEARTBEAT_REQUEST &&
          !link.write_message(make_reply(link, model::HEARTBEAT_RESPONSE, body->interactionid()))) {
        return kStop;
      }
    }
  }

 private:
  long long duration_;
  long long beat_;
};

class ServerHeartbeat : public Step {
 public:
  Result Run(Link& link) const override { return send_server_heartbeat(link) ? kNext : kStop; }
};

// "serve", "serve=DURATION" or "serve=DURATION/BEAT", in milliseconds.
const StepRegistrar serve(
    "serve", [](const std::string& arg, std::string*) -> std::unique_ptr<const Step> {
      long long duration = 0;
      long long beat = 0;
      const size_t slash = arg.find('/');
      if (!arg.empty() && (!parse_count(arg.substr(0, slash), &duration) || duration < 0)) {
        return nullptr;
      }
      if (slash != std::string::npos && (!parse_count(arg.substr(slash + 1), &beat) || beat < 0)) {
        return nullptr;
      }
      return std::make_unique<Serve>(duration, beat);
    });
const StepRegistrar server_heartbeat("server-heartbeat", without_arg([] {
                                       return std::make_unique<ServerHeartbeat>();
                                     }));

}  // namespace

}  // namespace kvr_test_gateway
