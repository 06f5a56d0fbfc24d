/*
 * Turns each subscribe request into text keys, one per market-data type and target, and keeps one
 * connection's set of them. Names checks a record against the three keys that could match it. Keys
 * of the forms "all/T", "source/S/ST/T" and "id/ID/T" make a repeated subscription collapse, and
 * DECREASE removes exactly the keys an equal ADD put in.
 */
#include "subscriptions.h"

#include <map>

#include "ESecurityIDSource.pb.h"
#include "ESecurityType.pb.h"

namespace kvr_test_gateway {

namespace {

namespace model = com::zarq::kvr::vantrel::model;
namespace common = com::zarq::kvr::model;

std::string all_entry(int type) { return "all/" + std::to_string(type); }

std::string source_entry(int source, int security_type, int type) {
  return "source/" + std::to_string(source) + "/" + std::to_string(security_type) + "/" +
         std::to_string(type);
}

std::string id_entry(const std::string& id, int type) {
  return "id/" + id + "/" + std::to_string(type);
}

std::set<std::string> entries_of(const model::MDSubscribeRequest& request) {
  std::set<std::string> entries;
  for (int type : request.subscribeall().marketdatatypes()) entries.insert(all_entry(type));
  for (const auto& detail : request.subscribebysourcetype().subscribebysourcetypedetail()) {
    for (int type : detail.marketdatatypes()) {
      entries.insert(source_entry(detail.securitysourcetypes().securityidsource(),
                                  detail.securitysourcetypes().securitytype(), type));
    }
  }
  const model::SubscribeByID& by_id = request.subscribebyid();
  for (const auto& detail : by_id.subscribebyiddetails()) {
    for (int type : detail.marketdatatypes()) {
      entries.insert(id_entry(detail.zarqsecurityid(), type));
    }
    // The request's global types are paired with each listed id and add nothing when no id is
    // listed; e.g. id 600000.SH with no types of its own and global type 5 gives "id/600000.SH/5".
    for (int type : by_id.globalmarketdatatypes()) {
      entries.insert(id_entry(detail.zarqsecurityid(), type));
    }
  }
  return entries;
}

int source_of(const std::string& id) {
  static const std::map<std::string, int> sources = {{"SH", common::XSHG},
                                                     {"SZ", common::XSHE},
                                                     {"BJ", common::XBSE},
                                                     {"HK", common::XHKG}};
  // Only the text after the last dot counts, so "600000.SH" maps to XSHG, and an id with an
  // unknown suffix or none maps to DefaultSecurityIDSource.
  const size_t dot = id.rfind('.');
  if (dot == std::string::npos) return common::DefaultSecurityIDSource;
  const auto it = sources.find(id.substr(dot + 1));
  return it == sources.end() ? common::DefaultSecurityIDSource : it->second;
}

}  // namespace

void Subscriptions::Apply(const model::MDSubscribeRequest& request) {
  const std::set<std::string> entries = entries_of(request);
  switch (request.subscribeactiontype()) {
    case model::COVERAGE:
      // COVERAGE replaces the set even when the request yields no keys, which then empties it as
      // CANCEL would.
      entries_ = entries;
      break;
    case model::ADD:
      entries_.insert(entries.begin(), entries.end());
      break;
    case model::DECREASE:
      for (const auto& e : entries) entries_.erase(e);
      break;
    case model::CANCEL:
      entries_.clear();
      break;
    default:  // an action this gateway does not know changes nothing
      break;
  }
}

bool Subscriptions::Names(const std::string& id, int type) const {
  // Source keys are looked up with StockType only, so a source subscription for any other security
  // type never names a record.
  return entries_.count(all_entry(type)) > 0 ||
         entries_.count(source_entry(source_of(id), common::StockType, type)) > 0 ||
         entries_.count(id_entry(id, type)) > 0;
}

}  // namespace kvr_test_gateway
