#include "query_client/query_machinery.h"

#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/fork_count.h"

namespace com::zarq::kvr::query {

namespace {

using Hold = std::shared_ptr<grpc::Channel>;

// A channel of no use of its own: gRPC runs while a channel lives, its event engine included
// (an initialisation of the library alone keeps only part of it). No call ever goes over it, so
// it stays idle and connects nowhere.
Hold* idle_channel() {
  return new Hold(grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials()));
}

// Null until kept up; kLetGo once let go of.
Hold let_go_mark;
Hold* const kLetGo = &let_go_mark;
std::atomic<Hold*> hold{nullptr};
constexpr uint64_t kNotKept = UINT64_MAX;
// The forks since the library's load in the process that kept it up.
std::atomic<uint64_t> kept_after_forks{kNotKept};

}  // namespace

void keep_query_machinery_up() {
  Hold* channel = idle_channel();
  kept_after_forks = gateway::platform::forks_since_load();
  Hold* none = nullptr;
  // Let go of first: nothing is kept.
  if (!hold.compare_exchange_strong(none, channel)) delete channel;
}

void let_query_machinery_go() {
  const uint64_t kept = kept_after_forks;
  if (kept != kNotKept && kept != gateway::platform::forks_since_load()) return;
  Hold* channel = hold.exchange(kLetGo);
  if (channel != kLetGo) delete channel;
}

}  // namespace com::zarq::kvr::query
