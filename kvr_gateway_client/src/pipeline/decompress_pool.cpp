#include "pipeline/decompress_pool.h"

#include <lz4.h>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/vantrel_message.h"
#include "pipeline/message_pipeline.h"
#include "pipeline/road_message.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

namespace model = vantrel::model;

namespace {

StageTraffic g_decompress_traffic;

// An LZ4 block cannot expand beyond this ratio, so a larger claimed length is a lie.
constexpr int64_t kLz4MaxRatio = 255;
// A buffer grown beyond this by one large stream is given back afterwards.
constexpr size_t kKeptBufferBytes = 4 << 20;

const model::MarketDataStream* compressed_stream(const model::MessageBody& body) {
  switch (body.type()) {
    case model::MD_QUERY_RESPONSE:
      if (body.has_mdqueryresponse() && body.mdqueryresponse().has_marketdatastream()) {
        return &body.mdqueryresponse().marketdatastream();
      }
      return nullptr;
    case model::PLAYBACK_PAYLOAD:
      if (body.has_playbackpayload() && body.playbackpayload().has_marketdatastream()) {
        return &body.playbackpayload().marketdatastream();
      }
      return nullptr;
    case model::PUSH_MARKET_DATA_STREAM:
      return body.has_pushmarketdatastream() ? &body.pushmarketdatastream() : nullptr;
    default:
      return nullptr;
  }
}

// A new message, made and later freed on this thread, with a copy of `source`'s header and
// `body`; lengths as if it had been framed.
VantrelMessage* derived_message(VantrelMessage& source, model::MessageBody* body) {
  auto* message = new RoadMessage(MessageHome::kDecompress);
  const model::MessageHeader* header = source.const_message_header();
  if (header != nullptr) message->set_message_header(new model::MessageHeader(*header));
  message->set_message_body(body);
  message->set_message_length(VantrelMessage::MIN_LENGTH + message->header_length() +
                              static_cast<int>(body->ByteSizeLong()));
  return message;
}

// An uncompressed stream carrying `list`, with the counters of `source`.
model::MarketDataStream* expanded_stream(const model::MarketDataStream& source,
                                         model::MarketDataList* list) {
  auto* stream = new model::MarketDataStream();
  stream->set_iscompressed(false);
  stream->set_isfinished(source.isfinished());
  stream->set_totalnumber(source.totalnumber());
  stream->set_serial(source.serial());
  stream->set_allocated_marketdatalist(list);
  return stream;
}

}  // namespace

Decompress_pool::Decompress_pool()
    : PipelineStage("decompressor", "decompress", 1000, g_decompress_traffic,
                    &Decompress_pool::WorkFunc) {}

Decompress_pool::~Decompress_pool() { Close(); }

void* Decompress_pool::WorkFunc(void* arg) { return RunThread(arg, "decompressor"); }

IdlePause Decompress_pool::Pause() const {
  // A stage bound to a processor id polls without pausing.
  return get_int_property_value("decompress_thread_cpu_id") < 0 ? IdlePause::FromSettings()
                                                                : IdlePause::None();
}

void Decompress_pool::EveryPass() {
  if (client_ != nullptr) client_->work_pool().DrainReturned(MessageHome::kDecompress);
}

int Decompress_pool::SaveMessage(VantrelMessage* message) {
  in_flight_.fetch_add(1, std::memory_order_relaxed);
  if (queue_.PutMessage(message) != 0) {
    error_print("out of memory! %s[%d]", __FILE__, __LINE__);
    delete message;
    in_flight_.fetch_sub(1, std::memory_order_release);
  }
  return 0;
}

void Decompress_pool::HandleMessage(VantrelMessage*& message) {
  if (client_ != nullptr) {
    DecompressMessage(message, client_);
  } else {
    delete message;  // a stage without an owner has nowhere to send it
    message = nullptr;
  }
  // Published after every message made from it is queued for dispatch.
  in_flight_.fetch_sub(1, std::memory_order_release);
}

bool Decompress_pool::NeedDecompressed(VantrelMessage*& message) {
  if (message == nullptr || message->body() == nullptr) return false;
  const model::MarketDataStream* stream = compressed_stream(*message->body());
  return stream != nullptr && stream->iscompressed();
}

void Decompress_pool::DecompressMessage(VantrelMessage*& message, MessagePipeline*& client) {
  if (!NeedDecompressed(message)) {
    client->PublishMessage(message);
    message = nullptr;
    return;
  }
  model::MessageBody* body = message->body();
  const model::EMessageType type = body->type();
  model::MarketDataList* list = nullptr;
  GetOriginalMarketDataList(*compressed_stream(*body), list, message);

  if (type == model::PUSH_MARKET_DATA_STREAM) {
    if (list == nullptr) {
      error_print("PUSH_MARKET_DATA_STREAM dataList is empty!");
      delete message;
      message = nullptr;
      return;
    }
    // Each record moves out of the list into a message of its own, in list order.
    const int n = list->marketdatas_size();
    records_.resize(static_cast<size_t>(n));
    list->mutable_marketdatas()->ExtractSubrange(0, n, records_.data());
    for (int i = 0; i < n; ++i) {
      auto* single = new model::MessageBody();
      single->set_type(model::PUSH_MARKET_DATA);
      single->set_interactionid(body->interactionid());
      single->set_allocated_pushmarketdata(records_[static_cast<size_t>(i)]);
      client->PublishMessage(derived_message(*message, single));
    }
    records_.clear();
  } else if (list == nullptr) {
    error_print(type == model::PLAYBACK_PAYLOAD ? "PLAYBACK_PAYLOAD dataList is empty!"
                                                : "MD_QUERY_RESPONSE dataList is empty!");
  } else {
    auto* expanded = new model::MessageBody();
    expanded->set_type(type);
    expanded->set_interactionid(body->interactionid());
    if (type == model::PLAYBACK_PAYLOAD) {
      model::PlaybackPayload* received = body->mutable_playbackpayload();
      model::PlaybackPayload* payload = expanded->mutable_playbackpayload();
      payload->mutable_taskid()->swap(*received->mutable_taskid());
      payload->set_allocated_marketdatastream(expanded_stream(received->marketdatastream(), list));
    } else {
      const model::MDQueryResponse& received = body->mdqueryresponse();
      model::MDQueryResponse* response = expanded->mutable_mdqueryresponse();
      response->set_querytype(received.querytype());
      response->set_issuccess(received.issuccess());
      response->set_allocated_marketdatastream(expanded_stream(received.marketdatastream(), list));
    }
    list = nullptr;  // now owned by the new message
    client->PublishMessage(derived_message(*message, expanded));
  }
  delete list;
  delete message;
  message = nullptr;
}

void Decompress_pool::GetOriginalMarketDataList(const model::MarketDataStream& stream,
                                                model::MarketDataList*& list,
                                                VantrelMessage*& message) {
  auto fail = [&](const char* text) {
    delete message;
    message = nullptr;
    delete list;
    list = nullptr;
    error_print("%s", text);
  };
  const std::string& compressed = stream.compresseddata();
  if (compressed.empty()) return fail("invalid compressed marketdatastream!");
  const int original_length = stream.originallength();
  if (original_length <= 0) return fail("invalid original length of compressed datastream!");
  // Bound what the server claims before allocating for it.
  if (original_length > VantrelMessage::MAX_LENGTH ||
      original_length > static_cast<int64_t>(compressed.size()) * kLz4MaxRatio) {
    return fail("decompressed push market data failed!");
  }
  if (buffer_.size() < static_cast<size_t>(original_length)) {
    buffer_.resize(static_cast<size_t>(original_length));
  }
  const int produced = LZ4_decompress_safe(compressed.data(), buffer_.data(),
                                           static_cast<int>(compressed.size()), original_length);
  bool parsed = false;
  if (produced == original_length) {
    delete list;
    list = new model::MarketDataList();
    // A list that parses only in part is refused whole: nothing of it is delivered.
    parsed = list->ParseFromArray(buffer_.data(), original_length);
  }
  if (buffer_.size() > kKeptBufferBytes) std::vector<char>().swap(buffer_);
  if (!parsed) fail("decompressed push market data failed!");
}

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
