#ifndef KVR_PYTHON_MODULE_JSON_REQUEST_H
#define KVR_PYTHON_MODULE_JSON_REQUEST_H

#include <jansson.h>

#include <cstdint>
#include <string>

namespace com {
namespace zarq {
namespace kvr {
namespace python {

// A request text decoded by jansson's default rules (one object or array; an integer beyond
// 64 bits fails the whole text). Keys are read only from an object, and a member counts only
// with the JSON type asked for.
class JsonRequest {
 public:
  // Read up to the NUL; a null text does not decode.
  explicit JsonRequest(const char* text);
  ~JsonRequest();
  JsonRequest(const JsonRequest&) = delete;
  JsonRequest& operator=(const JsonRequest&) = delete;

  bool decoded() const { return root_ != nullptr; }
  // The decoder's error text when the text did not decode.
  const char* error() const { return error_.text; }
  json_t* root() const { return root_; }
  // The root when it is an object, else null.
  json_t* object() const { return json_is_object(root_) ? root_ : nullptr; }

 private:
  json_t* root_;
  json_error_t error_;
};

// Under trace: "<name> json:<shown>\r\n" at DEBUG level, and "load <name> json failed:
// <decoder's error>" at ERROR level when the text did not decode.
void trace_request(const char* name, const char* shown, const JsonRequest& request);

// The member of `object` when it has the type asked for; false (or null) otherwise, also for a
// null object. Integers are taken as their low 32 bits, signed.
bool string_member(json_t* object, const char* key, std::string* out);
bool int32_member(json_t* object, const char* key, int32_t* out);
bool bool_member(json_t* object, const char* key, bool* out);
json_t* array_member(json_t* object, const char* key);
json_t* object_member(json_t* object, const char* key);

// The low 32 bits of a JSON integer, signed.
int32_t low_32_bits(json_int_t value);

// Inside array elements -999 marks an integer as missing: an absent key, one of another type,
// and one holding -999 all read as -999.
constexpr int32_t kMissingInteger = -999;
int32_t element_int32(json_t* element, const char* key);

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
