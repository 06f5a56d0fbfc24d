#ifndef KVR_TESTS_JSON_FORM_MESSAGE_FILL_H
#define KVR_TESTS_JSON_FORM_MESSAGE_FILL_H

// Messages of any type filled through reflection with values at the edges of what the JSON form
// must write: the table tests fill them from fixed random seeds, the fuzz target from its input.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvr_test::json_fill {

// The files of the system's schemas (the gateway's and the query service's) and of the tests'
// json_form_test.proto and json_form_test3.proto, as the process's generated pool holds them, by
// name.
std::vector<const google::protobuf::FileDescriptor*> schema_files();

// Every message type of those files, nested types and map entries included, by full name.
std::vector<const google::protobuf::Descriptor*> schema_message_types();

// Where the filler takes each decision from.
class Choices {
 public:
  virtual ~Choices() = default;
  // A number below `limit` (at least 1).
  virtual size_t Pick(size_t limit) = 0;
  // No choice left: the fields not filled yet stay out, so an input bounds its message.
  virtual bool Done() const { return false; }
};

struct FillOptions {
  // Every field present (a repeated one with 1 to 4 elements), else a singular field present
  // when Pick(4) gives other than 0 (a sub-message when it gives 3) and a repeated one with
  // Pick(5) elements. Choices that always give 0 leave a message empty.
  bool every_field = false;
  // Sub-messages below this depth are left out or present and empty.
  int max_depth = 3;
};

// Sets the fields of `message` (and of the registered extensions of its type): numbers from a
// table of edges (zeros of both signs, extremes, denormals, NaN, infinities, values needing all
// 17 digits) or raw bits, strings from pieces (escapes, control characters, NUL, Chinese,
// characters outside the BMP, bytes that are not UTF-8) or raw bytes, bytes of any value.
void fill(google::protobuf::Message* message, Choices& choices, const FillOptions& options);

}  // namespace kvr_test::json_fill

#endif
