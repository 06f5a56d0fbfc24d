#include "json/pb_to_json.h"

#include "json/json_text_writer.h"
#include "json/text_sink.h"

namespace com::zarq::kvr::python {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::Message;

bool write_json_text(const Message& message, std::string* out) {
  const Descriptor* descriptor = message.GetDescriptor();
  if (descriptor == nullptr) return false;
  TextSink sink(out);
  JsonTextWriter writer(&sink);
  if (!writer.WriteMessage(message, writer.LayoutOf(descriptor))) return false;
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
