#include <gtest/gtest.h>

#include "kvr_gateway/settings.h"

namespace {

// The TLS context and the socket library are set up as a host does it.
class TlsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { com::zarq::kvr::gateway::init_env(); }
  void TearDown() override { com::zarq::kvr::gateway::fini_env(); }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TlsEnvironment());

}  // namespace
