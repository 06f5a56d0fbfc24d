#ifndef KVR_MARKET_DATA_QUERY_TYPE_H
#define KVR_MARKET_DATA_QUERY_TYPE_H

namespace com::zarq::kvr::gateway {

// The query type of service messages, the only one the core looks at: its answers always go to
// the handler, through OnServiceMessage.
constexpr int kServiceQueryType = 1031;

}  // namespace com::zarq::kvr::gateway

#endif
