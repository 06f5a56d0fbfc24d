/*
 * Holds the process's integer properties in a fixed table of names and atomic values filled from
 * kDefaults, with atomic on/off flags mirroring the switch properties. reset_int_property_table
 * first hides the table by publishing a count of zero, rewrites every name and default value, then
 * publishes the count again. find_entry sees only the published entries. set_int_property_value
 * stores one value and recomputes all the flags via refresh_switches; the open_ and close_
 * functions change a flag alone until the next refresh.
 */
#include "process/property_table.h"

#include <atomic>
#include <cstring>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {

namespace {

// kDefaults has 28 entries, well under this bound; slots beyond the published count are never
// scanned.
constexpr int kMaxEntries = 128;
constexpr size_t kNameSize = 1024;  // at most 1023 characters of a name count

struct PropertyEntry {
  char name[kNameSize];
  std::atomic<int> value;
};

struct PropertyDefault {
  const char* name;
  int value;
};

// The built-in defaults, in table order; time-outs in seconds unless the name says otherwise.
const PropertyDefault kDefaults[] = {
    {"connect_wait_time", 30},
    {"send_wait_timeout", 30},
    {"recv_wait_timeout", 30},
    {"recv_n_timeout", 3},
    {"discovery_server_wait_timeout", 30},
    {"heartbeat_sleep_time", 3},
    {"server_heartbeat_timeout", 60},
    {"subscribe_response_message_wait_time", 30},
    {"subscribe_try_count", 10},
    {"mdquery_response_message_wait_time", 30},
    {"playback_response_message_wait_time", 30},
    {"thread_pool_init_size", 5},
    {"thread_pool_max_size", 100},
    {"max_fetch_message_count", 10},
    {"playback_end_status_wait_payload_time", 3},
    {"thread_sleep_time", 100},       // microseconds
    {"traffic_check_gap", 10000},     // milliseconds
    {"nodata_check_gap", 10000},      // milliseconds
    {"heartbeat_trace", 1},
    {"global_trace", 1},
    {"compress_switch", 1},
    {"response_callback", 0},
    {"login_try_count", 5},
    {"login_discovery_try_count", 5},
    {"forbid_destruct", 0},
    {"etime_reconnect", 0},
    {"node_auto", 1},
    {"decompress_thread_cpu_id", -1},
};

PropertyEntry g_table[kMaxEntries];
// Zero until the first reset; while it is zero every lookup fails and gets return
// ERR_UNKNOWN_PROPERTY.
std::atomic<int> g_count{0};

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

// A linear scan of the published entries; names match on their first 1023 characters, and a null
// name finds nothing.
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

void reset_int_property_table() {
  // While the count is zero lookups find nothing, so a reset running beside readers hides every
  // property until the store at its end.
  g_count.store(0, std::memory_order_release);
  int count = 0;
  for (const PropertyDefault& d : kDefaults) {
    PropertyEntry& entry = g_table[count++];
    // Each name is cut to 1023 characters and always terminated by the next line.
    std::strncpy(entry.name, d.name, kNameSize - 1);
    entry.name[kNameSize - 1] = '\0';
    entry.value.store(d.value, std::memory_order_relaxed);
  }
  // Release pairs with find_entry's acquire load, so a reader that sees the count sees the names
  // and values written above.
  g_count.store(count, std::memory_order_release);
}

void refresh_switches() {
  // Before the first reset every lookup fails, so a refresh then turns every flag off.
  g_heartbeat_trace = is_on("heartbeat_trace");
  g_global_trace = is_on("global_trace");
  g_compress = is_on("compress_switch");
  g_response_callback = is_on("response_callback");
  g_forbid_destruct = is_on("forbid_destruct");
  g_etime_reconnect = is_on("etime_reconnect");
  g_node_auto = is_on("node_auto");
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
  // Read before the store, so setting global_trace to 0 while it is on still logs this one line.
  const bool traced = g_global_trace.load();
  PropertyEntry* entry = find_entry(name);
  if (entry == nullptr) return ERR_UNKNOWN_PROPERTY;
  entry->value.store(value, std::memory_order_relaxed);
  if (traced) debug_print("=== property [%s] set to [%d] ===", name, value);
  // Recomputes every flag, overwriting any open_ or close_ change made since the last refresh.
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

}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
