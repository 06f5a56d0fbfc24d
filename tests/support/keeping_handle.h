#ifndef KVR_TEST_SUPPORT_KEEPING_HANDLE_H
#define KVR_TEST_SUPPORT_KEEPING_HANDLE_H

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "MarketData.pb.h"

namespace kvr_test {

// A recording handler that also keeps where each of the first `keep` records handed to it was
// and what it was when delivered, so that a test can tell whether any changed afterwards.
template <typename Handle>
class KeepingHandle : public Handle {
 public:
  using MarketData = com::zarq::kvr::vantrel::model::MarketData;

  explicit KeepingHandle(size_t keep) : keep_(keep) {}

  void OnMarketData(const MarketData& data) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (kept_.size() < keep_) kept_.emplace_back(&data, data.SerializeAsString());
    }
    Handle::OnMarketData(data);
  }

  // Kept records whose bytes are no longer what was delivered.
  int changed() {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& k : kept_) n += k.first->SerializeAsString() != k.second ? 1 : 0;
    return n;
  }

 private:
  const size_t keep_;
  std::mutex mutex_;
  std::vector<std::pair<const MarketData*, std::string>> kept_;
};

}  // namespace kvr_test

#endif
