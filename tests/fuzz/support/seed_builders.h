#ifndef KVR_TESTS_FUZZ_SUPPORT_SEED_BUILDERS_H
#define KVR_TESTS_FUZZ_SUPPORT_SEED_BUILDERS_H

// What the seed makers share: messages as the servers build them, encoded by the project's
// own codec.
#include <memory>
#include <string>

#include "MarketData.pb.h"
#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/vantrel_message.h"

namespace kvr_fuzz {

namespace model = com::zarq::kvr::vantrel::model;
using com::zarq::kvr::gateway::VantrelMessage;

// `count` records of market-data type `type`, filled as the test gateway fills its pushes.
model::MarketDataList Records(int type, int count);

// `plain` as one LZ4 block, as servers compress a stream's record list.
std::string Lz4Block(const std::string& plain);

// A message with a server's reply header of `classification` and, unless it is null, `body`
// (taken over).
std::unique_ptr<VantrelMessage> ServerMessage(int classification, model::MessageBody* body);

// The frame of `message`, its length set first as every sender does.
std::string Frame(VantrelMessage& message);

}  // namespace kvr_fuzz

#endif
