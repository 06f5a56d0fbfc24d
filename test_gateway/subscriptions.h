#ifndef KVR_TEST_GATEWAY_SUBSCRIPTIONS_H
#define KVR_TEST_GATEWAY_SUBSCRIPTIONS_H

#include <set>
#include <string>

#include "MDSubscribe.pb.h"

namespace kvr_test_gateway {

// What one connection has subscribed to, built up by its accepted subscribe requests:
// COVERAGE replaces the whole set with the request's entries, ADD adds them, DECREASE takes
// them away and CANCEL empties the set. An entry names one market-data type for every
// security (SubscribeAll), for the securities of one exchange and security type
// (SubscribeBySourceType), or for one security id (SubscribeByID, each id with its own types
// and the request's global ones). An entry without a type names nothing.
class Subscriptions {
 public:
  void Apply(const com::zarq::kvr::vantrel::model::MDSubscribeRequest& request);

  // Whether a record of `type` for `id` is named. The exchange comes from the id's suffix
  // (".SH" Shanghai, ".SZ" Shenzhen, ".BJ" Beijing, ".HK" Hong Kong); every security of the
  // gateway counts as a stock.
  bool Names(const std::string& id, int type) const;

 private:
  std::set<std::string> entries_;
};

}  // namespace kvr_test_gateway

#endif
