// The JSON form of messages of every type of the schemas (and of the tests' own schemas, which
// add unsigned and zigzag integers, floats, maps, groups, one-ofs and extensions, and the proto3
// forms of the number types), filled from
// the input with edge values: ±0, denormals, ±DBL_MAX, NaN, ±infinity, reals needing all 17
// digits, the int64 and uint64 extremes, strings with escapes, NULs and bytes that are not UTF-8.
// What must hold:
// - the library's writer gives the text jansson's writer (the reference) gives, byte for byte,
//   and fails where it fails, leaving the buffer empty;
// - it does so into a buffer that held the previous text, and for the same message made by a
//   pool of its own (a dynamic message, whose layouts the writer does not keep).
//
// Input: the type's full name, a NUL, a byte of options (bit 0: every field present; bits 1-3:
// the nesting depth less one), then the filler's choices, one byte each. A name that is no type
// picks one by its hash.
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "json/pb_to_json.h"
#include "json_form/jansson_reference.h"
#include "json_form/message_fill.h"

namespace {

namespace py = com::zarq::kvr::python;
namespace fill = kvr_test::json_fill;
using google::protobuf::Descriptor;
using google::protobuf::Message;

class InputChoices : public fill::Choices {
 public:
  InputChoices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Pick(size_t limit) override { return at_ < size_ ? data_[at_++] % limit : 0; }
  bool Done() const override { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The schema files again, in a pool of their own.
struct OtherPool {
  google::protobuf::SimpleDescriptorDatabase files;
  std::unique_ptr<google::protobuf::DescriptorPool> pool;
  std::unique_ptr<google::protobuf::DynamicMessageFactory> factory;
};

std::vector<const Descriptor*>& types() {
  static std::vector<const Descriptor*> all;
  return all;
}

OtherPool& other_pool() {
  static OtherPool other;
  return other;
}

void Init() {
  kvr_fuzz::QuietLogs();
  if (!types().empty()) return;
  types() = fill::schema_message_types();
  OtherPool& other = other_pool();
  for (const auto* file : fill::schema_files()) {
    google::protobuf::FileDescriptorProto proto;
    file->CopyTo(&proto);
    other.files.Add(proto);
  }
  other.pool = std::make_unique<google::protobuf::DescriptorPool>(&other.files);
  other.factory = std::make_unique<google::protobuf::DynamicMessageFactory>(other.pool.get());
}

const Descriptor* type_named(const std::string& name) {
  if (const Descriptor* type =
          google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(name)) {
    for (const Descriptor* known : types()) {
      if (known == type) return type;
    }
  }
  return types()[std::hash<std::string>()(name) % types().size()];
}

void check_same_text(const Message& message, std::string* reused) {
  std::string want;
  const bool want_ok = kvr_test::reference::jansson_json_text(message, &want);
  std::string text = "left over";
  const bool ok = py::pb_to_json_text(message, &text);
  KVR_FUZZ_CHECK(ok == want_ok);
  KVR_FUZZ_CHECK(text == want);
  KVR_FUZZ_CHECK(py::pb_to_json_text(message, reused) == want_ok);
  KVR_FUZZ_CHECK(*reused == want);
}

// A message of `type` filled as the options byte says.
std::unique_ptr<Message> filled(const Descriptor* type, uint8_t options_byte,
                                fill::Choices& choices) {
  fill::FillOptions options;
  options.every_field = (options_byte & 1) != 0;
  options.max_depth = 1 + ((options_byte >> 1) & 7);
  std::unique_ptr<Message> message(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
  fill::fill(message.get(), choices, options);
  return message;
}

void Run(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t nul = bytes.find('\0');
  const Descriptor* type = type_named(bytes.substr(0, nul));
  size_t at = nul == std::string::npos ? size : nul + 1;
  const uint8_t options_byte = at < size ? data[at++] : 0;
  InputChoices choices(data + at, size - at);
  const std::unique_ptr<Message> message = filled(type, options_byte, choices);
  // A worker's buffer: it holds the text of the input before.
  static std::string reused;
  check_same_text(*message, &reused);

  // Fields that are not UTF-8 do not parse; such a message is not made again.
  const Descriptor* other_type = other_pool().pool->FindMessageTypeByName(type->full_name());
  KVR_FUZZ_CHECK(other_type != nullptr);
  std::unique_ptr<Message> copy(other_pool().factory->GetPrototype(other_type)->New());
  if (copy->ParseFromString(message->SerializeAsString())) check_same_text(*copy, &reused);
}

// Choices made at random, kept as the input bytes that make them again.
class RecordedChoices : public fill::Choices {
 public:
  explicit RecordedChoices(uint32_t seed) : random_(seed) {}
  size_t Pick(size_t limit) override {
    const size_t value = random_() % limit;
    bytes += static_cast<char>(value);
    return value;
  }
  std::string bytes;

 private:
  std::mt19937 random_;
};

// The input of a message filled from `seed`, or from the first seed after it whose message holds
// the field `member`.
std::string seed_input(const std::string& type_name, uint8_t options_byte, uint32_t seed,
                       const char* member = "") {
  for (;; ++seed) {
    RecordedChoices choices(seed);
    const auto message = filled(type_named(type_name), options_byte, choices);
    if (message->DebugString().find(member) != std::string::npos) {
      return type_name + '\0' + static_cast<char>(options_byte) + choices.bytes;
    }
  }
}

void Seeds(kvr_fuzz::SeedSink& sink) {
  const std::string model = "com.zarq.kvr.vantrel.model.";
  constexpr uint8_t kEveryField = 1;
  constexpr uint8_t kDepth2 = 1 << 1;
  constexpr uint8_t kDepth3 = 2 << 1;
  constexpr uint8_t kDepth6 = 5 << 1;
  sink.Add("market_data", seed_input(model + "MarketData", kDepth2, 1));
  sink.Add("market_data_every_field", seed_input(model + "MarketData", kDepth2 | kEveryField, 2));
  sink.Add("stock_every_field", seed_input(model + "MDStock", kEveryField, 3));
  sink.Add("playback_payload", seed_input(model + "PlaybackPayload", kDepth6, 4, "marketDatas {"));
  sink.Add("query_response", seed_input(model + "MDQueryResponse", kDepth6, 5, "marketDatas {"));
  sink.Add("general_error", seed_input(model + "VantrelErrorContext", kEveryField, 6));
  sink.Add("query_service_response",
           seed_input(model + "gservice.VantrelQueryResponse", kDepth2 | kEveryField, 7));
  sink.Add("query_service_request_map",
           seed_input(model + "gservice.VantrelQueryRequest", kEveryField, 8));
  sink.Add("test_scalars", seed_input("kvr_test.json.Scalars", kDepth3, 9));
  sink.Add("test_scalars_every_field",
           seed_input("kvr_test.json.Scalars", kDepth2 | kEveryField, 10));
  sink.Add("test_scalars3", seed_input("kvr_test.json3.Scalars3", kDepth3, 12));
  sink.Add("test_scalars3_every_field",
           seed_input("kvr_test.json3.Scalars3", kDepth2 | kEveryField, 13));
  sink.Add("hashed_name", seed_input("no such type", kDepth2, 11));
  sink.Add("empty", "");
}

}  // namespace

KVR_FUZZ_TARGET(json_form, Init, Run, Seeds)
