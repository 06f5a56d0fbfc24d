/*
 * Reads integer properties as unsigned seconds and millisecond gaps, turning values below 1 into 0
 * or kDefaultCheckGapMs.
 */
#include "process/properties/property_units.h"

#include "kvr_gateway/settings.h"
#include "process/properties/property_names.h"

namespace com::zarq::kvr::gateway {

unsigned property_seconds(const char* name) {
  const int value = get_int_property_value(name);
  // Example: -1 gives 0, 30 gives 30.
  return value > 0 ? static_cast<unsigned>(value) : 0;
}

int property_gap_ms(const char* name) {
  const int gap = get_int_property_value(name);
  // Example: 0 gives 10000, 500 gives 500.
  return gap < 1 ? kDefaultCheckGapMs : gap;
}

int traffic_gap_ms() { return property_gap_ms(property::kTrafficCheckGap); }

}  // namespace com::zarq::kvr::gateway
