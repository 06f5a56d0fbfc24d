#ifndef KVR_PROCESS_PROPERTIES_PROPERTY_UNITS_H
#define KVR_PROCESS_PROPERTIES_PROPERTY_UNITS_H

namespace com::zarq::kvr::gateway {

// The gap of a traffic or no-data report when its property is below 1.
constexpr int kDefaultCheckGapMs = 10000;

// A time-out property in seconds; a negative value (or a table not set up) counts as 0.
unsigned property_seconds(const char* name);

// A report gap property in milliseconds; below 1 it is kDefaultCheckGapMs.
int property_gap_ms(const char* name);

// traffic_check_gap as property_gap_ms reads it.
int traffic_gap_ms();

}  // namespace com::zarq::kvr::gateway

#endif
