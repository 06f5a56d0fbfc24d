// Exports called in-process as a C++ host would: no C++ exception ever leaves one. Apart from a
// failed allocation, the one way the library's own paths throw is a host's log sink that throws.
#include <atomic>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway_csharp.h"

namespace kvr_test {
namespace {

namespace gw = com::zarq::kvr::gateway;

class ThrowingLog : public gw::LogInterface {
 public:
  void log(const std::string&) override {
    if (armed) throw std::runtime_error("the host's log sink failed");
  }
  std::atomic<bool> armed{false};
};

TEST(Exports, AnExceptionNeverLeavesAnExport) {
  static ThrowingLog sink;  // the library keeps a registered sink for good
  gw::regist_log_handle(&sink);
  csharp_init_env();
  csharp_close_cout_log();
  sink.armed = true;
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
  sink.armed = false;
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
