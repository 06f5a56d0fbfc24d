// What the heartbeat thread decides about a data stream it found lost (after_loss), on a session's
// own state with its data connection on a real loopback link: each input the decision reads,
// changed one at a time.
#include <memory>

#include "session/login_run.h"
#include "session/session_state.h"
#include "session/session_test_support.h"

namespace kvr_test {
namespace {

namespace detail = gw::detail;
using detail::AfterLoss;

class LossDecisionTest : public SessionTest {
 protected:
  AfterLoss decide(uint64_t* unused = nullptr) {
    detail::ReloginTries tries;
    uint64_t link = 0;
    const AfterLoss what = detail::after_loss(state_, &tries, &link);
    if (unused != nullptr) *unused = link;
    return what;
  }

  // Connects the data connection anew, as a login does: its new link.
  uint64_t connect(int port) {
    gw::ConnectionWrapper& connection = *state_.data_connection;
    connection.ClearServerInfos();
    EXPECT_EQ(connection.AddServerInfo("127.0.0.1", port), 0);
    connection.Close();
    connection.Reopen();
    EXPECT_EQ(connection.Start(), 0);
    return connection.link().number;
  }

  detail::SessionState state_{false};
};

TEST_F(LossDecisionTest, EachInputOfTheDecisionCounts) {
  TestGateway gateway({"--server", "d1:plain:silent"});
  ASSERT_TRUE(gateway.ready());
  gw::ConnectionWrapper& connection = *state_.data_connection;

  // The heartbeat thread saw the relogin flag up, but a run opened its link and wrote the record
  // before the decision: nothing to do, the stream is no longer lost.
  uint64_t link = connect(gateway.port("d1"));
  ASSERT_TRUE(connection.LoggedIn(link));
  ASSERT_TRUE(connection.OpenForRequests(link));
  state_.logged_in_as = detail::LoginAs{};
  state_.record_link = link;
  state_.need_relogin = false;
  EXPECT_EQ(decide(), AfterLoss::kNothing);

  // That link breaks: the record is logged in again.
  connection.Break(link);
  EXPECT_EQ(decide(), AfterLoss::kRelogin);

  // With nothing to log in as, while a host's login is under way: its outcome is its own.
  state_.logged_in_as.reset();
  state_.logins.hosts.push_back({ACE_Thread::self(), nullptr});
  EXPECT_EQ(decide(), AfterLoss::kNothing);
  state_.logins.hosts.clear();

  // Once it is over: the lost link is let go of and reported, once.
  uint64_t unused = 0;
  EXPECT_EQ(decide(&unused), AfterLoss::kReport);
  EXPECT_EQ(unused, link);
  EXPECT_EQ(decide(&unused), AfterLoss::kLetGo);
  EXPECT_EQ(unused, link);
  connection.Close();
  EXPECT_EQ(decide(), AfterLoss::kNothing);

  // A link that broke before its login was answered is no lost one: let go of, never reported.
  link = connect(gateway.port("d1"));
  connection.Break(link);
  EXPECT_EQ(decide(&unused), AfterLoss::kLetGo);
  EXPECT_EQ(unused, link);

  // Nor one put down on purpose.
  link = connect(gateway.port("d1"));
  ASSERT_TRUE(connection.LoggedIn(link));
  connection.Close();
  state_.need_relogin = true;
  EXPECT_EQ(decide(), AfterLoss::kNothing);
}

}  // namespace
}  // namespace kvr_test
