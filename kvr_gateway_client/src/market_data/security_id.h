#ifndef KVR_MARKET_DATA_SECURITY_ID_H
#define KVR_MARKET_DATA_SECURITY_ID_H

#include <string>

#include "MarketData.pb.h"

namespace com::zarq::kvr::gateway {

// The security id of the record that the container's marketDataType selects, by reference
// and without a copy (the worker pool hashes it for every pushed record); an empty text when
// the type selects no record or the selected record is absent. Valid while `data` lives.
const std::string& security_id_of(const vantrel::model::MarketData& data);

// The same as a copy.
std::string get_market_data_security_id(const vantrel::model::MarketData& data);

}  // namespace com::zarq::kvr::gateway

#endif
