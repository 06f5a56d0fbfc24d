#ifndef KVR_MARKET_DATA_RECORD_SELECTION_H
#define KVR_MARKET_DATA_RECORD_SELECTION_H

#include <array>
#include <cstdint>
#include <string>

#include "MarketData.pb.h"
#include "kvr_gateway/export.h"

namespace com::zarq::kvr::gateway {

// One record field of a MarketData that a marketDataType can name.
struct RecordField {
  const char* name;  // the field's schema name, e.g. "mdStock"
  bool (*is_set)(const vantrel::model::MarketData&);
  // Field 1 (ZARQSecurityID) of the record; every selectable record has it.
  const std::string& (*security_id)(const vantrel::model::MarketData&);
  // What the default OnMarketData logs for this record, or nullptr when it logs nothing.
  const char* handler_line;
};

// One row of the selection table: the marketDataType values it covers and the record
// fields that each reader tries, in order; the first one that is set is the record.
struct RecordSelection {
  int32_t first_type;
  int32_t last_type;                                     // inclusive
  std::array<const RecordField*, 11> security_id_order;  // unused slots are nullptr
  std::array<const RecordField*, 8> handler_order;       // all nullptr: no default line
};

// The row for a marketDataType, or nullptr when the type names no record.
const RecordSelection* find_record_selection(int32_t market_data_type);

// The record that names the security id of `data`, or nullptr.
const RecordField* select_security_id_record(const vantrel::model::MarketData& data);

// The record that the default OnMarketData reports for `data`, or nullptr.
const RecordField* select_handler_record(const vantrel::model::MarketData& data);

}  // namespace com::zarq::kvr::gateway

#endif
