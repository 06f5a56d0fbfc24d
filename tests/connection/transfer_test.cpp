// Sending and receiving: sizes, time-outs, and peers that break off or go quiet.
#include <csignal>
#include <cstdio>
#include <future>
#include <thread>

#include "connection/connection_test_support.h"
#include "kvr_gateway/error_code.h"
#include "test_gateway/pattern.h"

namespace gw = com::zarq::kvr::gateway;
using gw::ConnectionWrapper;
using kvr_test::ConnectionTest;
using kvr_test::TestGateway;
using kvr_test_gateway::fnv1a;
using kvr_test_gateway::pattern_bytes;

namespace {

std::string hash_hex(const std::string& bytes) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(fnv1a(bytes.data(), bytes.size())));
  return text;
}

// A gateway with one server "s" running `script`, plain or TLS (with a CA trusted here).
class Peer {
 public:
  Peer(bool tls, const std::string& script) {
    std::vector<std::string> args;
    if (tls) {
      const auto ca = kvr_test::TestIdentity::make_ca("ca");
      kvr_test::trust(dir_, ca, "ca");
      args = kvr_test::tls_options(
          dir_, kvr_test::TestIdentity::make_server(ca, "s", "IP:127.0.0.1"), "server");
    }
    args.push_back("--server");
    args.push_back(std::string("s:") + (tls ? "tls:" : "plain:") + script);
    gateway = std::make_unique<TestGateway>(args);
  }
  kvr_test::TempDir dir_;
  std::unique_ptr<TestGateway> gateway;
};

struct SizeCase {
  const char* name;
  bool tls;
  unsigned size;
};

class Transfer : public ConnectionTest, public ::testing::WithParamInterface<SizeCase> {};

// At the default time-outs a transfer is bounded in time, not in size: tens of MiB arrive.
TEST_P(Transfer, SendsAndReceivesEveryByteInOrder) {
  const SizeCase& c = GetParam();
  gw::set_int_property_value("recv_n_timeout", 3);
  constexpr unsigned kDefaultTimeout = 30;
  const std::string n = std::to_string(c.size);
  Peer peer(c.tls, "read=" + n + ",send-bytes=" + n + ",silent");
  ASSERT_TRUE(peer.gateway->ready());
  auto conn = connect(peer.gateway->port("s"), c.tls);
  ASSERT_TRUE(conn->stream_valid());

  const std::string data = pattern_bytes(c.size);
  ASSERT_EQ(conn->Send(data.data(), c.size, kDefaultTimeout), 0);
  const std::string read = peer.gateway->wait_event("read s");
  EXPECT_EQ(read.substr(read.rfind(' ', read.rfind(' ') - 1) + 1), n + " " + hash_hex(data));

  std::string got(c.size, '\0');
  ASSERT_EQ(conn->Receive(&got[0], c.size, kDefaultTimeout, true), 0);
  EXPECT_TRUE(got == data);
  EXPECT_TRUE(conn->stream_valid());
  EXPECT_EQ(probe_.requests, 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Transfer,
                         ::testing::Values(SizeCase{"OneByte", false, 1},
                                           SizeCase{"ChunkPlusOne", false, 65537},
                                           SizeCase{"TwentyMiB", false, 20u << 20},
                                           SizeCase{"TlsOneByte", true, 1},
                                           SizeCase{"TlsChunkPlusOne", true, 65537},
                                           SizeCase{"TlsTwentyMiB", true, 20u << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, PeerClosingMidFrameBreaksTheStream) {
  Peer peer(false, "send-length=1000,send-bytes=100,close");
  ASSERT_TRUE(peer.gateway->ready());
  auto conn = connect(peer.gateway->port("s"));
  char prefix[8];
  ASSERT_EQ(conn->Receive(prefix, 8, 2, true), 0);
  std::string rest(992, '\0');
  EXPECT_EQ(conn->Receive(&rest[0], 992, 2, true), gw::ERR_RECV_FAILED);
  EXPECT_EQ(logged("stream recv size=0, recv[100] total[992]"), 1);
  EXPECT_TRUE(rest.compare(0, 100, pattern_bytes(100)) == 0);  // what came is kept
  EXPECT_FALSE(conn->stream_valid());
  EXPECT_EQ(probe_.requests, 1);
}

TEST_F(ConnectionTest, PeerGoingQuietMidFrameTimesOut) {
  Peer peer(false, "send-bytes=500,silent");
  ASSERT_TRUE(peer.gateway->ready());
  auto conn = connect(peer.gateway->port("s"));
  std::string buf(1000, '\0');
  EXPECT_EQ(conn->Receive(&buf[0], 1000, 1, true), gw::ERR_LINK_INVALID);
  EXPECT_EQ(logged("stream recv package total time out, recv[500] total[1000]"), 1);
  EXPECT_FALSE(conn->stream_valid());
  EXPECT_EQ(probe_.requests, 1);
  // Every later call finds the stream invalid and asks again.
  EXPECT_EQ(conn->Receive(&buf[0], 10, 1, false), gw::ERR_LINK_INVALID);
  EXPECT_EQ(logged("try to select, but stream is invalid, try to relogin"), 1);
  EXPECT_EQ(conn->Send(buf.data(), 10, 1), gw::ERR_LINK_INVALID);
  EXPECT_EQ(logged("try to send, but stream is invalid, try to relogin"), 1);
  EXPECT_EQ(probe_.requests, 3);
}

// A peer that sends one byte every 300 ms keeps every wait short, yet cannot stretch a receive
// past its bound: with a time-out of 3 s and recv_n_timeout 1 s, reading takes at most
// (3 / 3 + 1) x 1 s once the first byte came. Short receives (read ahead) and long ones alike.
struct TrickleCase {
  const char* name;
  bool tls;
  unsigned size;
};

class TrickledReceive : public ConnectionTest, public ::testing::WithParamInterface<TrickleCase> {};

TEST_P(TrickledReceive, EndsWithinItsBound) {
  const TrickleCase& c = GetParam();
  Peer peer(c.tls, "trickle=30/300,silent");
  ASSERT_TRUE(peer.gateway->ready());
  auto conn = connect(peer.gateway->port("s"), c.tls);
  std::string buf(c.size, '\0');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(conn->Receive(&buf[0], c.size, 3, true), gw::ERR_LINK_INVALID);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(4500));
  EXPECT_EQ(logged("stream recv package total time out, recv["), 1);
  EXPECT_FALSE(conn->stream_valid());
}

INSTANTIATE_TEST_SUITE_P(Sizes, TrickledReceive,
                         ::testing::Values(TrickleCase{"Short", false, 16},
                                           TrickleCase{"Long", false, 1u << 20},
                                           TrickleCase{"TlsShort", true, 16},
                                           TrickleCase{"TlsLong", true, 1u << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes that one receive read ahead belong to the next one: when the rest never comes, that
// receive has read a part and breaks the stream; it must not pass for silence and drop them.
class QuietAfterReadAhead : public ConnectionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QuietAfterReadAhead, APartServedFromTheReadAheadBreaksTheStream) {
  Peer peer(GetParam(), "send-bytes=12,silent");
  ASSERT_TRUE(peer.gateway->ready());
  auto conn = connect(peer.gateway->port("s"), GetParam());
  char prefix[8];
  ASSERT_EQ(conn->Receive(prefix, 8, 2, true), 0);
  std::string rest(100, '\0');
  EXPECT_EQ(conn->Receive(&rest[0], 100, 1, true), gw::ERR_LINK_INVALID);
  EXPECT_EQ(logged("stream recv package total time out, recv[4] total[100]"), 1);
  EXPECT_TRUE(rest.compare(0, 4, pattern_bytes(12).substr(8)) == 0);  // what came is kept
  EXPECT_FALSE(conn->stream_valid());
  EXPECT_EQ(probe_.requests, 1);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, QuietAfterReadAhead, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST_F(ConnectionTest, SilenceIsATimeOutNotABreak) {
  Peer peer(false, "silent");
  ASSERT_TRUE(peer.gateway->ready());
  auto conn = connect(peer.gateway->port("s"));
  char buf[10];
  for (bool use_select : {true, false}) {
    EXPECT_EQ(conn->Receive(buf, 10, 1, use_select), gw::ERR_RECV_TIMEOUT) << use_select;
    EXPECT_TRUE(conn->stream_valid());
  }
  EXPECT_EQ(probe_.requests, 0);

  // With etime_reconnect on, the expired read breaks the stream at once.
  gw::set_int_property_value("etime_reconnect", 1);
  EXPECT_EQ(conn->Receive(buf, 10, 1, false), gw::ERR_RECV_FAILED);
  EXPECT_EQ(logged("stream recv err ETIME, try to relogin"), 1);
  EXPECT_FALSE(conn->stream_valid());
  EXPECT_EQ(probe_.requests, 1);
}

TEST_F(ConnectionTest, ArgumentsThatMoveNothing) {
  Peer peer(false, "silent");
  ASSERT_TRUE(peer.gateway->ready());
  auto conn = connect(peer.gateway->port("s"));
  char buf[4] = {};
  EXPECT_EQ(conn->Receive(buf, 4, 0, true), gw::ERR_RECV_TIMEOUT);
  EXPECT_EQ(conn->Receive(buf, 0, 1, true), gw::ERR_RECV_TIMEOUT);
  EXPECT_EQ(conn->Send(buf, 0, 1), gw::ERR_SEND_TIMEOUT);
  EXPECT_EQ(conn->Send(buf, 4, 0), gw::ERR_SEND_TIMEOUT);
  EXPECT_TRUE(conn->stream_valid());
  EXPECT_EQ(probe_.requests, 0);
}

TEST_F(ConnectionTest, SenderGivesUpBehindAStuckSender) {
  // The peer never reads, so a large Send stalls once the socket buffers are full.
  Peer peer(false, "silent");
  ASSERT_TRUE(peer.gateway->ready());
  auto conn = connect(peer.gateway->port("s"));
  const std::string big(32u << 20, 'x');
  int stuck_rc = 0;
  std::promise<void> sending;
  std::thread stuck([&] {
    sending.set_value();
    stuck_rc = conn->Send(big.data(), static_cast<unsigned>(big.size()), 2);
  });
  // The late sender comes once the stuck one holds the stream, however slowly its thread
  // started, and must give up (after 1 s) before the stuck one does (2 s) and breaks the
  // stream: meeting the broken stream instead (-1011) is the fault.
  EXPECT_EQ(sending.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(conn->Send("late", 4, 1), gw::ERR_SEND_TIMEOUT);
  EXPECT_TRUE(conn->stream_valid());
  stuck.join();
  EXPECT_EQ(stuck_rc, gw::ERR_LINK_INVALID);
  EXPECT_EQ(logged("stream send package total time out, recv["), 1);
  EXPECT_FALSE(conn->stream_valid());
}

class PeerGone : public ConnectionTest, public ::testing::WithParamInterface<bool> {};

// Writing to a peer that has closed fails the send; it never raises SIGPIPE in the host.
// Plain sends hold even under SIGPIPE's default action (which ends the process); TLS writes
// rely on the process-wide setting that init_env and the TLS connect make.
TEST_P(PeerGone, SendFailsWithoutSignal) {
  struct DefaultSigpipe {
    DefaultSigpipe() : old(std::signal(SIGPIPE, SIG_DFL)) {}
    ~DefaultSigpipe() { std::signal(SIGPIPE, old); }
    void (*old)(int);
  };
  std::unique_ptr<DefaultSigpipe> plain_default;
  if (!GetParam()) plain_default = std::make_unique<DefaultSigpipe>();
  Peer peer(GetParam(), "close");
  ASSERT_TRUE(peer.gateway->ready());
  auto conn = connect(peer.gateway->port("s"), GetParam());
  ASSERT_NE(peer.gateway->wait_event("closed s"), "");
  const std::string data(4u << 20, 'y');
  int rc = 0;
  for (int i = 0; i < 5 && rc == 0; ++i)
    rc = conn->Send(data.data(), static_cast<unsigned>(data.size()), 2);
  EXPECT_EQ(rc, gw::ERR_SEND_FAILED);
  EXPECT_EQ(logged("stream send package failed!!!"), 1);
  EXPECT_FALSE(conn->stream_valid());
  EXPECT_EQ(probe_.requests, 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, PeerGone, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace

// Receives of every size, short and long, in a row over one burst: what one receive reads
// ahead is served to the next ones, in order, whether or not it ends on a receive's boundary.
class PiecewiseReceive : public ConnectionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PiecewiseReceive, PiecesOfAnySizeReassembleTheStream) {
  const unsigned total = (3u << 20) + 5;
  Peer peer(GetParam(), "send-bytes=" + std::to_string(total) + ",silent");
  ASSERT_TRUE(peer.gateway->ready());
  auto conn = connect(peer.gateway->port("s"), GetParam());
  ASSERT_TRUE(conn->stream_valid());

  const std::string data = pattern_bytes(total);
  const unsigned sizes[] = {8, 1, 7, 300, 65536, 262143, 262144, 262145, 24, 1u << 20, 5, 4096};
  std::string got;
  for (size_t i = 0; got.size() < total; ++i) {
    const unsigned n = std::min<unsigned>(sizes[i % (sizeof sizes / sizeof sizes[0])],
                                          total - static_cast<unsigned>(got.size()));
    std::string piece(n, '\0');
    ASSERT_EQ(conn->Receive(&piece[0], n, 2, true), 0) << "piece " << i << " of " << n;
    got += piece;
  }
  EXPECT_TRUE(got == data);
  // Nothing is left over: the stream holds no more bytes.
  char extra = 0;
  EXPECT_EQ(conn->Receive(&extra, 1, 1, true), gw::ERR_RECV_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, PiecewiseReceive, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });
