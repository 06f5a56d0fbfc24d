#ifndef KVR_PYTHON_MODULE_REQUEST_ELEMENTS_H
#define KVR_PYTHON_MODULE_REQUEST_ELEMENTS_H

#include <jansson.h>

#include <cstdint>
#include <string>

#include "module/json_request.h"

namespace com {
namespace zarq {
namespace kvr {
namespace python {

// The array elements the request texts share. Each reader logs, under trace, every value it
// finds; a missing integer reads as kMissingInteger.

// A MarketdataTypes element: "ESecurityIDSource", "ESecurityType" and, when asked for,
// "EMarketDataType".
struct SourceTypeElement {
  int32_t source = kMissingInteger;
  int32_t type = kMissingInteger;
  int32_t data_type = kMissingInteger;

  bool has_source_type() const { return source != kMissingInteger && type != kMissingInteger; }
  bool usable_with_data_type() const { return has_source_type() && data_type != kMissingInteger; }
};
SourceTypeElement read_source_type(json_t* element, bool with_data_type, bool trace);

// A ZARQSecurityIDs element of a subscribe or playback text: "ZARQSecurityID" and
// "EMarketDataType".
struct SecurityElement {
  std::string id;
  int32_t data_type = kMissingInteger;

  bool usable() const { return !id.empty() && data_type != kMissingInteger; }
};
SecurityElement read_security(json_t* element, bool trace);

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
