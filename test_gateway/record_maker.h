#ifndef KVR_TEST_GATEWAY_RECORD_MAKER_H
#define KVR_TEST_GATEWAY_RECORD_MAKER_H

#include <cstdint>
#include <string>

#include "MarketData.pb.h"

namespace kvr_test_gateway {

// The largest text the schemas give a stock snapshot (EMarketDataType 1): every field at its
// widest value (the int64 and int32 minimums), ten levels in the price, volume and count queues
// and fifty in the order queues, the container's channel number set too.
com::zarq::kvr::vantrel::model::MarketData widest_stock();

// Makes records of one EMarketDataType (in the record field the type selects), filled with
// number fields up to about `size` bytes once, or, for the stock snapshot when `widest`, the
// widest_stock record; each record then only gets its security id, its number in MDTime and,
// when not 0, a time stamp in DataTimestamp.
class RecordMaker {
 public:
  RecordMaker(int type, size_t size, bool widest = false);

  // False for a type that names no record, or `widest` for another type than the stock snapshot.
  bool ok() const { return record_field_ != nullptr; }

  void Make(const std::string& id, int32_t seq, int64_t stamp_ns,
            com::zarq::kvr::vantrel::model::MarketData* out) const;
  // The same for `out` holding a record this maker made: only the security id, the number and
  // the stamp (none when 0) change, so a pushing server need not build each record anew.
  void Renumber(const std::string& id, int32_t seq, int64_t stamp_ns,
                com::zarq::kvr::vantrel::model::MarketData* out) const;

 private:
  com::zarq::kvr::vantrel::model::MarketData prototype_;
  const google::protobuf::FieldDescriptor* record_field_ = nullptr;
  const google::protobuf::FieldDescriptor* id_field_ = nullptr;
  const google::protobuf::FieldDescriptor* seq_field_ = nullptr;
  const google::protobuf::FieldDescriptor* stamp_field_ = nullptr;
};

}  // namespace kvr_test_gateway

#endif
