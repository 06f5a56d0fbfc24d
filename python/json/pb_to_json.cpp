#include "json/pb_to_json.h"

#include <climits>
#include <cstdint>

#include "json/json_text_writer.h"
#include "json/text_sink.h"

namespace com::zarq::kvr::python {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::Message;

// Above this a thread's serialized form is let go after use, so one huge message does not pin
// its size.
constexpr size_t kKeptWireCapacity = 64 << 10;

// Writes `message` through its serialized form, which each thread makes in a buffer it reuses.
bool write_serialized(const Message& message, const JsonLayout& layout, JsonTextWriter& writer) {
  thread_local std::string wire;
  const size_t size = message.ByteSizeLong();
  if (size > static_cast<size_t>(INT_MAX)) return writer.WriteMessage(message, layout);
  if (wire.size() < size) wire.resize(size);
  message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(&wire[0]));
  const bool written = writer.WriteSerialized(wire.data(), wire.data() + size, layout);
  if (wire.size() > kKeptWireCapacity) std::string().swap(wire);
  return written;
}

bool write_json_text(const Message& message, std::string* out) {
  const Descriptor* descriptor = message.GetDescriptor();
  if (descriptor == nullptr) return false;
  TextSink sink(out);
  JsonTextWriter writer(&sink);
  const JsonLayout& layout = writer.LayoutOf(descriptor);
  if (!(layout.by_wire ? write_serialized(message, layout, writer)
                       : writer.WriteMessage(message, layout))) {
    return false;
  }
  sink.Finish();
  return true;
}

}  // namespace

bool pb_to_json_text(const Message& message, std::string* out) {
  try {
    if (write_json_text(message, out)) return true;
  } catch (...) {
    // Out of memory gives up the message like a field without value.
  }
  out->clear();
  return false;
}

std::string pb_to_json_text(const Message& message) {
  std::string text;
  pb_to_json_text(message, &text);
  return text;
}

int append_json_chunk(const char* chunk, size_t size, void* out) {
  static_cast<std::string*>(out)->append(chunk, size);
  return 0;
}

}  // namespace com::zarq::kvr::python
