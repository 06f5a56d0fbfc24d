#ifndef KVR_PYTHON_JSON_PB_TO_JSON_H
#define KVR_PYTHON_JSON_PB_TO_JSON_H

#include <google/protobuf/message.h>
#include <jansson.h>

#include <cstddef>
#include <exception>
#include <string>

namespace com {
namespace zarq {
namespace kvr {
namespace python {

// A field element that has no JSON value: "<field key>: <message>".
class j2pb_error : public std::exception {
 public:
  j2pb_error(const std::string& key, const char* message);
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// The JSON text of any message: fields that are set, in field-number order, keyed by their
// declared names, written by jansson with flags 0. Never throws; an empty text means the
// conversion failed (a converted message is at least "{}"). The second form writes into `out`,
// keeping its capacity, so a caller converting many messages reuses one buffer.
std::string pb_to_json_text(const google::protobuf::Message& message);
bool pb_to_json_text(const google::protobuf::Message& message, std::string* out);

// The object of a message (a new reference), or null when it has no descriptor or reflection.
// Throws j2pb_error when a field element has no JSON value.
json_t* pb_message_to_json(const google::protobuf::Message& message);

// The value of one element of a field (of a repeated field the one at `index`); a new
// reference. Throws j2pb_error when the element has no JSON value.
json_t* pb_field_to_json(const google::protobuf::Message& message,
                         const google::protobuf::FieldDescriptor* field, int index);

// RFC 4648 base64 with the standard alphabet and '=' padding, no line breaks.
std::string encode_base64(const std::string& bytes);

// jansson's dump callback: appends the chunk to the std::string that `out` points to.
int append_json_chunk(const char* chunk, size_t size, void* out);

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
