// Exports called in-process as a C++ host would: no C++ exception ever leaves one, not even when
// the host's log sink throws on every line.

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway_csharp.h"
#include "support/log_capture.h"

namespace kvr_test {
namespace {

namespace gw = com::zarq::kvr::gateway;

TEST(Exports, AnExceptionNeverLeavesAnExport) {
  csharp_init_env();
  csharp_close_cout_log();
  // The host's log sink fails on every line. It runs on the log thread, which outlives its
  // failures: the exports, each logging on its way, never see them and end as they would
  // with a sink that takes the lines.
  LogCapture::instance().set_hook(
      [](const std::string&) { throw std::runtime_error("the host's log sink failed"); });
  EXPECT_EQ(subscribe(nullptr, 5), -2);
  EXPECT_EQ(subscribe_all(0, nullptr, 5), gw::ERR_INVALID_SUBSCRIBE_INPUT);
  EXPECT_EQ(request_playback("\x58\x01", 2), gw::ERR_PLAYBACK_REFUSED);
  char* text = nullptr;
  int length = 0;
  csharp_get_task_id(&text, &length);
  EXPECT_NE(text, nullptr);
  csharp_debug_print("a line the sink refuses");
  csharp_add_ip_map("10.0.0.1", "127.0.0.1");
  EXPECT_EQ(LogCapture::instance().count_message("a line the sink refuses"), 1);
  LogCapture::instance().set_hook(nullptr);
  // The sink gets the lines written after its failures.
  csharp_debug_print("a line the sink takes");
  EXPECT_EQ(LogCapture::instance().count_message("a line the sink takes"), 1);
  csharp_delete_ip_map("10.0.0.1");
  kvr_logout();
  csharp_fini_env();
}

}  // namespace
}  // namespace kvr_test
