#ifndef KVR_TEST_GATEWAY_RECORD_MAKER_H
#define KVR_TEST_GATEWAY_RECORD_MAKER_H

#include <cstdint>
#include <string>

#include "MarketData.pb.h"

namespace kvr_test_gateway {

// Fills `out` with one record of EMarketDataType `type` (the record field the type selects):
// security id `id`, `seq` in MDTime, `stamp_ns` in DataTimestamp when not 0, and further
// number fields until the container is about `size` bytes long. False for a type that names
// no record.
bool make_record(int type, const std::string& id, int32_t seq, int64_t stamp_ns, size_t size,
                 com::zarq::kvr::vantrel::model::MarketData* out);

}  // namespace kvr_test_gateway

#endif
