// Exports called in-process as a C++ host would: no C++ exception ever leaves one. Apart from a
// failed allocation, the one way the library's own paths throw is a host's log sink that throws.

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
  // The host's log sink fails on every line.
  LogCapture::instance().set_hook(
      [](const std::string&) { throw std::runtime_error("the host's log sink failed"); });
  // Each of these logs on its way; the export ends with its failure code instead of throwing.
  EXPECT_EQ(subscribe(nullptr, 5), gw::ERR_OUT_OF_MEMORY);
  EXPECT_EQ(subscribe_all(0, nullptr, 5), gw::ERR_OUT_OF_MEMORY);
  EXPECT_EQ(request_playback("\x58\x01", 2), gw::ERR_OUT_OF_MEMORY);
  char* text = nullptr;
  int length = 0;
  csharp_get_task_id(&text, &length);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0);
  csharp_debug_print("a line the sink refuses");
  csharp_add_ip_map("10.0.0.1", "127.0.0.1");
  LogCapture::instance().set_hook(nullptr);
  // Nothing was left locked or half done by the exceptions.
  EXPECT_EQ(subscribe(nullptr, 5), -2);
  csharp_get_task_id(&text, &length);
  EXPECT_NE(text, nullptr);
  csharp_delete_ip_map("10.0.0.1");
  kvr_logout();
  csharp_fini_env();
}

}  // namespace
}  // namespace kvr_test
