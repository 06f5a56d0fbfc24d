// Steps that answer with what they receive: raw bytes, or whole frames decoded and encoded again.
#include <string>

#include "MessageBody.pb.h"
#include "events.h"
#include "step.h"

namespace kvr_test_gateway {

namespace {

using com::zarq::kvr::gateway::VantrelMessage;

// Sends back every byte until the peer closes.
class Echo : public Step {
 public:
  Result Run(Link& link) const override {
    std::string buf(64 * 1024, '\0');
    for (;;) {
      const ssize_t got = link.recv_some(&buf[0], buf.size());
      if (got <= 0 || !link.send_all(buf.data(), static_cast<size_t>(got))) break;
    }
    emit_event(link.tag("eof"));
    return kStop;
  }
};

// Reads frames, reports "frame <server> <peer port> <body type> <total length>" for each, and
// sends each back as a new frame from the decoded message.
class EchoFrames : public Step {
 public:
  Result Run(Link& link) const override {
    std::string frame;
    while (link.read_frame(frame)) {
      VantrelMessage message(true);
      const int rc = message.Decode(frame.data(), static_cast<int>(frame.size()));
      if (rc != 0) {
        emit_event(link.tag("decode-failed") + " " + std::to_string(rc));
        return kStop;
      }
      const int type = message.body() != nullptr ? message.body()->type() : -1;
      emit_event(link.tag("frame") + " " + std::to_string(type) + " " +
                 std::to_string(frame.size()));
      if (!link.write_message(message)) return kStop;
    }
    emit_event(link.tag("eof"));
    return kStop;
  }
};

const StepRegistrar echo("echo", without_arg([] { return std::make_unique<Echo>(); }));
const StepRegistrar echo_frames("echo-frames",
                                without_arg([] { return std::make_unique<EchoFrames>(); }));

}  // namespace

}  // namespace kvr_test_gateway
