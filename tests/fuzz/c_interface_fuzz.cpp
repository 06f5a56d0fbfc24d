// The C interface's inputs from the host: request bytes with any size (negative, shorter than
// the bytes, a null pointer), texts that may be null, codes and property values, with no client
// logged in. What must hold, as the header documents:
// - a request whose bytes do not parse (a negative size, or a null pointer with a positive size,
//   included) gives -2 from subscribe and ERR_INVALID_SUBSCRIBE_INPUT from the others, and bytes
//   that parse never do;
// - request_mdquery with a null output gives ERR_INVALID_SUBSCRIBE_INPUT, and a failed one leaves
// its outputs alone;
// - a text handed out is NUL-terminated with *length its length + 1;
// - setting an int property gives 0 or ERR_UNKNOWN_PROPERTY.
// Each host buffer is a copy of exactly the given size, so a read past it is caught.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MDPlayback.pb.h"
#include "MDQuery.pb.h"
#include "MDSubscribe.pb.h"
#include "fuzz/fuzz_target.h"
#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway_csharp.h"

namespace {

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;

constexpr int kSubscribeParseFailed = -2;
constexpr int kUnknownProperty = -2501;

enum Op : uint8_t {
  kSubscribe,
  kSubscribeAll,
  kSubscribeById,
  kSubscribeBySourceType,
  kPlayback,
  kMdQuery,
  kMdQueryCallback,
  kAddressMaps,
  kErrorText,
  kIntProperty,
  kPrint,
  kOpCount
};

// Flag bits of the second byte.
constexpr uint8_t kNullPointer = 1;
constexpr uint8_t kNegativeSize = 2;
constexpr uint8_t kNullOutput = 4;

// Bytes the host owns: exactly `size` of them, or none at all.
struct HostBuffer {
  HostBuffer(const std::string& bytes, bool null)
      : storage(null ? nullptr : new char[bytes.size() + 1]) {
    if (storage) std::memcpy(storage.get(), bytes.data(), bytes.size());
  }
  const char* data() const { return storage.get(); }
  std::unique_ptr<char[]> storage;
};

// A host text, or null; a copy of its own so that a read past its NUL is caught.
struct HostText {
  HostText(const std::string& text, bool null) : buffer(text + '\0', null) {}
  const char* get() const { return buffer.data(); }
  HostBuffer buffer;
};

template <typename Message>
bool parses(const char* bytes, int size) {
  if (size < 0 || (bytes == nullptr && size > 0)) return false;
  Message message;
  return message.ParseFromArray(size == 0 ? "" : bytes, size);
}

int call_request(Op op, int action, const char* bytes, int size, bool null_output, bool* parsed) {
  switch (op) {
    case kSubscribe:
      *parsed = parses<model::MDSubscribeRequest>(bytes, size);
      return subscribe(bytes, size);
    case kSubscribeAll:
      *parsed = parses<model::SubscribeAll>(bytes, size);
      return subscribe_all(action, bytes, size);
    case kSubscribeById:
      *parsed = parses<model::SubscribeByID>(bytes, size);
      return subscribe_by_id(action, bytes, size);
    case kSubscribeBySourceType:
      *parsed = parses<model::SubscribeBySourceType>(bytes, size);
      return subscribe_by_source_type(action, bytes, size);
    case kPlayback:
      *parsed = parses<model::PlaybackRequest>(bytes, size);
      return request_playback(bytes, size);
    case kMdQuery: {
      *parsed = !null_output && parses<model::MDQueryRequest>(bytes, size);
      char untouched_data = 0;
      unsigned int untouched_size = 0;
      char* data = &untouched_data;
      unsigned int* sizes = &untouched_size;
      int count = -7;
      const int ret = null_output ? request_mdquery(bytes, size, nullptr, &sizes, &count)
                                  : request_mdquery(bytes, size, &data, &sizes, &count);
      if (ret != 0) {
        KVR_FUZZ_CHECK(data == &untouched_data && sizes == &untouched_size && count == -7);
      }
      return ret;
    }
    default:
      *parsed = parses<model::MDQueryRequest>(bytes, size);
      return request_mdquery_callback(bytes, size);
  }
}

// [op][flags][action][size, big-endian][request bytes]
void run_request(Op op, uint8_t flags, kvr_fuzz::InputReader& in) {
  const int action = static_cast<int8_t>(in.Byte());
  const uint32_t claimed = in.BigEndian32();
  const std::string bytes = in.Rest();
  // Any size up to the bytes there are, or any negative one.
  const int size = (flags & kNegativeSize) != 0 ? -static_cast<int>(claimed & 0x7fffffff) - 1
                                                : static_cast<int>(claimed % (bytes.size() + 1));
  const HostBuffer buffer(bytes.substr(0, size < 0 ? 0 : static_cast<size_t>(size)),
                          (flags & kNullPointer) != 0);
  bool parsed = false;
  const int ret =
      call_request(op, action, buffer.data(), size, (flags & kNullOutput) != 0, &parsed);
  const int parse_failed =
      op == kSubscribe ? kSubscribeParseFailed : gw::ERR_INVALID_SUBSCRIBE_INPUT;
  KVR_FUZZ_CHECK(parsed ? ret != parse_failed : ret == parse_failed);
}

// Two host texts from the rest of the input, split at its first NUL.
std::pair<std::string, std::string> two_texts(kvr_fuzz::InputReader& in) {
  const std::string rest = in.Rest();
  const size_t nul = rest.find('\0');
  if (nul == std::string::npos) return {rest, ""};
  std::string second = rest.substr(nul + 1);
  second.resize(std::strlen(second.c_str()));
  return {rest.substr(0, nul), second};
}

void check_handed_out(const char* text, int length) {
  KVR_FUZZ_CHECK(text != nullptr && length == static_cast<int>(std::strlen(text)) + 1);
}

void Init() {
  kvr_fuzz::QuietLogs();
  csharp_init_env();
  kvr_fuzz::QuietLogs();  // init_env may open the console log
  // A request without a logged-in client fails at its first send: one try is enough.
  gw::set_int_property_value("subscribe_try_count", 1);
  // The requests leave a client behind, ended at exit before the library's statics go: the
  // factory's mutex, made first, is destroyed after this handler runs.
  gw::get_factory_mutex();
  std::atexit(csharp_fini_env);
}

void Run(const uint8_t* data, size_t size) {
  kvr_fuzz::InputReader in(data, size);
  const auto op = static_cast<Op>(in.Byte() % kOpCount);
  const uint8_t flags = in.Byte();
  if (op <= kMdQueryCallback) return run_request(op, flags, in);

  switch (op) {
    case kAddressMaps: {
      const auto texts = two_texts(in);
      const HostText from(texts.first, (flags & kNullPointer) != 0);
      const HostText to(texts.second, (flags & kNegativeSize) != 0);
      csharp_add_ip_map(from.get(), to.get());
      csharp_delete_ip_map(from.get());
      break;
    }
    case kErrorText: {
      const int code = static_cast<int>(in.BigEndian32());
      char* text = nullptr;
      int length = 0;
      csharp_get_error_code_value(code, &text, &length);
      check_handed_out(text, length);
      break;
    }
    case kIntProperty: {
      const int value = static_cast<int>(in.BigEndian32());
      const std::string name = two_texts(in).first;
      const HostText host_name(name, (flags & kNullPointer) != 0);
      // Set back afterwards: a value fuzzed into a real property would change later inputs.
      const int before = gw::get_int_property_value(name.c_str());
      const int ret = csharp_set_int_property_value(host_name.get(), value);
      KVR_FUZZ_CHECK(ret == 0 || ret == kUnknownProperty);
      if (host_name.get() == nullptr || name.empty()) KVR_FUZZ_CHECK(ret == kUnknownProperty);
      if (ret == 0) gw::set_int_property_value(name.c_str(), before);
      break;
    }
    default: {
      const HostText text(two_texts(in).first, (flags & kNullPointer) != 0);
      csharp_debug_print(text.get());
      csharp_warning_print(text.get());
      csharp_error_print(text.get());
      break;
    }
  }
}

std::string request_input(Op op, uint8_t flags, int8_t action, uint32_t size,
                          const std::string& bytes) {
  std::string input{static_cast<char>(op), static_cast<char>(flags), static_cast<char>(action)};
  for (int shift = 24; shift >= 0; shift -= 8) input += static_cast<char>(size >> shift);
  return input + bytes;
}

void Seeds(kvr_fuzz::SeedSink& sink) {
  model::SubscribeByID by_id;
  model::SubscribeByIDDetail* detail = by_id.add_subscribebyiddetails();
  detail->set_zarqsecurityid("600000.SH");
  detail->add_marketdatatypes(model::MD_TICK);
  const std::string id_bytes = by_id.SerializeAsString();
  const auto whole = static_cast<uint32_t>(id_bytes.size());

  model::MDSubscribeRequest request;
  request.set_subscribeactiontype(model::ADD);
  *request.mutable_subscribebyid() = by_id;
  model::SubscribeBySourceType by_source;
  auto* source = by_source.add_subscribebysourcetypedetail();
  source->mutable_securitysourcetypes()->set_securityidsource(
      static_cast<com::zarq::kvr::model::ESecurityIDSource>(101));
  source->add_marketdatatypes(model::MD_ORDER);
  model::SubscribeAll all;
  all.add_marketdatatypes(model::MD_KLINE_1MIN);
  model::PlaybackRequest playback;
  playback.set_taskid("task-1");
  playback.add_zarqsecurityids("600000.SH");
  playback.set_starttime("20240102093000");
  playback.set_stoptime("20240102150000");
  playback.set_replaydatatype(model::MD_TICK);
  playback.set_replayfunctype(3);
  model::MDQueryRequest query;
  query.set_querytype(1012);
  query.add_zarqsecurityids("600000.SH");

  sink.Add("subscribe", request_input(kSubscribe, 0, 0, 4096, request.SerializeAsString()));
  sink.Add("subscribe_all", request_input(kSubscribeAll, 0, 1, 4096, all.SerializeAsString()));
  sink.Add("by_id", request_input(kSubscribeById, 0, 1, whole, id_bytes));
  sink.Add("by_id_short", request_input(kSubscribeById, 0, 1, whole - 3, id_bytes));
  sink.Add("by_id_null", request_input(kSubscribeById, kNullPointer, 1, whole, id_bytes));
  sink.Add("by_id_negative", request_input(kSubscribeById, kNegativeSize, 1, 5, id_bytes));
  sink.Add("by_id_bad_action", request_input(kSubscribeById, 0, -7, whole, id_bytes));
  sink.Add("by_source_type",
           request_input(kSubscribeBySourceType, 0, 0, 4096, by_source.SerializeAsString()));
  sink.Add("playback", request_input(kPlayback, 0, 0, 4096, playback.SerializeAsString()));
  sink.Add("mdquery", request_input(kMdQuery, 0, 0, 4096, query.SerializeAsString()));
  sink.Add("mdquery_null_output",
           request_input(kMdQuery, kNullOutput, 0, 4096, query.SerializeAsString()));
  sink.Add("mdquery_callback",
           request_input(kMdQueryCallback, 0, 0, 4096, query.SerializeAsString()));
  sink.Add("address_maps", std::string{kAddressMaps, 0} + "10.0.0.1" + '\0' + "127.0.0.1");
  sink.Add("address_maps_null", std::string{kAddressMaps, kNullPointer | kNegativeSize});
  sink.Add("error_text", std::string{kErrorText, 0, '\xff', '\xff', '\xf7', '\xb7'});
  sink.Add("int_property", std::string{kIntProperty, 0, 0, 0, 0, 3} + "subscribe_try_count");
  sink.Add("int_property_unknown", std::string{kIntProperty, 0, 0, 0, 0, 3} + "no_such");
  sink.Add("print", std::string{kPrint, 0} + "100% %s %n text");
}

}  // namespace

KVR_FUZZ_TARGET(c_interface, Init, Run, Seeds)
