/*
 * Runs the decompress stage's thread. Each message taken from its queue either passes through
 * unchanged or, when its market-data stream is compressed, is LZ4-decoded into a reused buffer and
 * replaced by new messages. A compressed push stream is split into one output per list entry: raw
 * record bytes written through the chunk writer when the record's route can be read, else a parsed
 * PUSH_MARKET_DATA message. A compressed playback payload or query response becomes one rebuilt
 * message. Outputs gather in out_ and go to the next stage in batches, and the saved_ and
 * handed_on_ counters let the producer see when the stage is drained. Output messages reuse those
 * the workers gave back to home_ before new ones are allocated.
 */
#include "pipeline/decompress_pool.h"

#include <google/protobuf/io/coded_stream.h>
#include <lz4.h>

#include "MessageBody.pb.h"
#include "MessageHeader.pb.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/vantrel_message.h"
#include "pipeline/raw_record.h"
#include "pipeline/road_message.h"
#include "pipeline/road_texts.h"
#include "process/log/out_of_memory.h"
#include "process/properties/property_names.h"

namespace com::zarq::kvr::gateway {

namespace model = vantrel::model;
using google::protobuf::io::CodedOutputStream;

namespace {

// One object at namespace scope for this stage kind, passed to the PipelineStage base at
// construction.
StageTraffic g_decompress_traffic;

// An LZ4 block cannot expand beyond this ratio, so a larger claimed length is a lie.
constexpr int64_t kLz4MaxRatio = 255;
// A buffer grown beyond this by one large stream is given back afterwards.
constexpr size_t kKeptBufferBytes = 4 << 20;
constexpr uint32_t kLengthDelimited = 2;  // the wire type of a nested message
// A busy stage hands on at least this often.
constexpr size_t kHandOnBatch = 64;

// Finds the stream a body carries for the three types that can carry a compressed one. Any other
// type, or a missing submessage, gives null. The pointer refers into `body` and lives only as long
// as it.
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

// A stream's record counts as the frame of one record it would be on its own: the frame around
// a header of `header_length` and a body of the stream's interaction id carrying the record.
// What its records share.
size_t single_record_fixed(int header_length, int64_t interaction_id) {
  // Only the type and interaction id are set, so its size is what every split record's body costs
  // before its pushMarketData field.
  model::MessageBody frame_of_one;
  frame_of_one.set_type(model::PUSH_MARKET_DATA);
  frame_of_one.set_interactionid(interaction_id);
  // The tag is the field number shifted left three bits, with wire type 2 in the low bits. Its
  // varint size is counted once here because every record carries the same tag.
  return VantrelMessage::MIN_LENGTH + header_length + frame_of_one.ByteSizeLong() +
         CodedOutputStream::VarintSize32(model::MessageBody::kPushMarketDataFieldNumber << 3 |
                                         kLengthDelimited);
}

// And the length of one record's.
int single_record_length(size_t fixed, size_t record_size) {
  // Adds the record's length prefix and its bytes to the shared part. For example, a 200-byte
  // record needs a two-byte varint (200 is at least 128), so 202 is added to `fixed`.
  return static_cast<int>(
      fixed + CodedOutputStream::VarintSize32(static_cast<uint32_t>(record_size)) + record_size);
}

// An uncompressed stream carrying `list`, with the counters of `source`.
model::MarketDataStream* expanded_stream(const model::MarketDataStream& source,
                                         model::MarketDataList* list) {
  // The new stream takes ownership of `list` through set_allocated. The source's compressed bytes
  // and original length are not carried over.
  auto* stream = new model::MarketDataStream();
  stream->set_iscompressed(false);
  stream->set_isfinished(source.isfinished());
  stream->set_totalnumber(source.totalnumber());
  stream->set_serial(source.serial());
  stream->set_allocated_marketdatalist(list);
  return stream;
}

}  // namespace

Decompress_pool::Decompress_pool(RecordChunks& chunks)
    : PipelineStage("decompressor", "decompress", 1000, g_decompress_traffic,
                    &Decompress_pool::WorkFunc),
      writer_(chunks) {}

Decompress_pool::~Decompress_pool() { Close(); }

void* Decompress_pool::WorkFunc(void* arg) { return RunThread(arg, "decompressor"); }

IdlePause Decompress_pool::Pause() const {
  // A stage bound to a processor id polls without pausing.
  return get_int_property_value(property::kDecompressThreadCpuId) < 0 ? IdlePause::FromSettings()
                                                                      : IdlePause::None();
}

void Decompress_pool::Idle() { home_.FreeAll(); }

// Sets handed_on_ to saved_ so that drained() holds for anything still counted, and resets taken_
// to match.
void Decompress_pool::Closed() {
  handed_on_.store(saved_, std::memory_order_release);
  taken_ = 0;
  home_.Release();
  writer_.Retire();
  // Swapping with an empty vector gives the buffer's capacity back, which clear() would keep.
  std::vector<char>().swap(buffer_);
}

// Always reports success: a message the queue refuses is logged and deleted by SaveMessages.
int Decompress_pool::SaveMessage(VantrelMessage* message) {
  SaveMessages(&message, 1);
  return 0;
}

void Decompress_pool::SaveMessages(VantrelMessage* const* messages, size_t n) {
  // PutMessages reports how many it queued from the front. Only those count toward saved_; the
  // rest never reach the stage and are deleted here.
  const size_t queued = queue_.PutMessages(messages, n);
  saved_ += queued;
  for (size_t i = queued; i < n; ++i) {
    KVR_LOG_OUT_OF_MEMORY();
    delete messages[i];
  }
}

// Compares the stage thread's published count with the producer's own count. The acquire pairs
// with the release in HandOn, so writes made before that store are visible once the counts match.
bool Decompress_pool::drained() const {
  return handed_on_.load(std::memory_order_acquire) == saved_;
}

// taken_ counts inputs, not outputs: a stream may yield many outputs or none, and HandOn adds
// taken_ to handed_on_. Handing on only once out_ reaches 64 batches the next stage's wake-ups;
// Flush sends the remainder.
void Decompress_pool::HandleMessage(VantrelMessage*& message) {
  Expand(message);
  ++taken_;
  if (out_.size() >= kHandOnBatch) HandOn();
}

void Decompress_pool::Flush() {
  // Also hands on when out_ is empty but inputs were taken, such as a stream that failed to
  // decode. Without this, handed_on_ would lag saved_ and drained() would stay false.
  if (!out_.empty() || taken_ > 0) HandOn();
}

void Decompress_pool::HandOn() {
  if (next_ != nullptr) {
    next_->SaveMessages(out_.data(), out_.size());
  } else {
    // A stage connected to nothing has nowhere to send them.
    for (VantrelMessage* message : out_) delete message;
  }
  out_.clear();
  // Published after every message made from them is queued for the next stage.
  handed_on_.store(handed_on_.load(std::memory_order_relaxed) + taken_, std::memory_order_release);
  taken_ = 0;
}

// Null messages, messages without a body, and bodies whose type carries no stream count as needing
// no decompression.
bool Decompress_pool::NeedDecompressed(VantrelMessage*& message) {
  if (message == nullptr || message->body() == nullptr) return false;
  const model::MarketDataStream* stream = compressed_stream(*message->body());
  return stream != nullptr && stream->iscompressed();
}

RoadMessage* Decompress_pool::Derive(const VantrelMessage& source, int header_length,
                                     model::EMessageType type) {
  // Reuses a message the workers gave back when home_ has one; otherwise creates one bound to
  // home_.
  auto* message = static_cast<RoadMessage*>(home_.Take());
  if (message == nullptr) message = new RoadMessage(&home_);
  const model::MessageHeader* header = source.const_message_header();
  // A message without header storage, or a source without a header, gets a new copy of the header
  // or none.
  if (header == nullptr || message->header() == nullptr) {
    message->set_message_header(header != nullptr ? new model::MessageHeader(*header) : nullptr);
  } else {
    // A given-back message keeps its header's storage.
    message->header()->CopyFrom(*header);
    message->set_header_length(header_length);
  }
  if (message->body() == nullptr) {
    message->set_message_body(new model::MessageBody());
  } else {
    // Clear drops the previous record while the body object itself is kept for reuse.
    message->body()->Clear();
  }
  message->body()->set_type(type);
  // The source's body is non-null here, because every path to Derive first passed
  // NeedDecompressed.
  message->body()->set_interactionid(source.const_message_body()->interactionid());
  return message;
}

// Unlike HandleMessage, this hands on at once and does not count the message in taken_.
void Decompress_pool::DecompressMessage(VantrelMessage*& message) {
  Expand(message);
  HandOn();
}

void Decompress_pool::Expand(VantrelMessage*& message) {
  // Ownership of a message with nothing compressed moves into out_, so the caller's pointer is
  // nulled.
  if (!NeedDecompressed(message)) {
    out_.push_back(message);
    message = nullptr;
    return;
  }
  model::MessageBody* body = message->body();
  const model::EMessageType type = body->type();
  if (type == model::PUSH_MARKET_DATA_STREAM) return SplitStream(message);

  model::MarketDataList* list = nullptr;
  // On failure GetOriginalMarketDataList has already deleted and nulled `message`, so the delete
  // below acts on null.
  GetOriginalMarketDataList(*compressed_stream(*body), list, message);
  if (list == nullptr) {
    error_print(type == model::PLAYBACK_PAYLOAD ? "PLAYBACK_PAYLOAD dataList is empty!"
                                                : "MD_QUERY_RESPONSE dataList is empty!");
  } else {
    const int header_length =
        message->header() != nullptr ? static_cast<int>(message->header()->ByteSizeLong()) : 0;
    VantrelMessage* expanded = Derive(*message, header_length, type);
    model::MessageBody* out = expanded->body();
    if (type == model::PLAYBACK_PAYLOAD) {
      model::PlaybackPayload* received = body->mutable_playbackpayload();
      model::PlaybackPayload* payload = out->mutable_playbackpayload();
      // The task id is moved out of the received payload rather than copied, since the received
      // message is deleted below.
      payload->mutable_taskid()->swap(*received->mutable_taskid());
      payload->set_allocated_marketdatastream(expanded_stream(received->marketdatastream(), list));
    } else {
      const model::MDQueryResponse& received = body->mdqueryresponse();
      model::MDQueryResponse* response = out->mutable_mdqueryresponse();
      response->set_querytype(received.querytype());
      response->set_issuccess(received.issuccess());
      response->set_allocated_marketdatastream(expanded_stream(received.marketdatastream(), list));
    }
    // The length counts the fixed frame, the header and the rebuilt body, the same parts
    // single_record_fixed counts for split records.
    expanded->set_message_length(VantrelMessage::MIN_LENGTH + expanded->header_length() +
                                 static_cast<int>(out->ByteSizeLong()));
    out_.push_back(expanded);
  }
  delete message;
  message = nullptr;
}

void Decompress_pool::SplitStream(VantrelMessage*& message) {
  const model::MarketDataStream& stream = message->body()->pushmarketdatastream();
  // On failure Inflate has already deleted the message and logged why, so nothing here touches it
  // again.
  if (!Inflate(stream, message)) {
    error_print("PUSH_MARKET_DATA_STREAM dataList is empty!");
    return;
  }
  const int length = stream.originallength();
  header_bytes_.clear();
  // The header is serialized once, and that same byte string goes with every record of the stream.
  if (message->header() != nullptr) message->header()->AppendToString(&header_bytes_);
  const int header_length = static_cast<int>(header_bytes_.size());
  // split_record_list fills records_ with spans into buffer_; when it cannot, the whole list is
  // parsed instead. Because the spans point into buffer_, KeepBufferSmall runs only after every
  // span has been used.
  if (!split_record_list(buffer_.data(), static_cast<size_t>(length), &records_)) {
    SplitParsed(message, length, header_length);
    KeepBufferSmall();
    return;
  }
  // One record per entry, in list order.
  const int64_t interaction_id = message->body()->interactionid();
  const size_t fixed = single_record_fixed(header_length, interaction_id);
  // Begin and End bracket every record this stream writes into the chunk writer.
  writer_.Begin();
  for (const RecordSpan& record : records_) {
    const int message_length = single_record_length(fixed, record.size);
    RecordRoute route;
    RawRecord* raw = nullptr;
    // A record whose route reads off its bytes is passed on as bytes. If RawRecord::Make returns
    // null, that record is parsed into a message, just like one whose route could not be read.
    if (read_record_route(record.data, record.size, &route) == RouteRead::kRecord) {
      raw = RawRecord::Make(writer_, RawRecord::Kind::kStreamRecord, header_bytes_.data(),
                            header_bytes_.size(), record.data, record.size, route, interaction_id,
                            message_length);
    }
    if (raw != nullptr) {
      out_.push_back(raw);
    } else {
      ParseRecord(*message, header_length, record, message_length);
    }
  }
  writer_.End();
  KeepBufferSmall();
  delete message;
  message = nullptr;
}

void Decompress_pool::SplitParsed(VantrelMessage*& message, int length, int header_length) {
  model::MarketDataList list;
  // A list that parses only in part is refused whole: nothing of it is delivered.
  if (!list.ParseFromArray(buffer_.data(), length)) {
    error_print(kUndecodableStream);
    error_print("PUSH_MARKET_DATA_STREAM dataList is empty!");
  } else {
    const size_t fixed = single_record_fixed(header_length, message->body()->interactionid());
    for (int i = 0; i < list.marketdatas_size(); ++i) {
      RoadMessage* single = Derive(*message, header_length, model::PUSH_MARKET_DATA);
      // Swap moves the record into the new body without copying its fields.
      single->body()->mutable_pushmarketdata()->Swap(list.mutable_marketdatas(i));
      single->set_message_length(
          single_record_length(fixed, single->body()->pushmarketdata().ByteSizeLong()));
      out_.push_back(single);
    }
  }
  delete message;
  message = nullptr;
}

void Decompress_pool::ParseRecord(const VantrelMessage& stream_message, int header_length,
                                  RecordSpan record, int message_length) {
  RoadMessage* single = Derive(stream_message, header_length, model::PUSH_MARKET_DATA);
  // A record that does not parse is logged and its derived message deleted; the stream's other
  // records still go on.
  if (!single->body()->mutable_pushmarketdata()->ParseFromArray(record.data,
                                                                static_cast<int>(record.size))) {
    error_print(kUndecodableStream);
    delete single;
    return;
  }
  single->set_message_length(message_length);
  out_.push_back(single);
}

bool Decompress_pool::Inflate(const model::MarketDataStream& stream, VantrelMessage*& message) {
  // Every failure deletes and nulls the carrying message before logging, which is what callers
  // rely on when they return early.
  auto fail = [&](const char* text) {
    delete message;
    message = nullptr;
    error_print("%s", text);
    return false;
  };
  const std::string& compressed = stream.compresseddata();
  if (compressed.empty()) return fail("invalid compressed marketdatastream!");
  const int original_length = stream.originallength();
  if (original_length <= 0) return fail("invalid original length of compressed datastream!");
  // Bound what the server claims before allocating for it.
  if (original_length > VantrelMessage::MAX_LENGTH ||
      original_length > static_cast<int64_t>(compressed.size()) * kLz4MaxRatio) {
    return fail(kUndecodableStream);
  }
  // buffer_ only grows here, so it is reused across streams; KeepBufferSmall gives back one grown
  // past 4 MiB.
  if (buffer_.size() < static_cast<size_t>(original_length)) {
    buffer_.resize(static_cast<size_t>(original_length));
  }
  // LZ4_decompress_safe returns the bytes it wrote, or a negative value on malformed input, and
  // writes no more than original_length. Anything other than exactly the claimed length counts as
  // failure.
  const int produced = LZ4_decompress_safe(compressed.data(), buffer_.data(),
                                           static_cast<int>(compressed.size()), original_length);
  if (produced != original_length) {
    KeepBufferSmall();
    return fail(kUndecodableStream);
  }
  return true;
}

void Decompress_pool::KeepBufferSmall() {
  if (buffer_.size() > kKeptBufferBytes) std::vector<char>().swap(buffer_);
}

void Decompress_pool::GetOriginalMarketDataList(const model::MarketDataStream& stream,
                                                model::MarketDataList*& list,
                                                VantrelMessage*& message) {
  // Any list the caller passed in is deleted first, so `list` holds only this stream's result or
  // null.
  delete list;
  list = nullptr;
  if (!Inflate(stream, message)) return;
  list = new model::MarketDataList();
  // A list that parses only in part is refused whole: nothing of it is delivered.
  const bool parsed = list->ParseFromArray(buffer_.data(), stream.originallength());
  KeepBufferSmall();
  if (parsed) return;
  delete list;
  list = nullptr;
  // The carrying message is deleted here as Inflate does on its own failures, so both kinds of
  // failure leave the caller the same state.
  delete message;
  message = nullptr;
  error_print(kUndecodableStream);
}

}  // namespace com::zarq::kvr::gateway
