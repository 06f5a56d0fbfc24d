/*
 * Keeps the process's integer properties in a fixed table of name and atomic value pairs seeded
 * from kDefaults. It mirrors the on/off properties in atomic flags that are read without a lookup.
 * The names are written once during static initialization; reset_int_property_table stores the
 * default values and then publishes the count, which find_entry reads with acquire ordering before
 * it scans. set_int_property_value stores one value and calls refresh_switches, so every flag is
 * recomputed from the table after each set.
 */
#include "process/properties/property_table.h"

#include <atomic>
#include <cstring>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "process/properties/property_names.h"

namespace com::zarq::kvr::gateway {

namespace {

// kDefaults has 28 entries, well under this bound; slots beyond the published count are never
// scanned.
constexpr int kMaxEntries = 128;
constexpr size_t kNameSize = 1024;  // at most 1023 characters of a name count

struct PropertyEntry {
  char name[kNameSize];
  // Atomic so one thread may read a setting while another stores it; every access is relaxed,
  // ordering nothing but this value.
  std::atomic<int> value;
};

struct PropertyDefault {
  const char* name;
  int value;
};

// The built-in defaults, in table order; time-outs in seconds unless the name says otherwise.
const PropertyDefault kDefaults[] = {
    {property::kConnectWaitTime, 30},
    {property::kSendWaitTimeout, 30},
    {property::kRecvWaitTimeout, 30},
    {property::kRecvNTimeout, 3},
    {property::kDiscoveryServerWaitTimeout, 30},
    {property::kHeartbeatSleepTime, 3},
    {property::kServerHeartbeatTimeout, 60},
    {property::kSubscribeResponseMessageWaitTime, 30},
    {property::kSubscribeTryCount, 10},
    {property::kMdqueryResponseMessageWaitTime, 30},
    {property::kPlaybackResponseMessageWaitTime, 30},
    {property::kThreadPoolInitSize, 5},
    {property::kThreadPoolMaxSize, 100},
    {property::kMaxFetchMessageCount, 10},
    {property::kPlaybackEndStatusWaitPayloadTime, 3},
    {property::kThreadSleepTime, 100},    // microseconds
    {property::kTrafficCheckGap, 10000},  // milliseconds
    {property::kNodataCheckGap, 10000},   // milliseconds
    {property::kHeartbeatTrace, 1},
    {property::kGlobalTrace, 1},
    {property::kCompressSwitch, 1},
    {property::kResponseCallback, 0},
    {property::kLoginTryCount, 5},
    {property::kLoginDiscoveryTryCount, 5},
    {property::kForbidDestruct, 0},
    {property::kEtimeReconnect, 0},
    {property::kNodeAuto, 1},
    {property::kDecompressThreadCpuId, -1},
};

// The names are written once, at load; init_env writes the values. So a thread reading a
// setting while a second init_env runs sees the old value or the default, never a name being
// written, nor an empty table.
PropertyEntry g_table[kMaxEntries];
// Zero until the first reset_int_property_table; while it is zero find_entry finds nothing and
// every get returns ERR_UNKNOWN_PROPERTY.
std::atomic<int> g_count{0};

// Runs during this file's static initialization; each name is cut to 1023 characters and ends in a
// terminator.
[[maybe_unused]] const bool g_names_written = [] {
  int i = 0;
  for (const PropertyDefault& d : kDefaults) {
    std::strncpy(g_table[i].name, d.name, kNameSize - 1);
    g_table[i++].name[kNameSize - 1] = '\0';
  }
  return true;
}();

// Switch flags, with their values before init_env first runs.
std::atomic<bool> g_heartbeat_trace{true};
std::atomic<bool> g_global_trace{true};
std::atomic<bool> g_compress{true};
// Starts true though its table default is 0: the first refresh_switches after a reset turns it
// off.
std::atomic<bool> g_response_callback{true};
std::atomic<bool> g_forbid_destruct{false};
std::atomic<bool> g_etime_reconnect{false};
std::atomic<bool> g_node_auto{true};

// A linear scan of the published entries; names match on their first 1023 characters, so two names
// alike that far find the same entry. A null name finds nothing.
PropertyEntry* find_entry(const char* name) {
  if (name == nullptr) return nullptr;
  const int count = g_count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    if (std::strncmp(g_table[i].name, name, kNameSize - 1) == 0) return &g_table[i];
  }
  return nullptr;
}

// Only exactly 1 is on; any other value, an unknown name's result included, is off.
bool is_on(const char* name) { return get_int_property_value(name) == 1; }

}  // namespace

// The values are stored before the count is published with release, so a reader that sees the
// count also sees them; the names stay as static initialization wrote them.
void reset_int_property_table() {
  int count = 0;
  for (const PropertyDefault& d : kDefaults) {
    g_table[count++].value.store(d.value, std::memory_order_relaxed);
  }
  g_count.store(count, std::memory_order_release);
}

// Before the first reset every lookup fails, so a refresh then turns every flag off.
void refresh_switches() {
  g_heartbeat_trace = is_on(property::kHeartbeatTrace);
  g_global_trace = is_on(property::kGlobalTrace);
  g_compress = is_on(property::kCompressSwitch);
  g_response_callback = is_on(property::kResponseCallback);
  g_forbid_destruct = is_on(property::kForbidDestruct);
  g_etime_reconnect = is_on(property::kEtimeReconnect);
  g_node_auto = is_on(property::kNodeAuto);
}

void dump_int_property_table() {
  static const char kRule[] = "========================================================";
  debug_print("%s", kRule);
  const int count = g_count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    debug_print("=== property[%s] = [%d]", g_table[i].name, g_table[i].value.load());
  }
  debug_print("%s", kRule);
}

int get_int_property_value(const char* name) {
  const PropertyEntry* entry = find_entry(name);
  return entry == nullptr ? ERR_UNKNOWN_PROPERTY : entry->value.load(std::memory_order_relaxed);
}

int set_int_property_value(const char* name, int value) {
  // The trace flag is read before the store, so setting global_trace to 0 while it is on still
  // logs this one line.
  const bool traced = g_global_trace.load();
  PropertyEntry* entry = find_entry(name);
  if (entry == nullptr) return ERR_UNKNOWN_PROPERTY;
  entry->value.store(value, std::memory_order_relaxed);
  if (traced) debug_print("=== property [%s] set to [%d] ===", name, value);
  // Recomputes every flag, so a flag changed by an open_ or close_ call since the last refresh is
  // written back from the table.
  refresh_switches();
  return KVR_SUCCESS;
}

// These pairs change a flag only, never its table entry; the table value takes over again at the
// next refresh_switches.
void open_trace() { g_global_trace = true; }
void close_trace() { g_global_trace = false; }
bool is_trace() { return g_global_trace; }
void open_heartbeat_trace() { g_heartbeat_trace = true; }
void close_heartbeat_trace() { g_heartbeat_trace = false; }
bool is_heartbeat_trace() { return g_heartbeat_trace; }
void open_compress() { g_compress = true; }
void close_compress() { g_compress = false; }
bool is_compress() { return g_compress; }
void open_response_callback() { g_response_callback = true; }
void close_response_callback() { g_response_callback = false; }
bool is_response_callback() { return g_response_callback; }
// These two flags have no setter of their own; they follow the table alone.
bool is_forbid_destruct() { return g_forbid_destruct; }
bool is_etime_reconnect() { return g_etime_reconnect; }
void open_node_auto() { g_node_auto = true; }
void close_node_auto() { g_node_auto = false; }
bool is_node_auto() { return g_node_auto; }

}  // namespace com::zarq::kvr::gateway
