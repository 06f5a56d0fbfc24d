#ifndef KVR_PIPELINE_RECORD_ROUTE_H
#define KVR_PIPELINE_RECORD_ROUTE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace com::zarq::kvr::gateway {

// What the worker pool routes a pushed record by: its MessageChannelNumber and the security id
// of the record its marketDataType selects (see security_id_of), as a full parse would give
// them.
struct RecordRoute {
  int64_t channel = 0;
  const char* id = nullptr;  // within the bytes read; empty when there is none
  size_t id_length = 0;
};

// What the bytes read turned out to be.
enum class RouteRead {
  kRecord,      // a pushed record, routed
  kOther,       // well formed as far as read, and no pushed record
  kUnreadable,  // malformed, or beyond this reader (a group): the parser decides
};

// From the bytes of a MessageBody: kRecord when its type is PUSH_MARKET_DATA and it carries
// pushMarketData.
RouteRead read_pushed_route(const char* body, size_t length, RecordRoute* route);

// From the bytes of one MarketData: kRecord or kUnreadable.
RouteRead read_record_route(const char* record, size_t length, RecordRoute* route);

// Where one record lies in a MarketDataList's bytes.
struct RecordSpan {
  const char* data;
  size_t size;
};

// The records of a MarketDataList's bytes, in order, as the parser would find them (fields
// other than the records are passed over as the parser keeps them aside); false when the bytes
// are unreadable (see RouteRead), and then `records` is left partly filled.
bool split_record_list(const char* list, size_t length, std::vector<RecordSpan>* records);

}  // namespace com::zarq::kvr::gateway

#endif
