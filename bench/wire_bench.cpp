// The wire layer on its own: encoding and decoding frames, and reading bytes off a loopback
// connection through ConnectionWrapper in its 64 KiB chunks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "MarketData.pb.h"
#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/vantrel_message.h"
#include "wire/connection_wrapper.h"

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;
using gw::VantrelMessage;

namespace {

// A message as the server pushes it: a stream of `records` stock snapshots.
std::unique_ptr<VantrelMessage> make_stream(int records) {
  // The message carries a header and a push-stream body of `records` tick snapshots, each with ten
  // buy and ten sell price levels; the length is set last, once header and body are in place.
  auto msg = std::make_unique<VantrelMessage>(true);
  auto* header = new model::MessageHeader;
  header->set_apptype(101);
  header->set_messageclassification(2001);
  header->set_senderid("gateway_1");
  msg->set_message_header(header);
  auto* body = new model::MessageBody;
  body->set_type(model::PUSH_MARKET_DATA_STREAM);
  auto* list = body->mutable_pushmarketdatastream()->mutable_marketdatalist();
  for (int i = 0; i < records; ++i) {
    auto* data = list->add_marketdatas();
    data->set_marketdatatype(model::MD_TICK);
    auto* stock = data->mutable_mdstock();
    // Security ids run "60000.SH", "60001.SH" up to "600099.SH" for 100 records, so longer streams
    // also have slightly longer ids.
    stock->set_zarqsecurityid("6000" + std::to_string(i) + ".SH");
    stock->set_lastpx(1234500 + i);
    for (int level = 0; level < 10; ++level) {
      stock->add_buypricequeue(1234500 - level * 100);
      stock->add_sellpricequeue(1234600 + level * 100);
    }
  }
  msg->set_message_body(body);
  msg->set_message_length(msg->length());
  return msg;
}

std::string encoded(const VantrelMessage& msg) {
  char* out = nullptr;
  msg.Encode(out);
  // The frame is copied from the buffer Encode filled, msg.length() bytes of it, before that
  // buffer is released.
  std::string frame(out, static_cast<size_t>(msg.length()));
  delete[] out;
  return frame;
}

void BM_EncodeFrame(benchmark::State& state) {
  const auto msg = make_stream(static_cast<int>(state.range(0)));
  char* out = nullptr;
  for (auto _ : state) {
    msg->Encode(out);
    benchmark::DoNotOptimize(out);
  }
  delete[] out;
  state.SetBytesProcessed(state.iterations() * msg->length());
}
// With 0 records the frame is the header and an empty stream, which shows the fixed cost of
// framing.
BENCHMARK(BM_EncodeFrame)->ArgName("records")->Arg(0)->Arg(1)->Arg(100);

void BM_DecodeFrame(benchmark::State& state) {
  const std::string frame = encoded(*make_stream(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // A fresh message on each pass means every decode starts from an empty message, and the timing
    // includes building it.
    VantrelMessage msg(true);
    benchmark::DoNotOptimize(msg.Decode(frame.data(), static_cast<int>(frame.size())));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_DecodeFrame)->ArgName("records")->Arg(0)->Arg(1)->Arg(100);

// A loopback peer that writes as fast as the connection reads.
class Firehose {
 public:
  Firehose() {
    // addr stays zeroed apart from family and address, so the system picks a free loopback port,
    // which getsockname reads back.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), len);
    listen(listener_, 1);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Accepts a single connection and sends 1 MiB blocks until stop_ is set or a send fails;
    // MSG_NOSIGNAL makes a closed reader an error return instead of a SIGPIPE.
    thread_ = std::thread([this] {
      const int fd = accept(listener_, nullptr, nullptr);
      const std::string block(1 << 20, 'm');
      while (!stop_ && send(fd, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
      }
      close(fd);
    });
  }
  ~Firehose() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_;
  int port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_ReceiveLoopback(benchmark::State& state) {
  // Both calls run before any ConnectionWrapper is built, on every run of the benchmark.
  gw::close_cout_log();
  gw::init_env();
  const auto size = static_cast<unsigned>(state.range(0));
  Firehose peer;
  {
    // The inner scope closes the connection before peer is destroyed, so a send blocked on a full
    // socket fails and the sender thread can be joined.
    gw::ConnectionWrapper conn(nullptr, false);
    conn.AddServerInfo("127.0.0.1", peer.port());
    if (conn.Start() != 0) {
      state.SkipWithError("cannot connect");
      return;
    }
    std::string buf(size, '\0');
    for (auto _ : state) {
      // Any nonzero return ends the run as an error; the byte count below assumes every pass
      // delivered the full size.
      if (conn.Receive(&buf[0], size, 5, true) != 0) {
        state.SkipWithError("receive failed");
        break;
      }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    conn.Close();
  }
}
// Sizes are 65536, 1048576 and 20971520 bytes; real time is measured because the work waits on the
// socket and on the sender thread, which this thread's CPU time would not show.
BENCHMARK(BM_ReceiveLoopback)
    ->ArgName("bytes")
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(20 << 20)
    ->UseRealTime();

}  // namespace
