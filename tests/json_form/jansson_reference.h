#ifndef KVR_TESTS_JSON_FORM_JANSSON_REFERENCE_H
#define KVR_TESTS_JSON_FORM_JANSSON_REFERENCE_H

// The JSON form as the library first wrote it: a jansson tree of the message, written by
// jansson's dump with flags 0. The tests, the fuzz target and the benchmark hold the library's
// writer to its text, byte for byte, and to its failures.
#include <google/protobuf/message.h>
#include <jansson.h>

#include <exception>
#include <string>

namespace kvr_test::reference {

// A field element that has no JSON value: "<field key>: <message>".
class j2pb_error : public std::exception {
 public:
  j2pb_error(const std::string& key, const char* message);
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// The text jansson writes for the message's tree, in `out` (cleared first); false, with `out`
// empty, when the message has no tree or the tree could not be written.
bool jansson_json_text(const google::protobuf::Message& message, std::string* out);

// The object of a message (a new reference), or null when it has no descriptor or reflection.
// Throws j2pb_error when a field element has no JSON value.
json_t* pb_message_to_json(const google::protobuf::Message& message);

// The value of one element of a field (of a repeated field the one at `index`); a new
// reference. Throws j2pb_error when the element has no JSON value.
json_t* pb_field_to_json(const google::protobuf::Message& message,
                         const google::protobuf::FieldDescriptor* field, int index);

}  // namespace kvr_test::reference

#endif
