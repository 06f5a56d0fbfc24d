/*
 * Returns the security id of the record that select_security_id_record picks, by reference, or one
 * heap string that nothing ever fills; the second function copies that result.
 */
#include "market_data/security_id.h"

#include "market_data/record_selection.h"

namespace com::zarq::kvr::gateway {

const std::string& security_id_of(const vantrel::model::MarketData& data) {
  static const std::string* const kNone = new std::string();  // never destroyed: read at exit
  const RecordField* record = select_security_id_record(data);
  return record == nullptr ? *kNone : record->security_id(data);
}

std::string get_market_data_security_id(const vantrel::model::MarketData& data) {
  return security_id_of(data);
}

}  // namespace com::zarq::kvr::gateway
