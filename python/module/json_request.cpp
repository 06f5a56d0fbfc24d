/*
 * Decodes request texts with jansson and reads typed members out of the result. JsonRequest owns
 * the decoded root and releases it when destroyed, and trace_request logs the text and any decode
 * error under trace. Each member reader accepts a value only when it has the JSON type asked for,
 * so a missing or mistyped key returns false or null and leaves the output as it was.
 */
#include "module/json_request.h"

#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"

namespace com {
namespace zarq {
namespace kvr {
namespace python {

JsonRequest::JsonRequest(const char* text) : root_(json_loads(text, 0, &error_)) {}

JsonRequest::~JsonRequest() { json_decref(root_); }

void trace_request(const char* name, const char* shown, const JsonRequest& request) {
  if (!gateway::is_trace()) return;
  gateway::debug_print("%s json:%s\r\n", name, shown != nullptr ? shown : "");
  if (!request.decoded()) gateway::error_print("load %s json failed: %s", name, request.error());
}

int32_t low_32_bits(json_int_t value) {
  // Narrowing goes through unsigned types so it stays defined: 4294967297 keeps its low 32 bits
  // and reads as 1, and 4294967295 reads as -1.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

bool string_member(json_t* object, const char* key, std::string* out) {
  json_t* value = json_object_get(object, key);
  if (!json_is_string(value)) return false;
  // A C text: it ends at its first NUL.
  *out = json_string_value(value);
  return true;
}

bool int32_member(json_t* object, const char* key, int32_t* out) {
  json_t* value = json_object_get(object, key);
  if (!json_is_integer(value)) return false;
  *out = low_32_bits(json_integer_value(value));
  return true;
}

bool bool_member(json_t* object, const char* key, bool* out) {
  json_t* value = json_object_get(object, key);
  if (!json_is_boolean(value)) return false;
  *out = json_is_true(value);
  return true;
}

int32_t element_int32(json_t* element, const char* key) {
  int32_t value = kMissingInteger;
  // The returned flag is ignored, because a failed read leaves the preset kMissingInteger in
  // place.
  int32_member(element, key, &value);
  return value;
}

json_t* array_member(json_t* object, const char* key) {
  json_t* value = json_object_get(object, key);
  return json_is_array(value) ? value : nullptr;
}

json_t* object_member(json_t* object, const char* key) {
  json_t* value = json_object_get(object, key);
  return json_is_object(value) ? value : nullptr;
}

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com
