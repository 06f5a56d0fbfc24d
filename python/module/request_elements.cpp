/*
 * Reads the array elements the request texts share one member at a time. A value is logged only
 * when it is found and trace is on.
 */
#include "module/request_elements.h"

#include "kvr_gateway/log.h"

namespace com {
namespace zarq {
namespace kvr {
namespace python {

namespace {

// Starts at kMissingInteger, the value the header gives a missing integer. `line` is a printf
// format that is filled with the value only when the member is found under trace.
int32_t read_logged(json_t* element, const char* key, const char* line, bool trace) {
  int32_t value = kMissingInteger;
  if (int32_member(element, key, &value) && trace) gateway::debug_print(line, value);
  return value;
}

}  // namespace

SourceTypeElement read_source_type(json_t* element, bool with_data_type, bool trace) {
  SourceTypeElement e;
  e.source = read_logged(element, "ESecurityIDSource", "ESecurityIDSource: %d \r\n", trace);
  e.type = read_logged(element, "ESecurityType", "ESecurityType: %d \r\n", trace);
  if (with_data_type) {
    e.data_type = read_logged(element, "EMarketDataType", "EMarketDataType: %d \r\n", trace);
  }
  return e;
}

SecurityElement read_security(json_t* element, bool trace) {
  SecurityElement e;
  if (string_member(element, "ZARQSecurityID", &e.id) && trace) {
    gateway::debug_print("ZARQSecurityID: %s \r\n", e.id.c_str());
  }
  e.data_type = read_logged(element, "EMarketDataType", "EMarketDataType: %d \r\n", trace);
  return e;
}

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com
