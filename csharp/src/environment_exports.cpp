// Environment, version, text and log exports of the C interface.
#include <cstring>

#include "csharp_handle.h"
#include "export_guard.h"
#include "kvr_gateway/dll_version.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"
#include "kvr_gateway_csharp.h"
#include "process/lifetime/process_state.h"
#include "process/log/console_note.h"
#include "result_buffers.h"

namespace gw = com::zarq::kvr::gateway;
using gw::csharp::guard_export;
using gw::csharp::host_text;

namespace {

constexpr const char* kCsharpVersion = "cs_3.3.0_20251218";

// A text export: its outputs say "no text" until the text is in `buffer`, so one that cannot
// make it (out of memory) leaves nothing from before behind and returns the code.
template <typename Make>
int text_export(const char* export_name, char* buffer, char** text, int* length, Make make) {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  return guard_export(export_name, gw::csharp::kExportFailed,
                      [&] { return gw::csharp::hand_out_text(make(), buffer, text, length); });
}

}  // namespace

extern "C" {

void csharp_init_env(void) {
  guard_export("csharp_init_env", [] {
    const gw::SetUpCall set_up;
    gw::init_env();
    // A forked child's set-up stays the parent's, and a thread of the parent may have held a
    // lock of what follows at the fork.
    if (gw::process_state() == gw::ProcessState::kForkedChild) return;
    gw::console_note("init env ...\n");
    gw::set_dll_version(kCsharpVersion);
    gw::csharp_handle();
  });
}

void csharp_fini_env(void) {
  guard_export("csharp_fini_env", [] {
    const gw::SetUpCall set_up;
    // Once every client has ended, so nothing calls the handler while its registrations go, and
    // before the fini counts as ended, so an init that waited for it finds them gone already
    // and keeps what is registered after it. From inside a callback the fini is refused, and
    // they stay as well.
    gw::try_fini_env([] {
      guard_export("csharp_fini_env", [] {
        gw::console_note("fini env ...\n");
        gw::csharp_handle()->Clear();
        gw::csharp::free_query_buffers();
      });
    });
  });
}

int csharp_get_version(char** text, unsigned int* length) {
  return guard_export("csharp_get_version", gw::csharp::kExportFailed, [&] {
    const char* version = gw::get_dll_version();
    const auto size = static_cast<unsigned int>(std::strlen(version) + 1);
    if (text != nullptr) *text = const_cast<char*>(version);
    if (length != nullptr) *length = size;
    return static_cast<int>(size);
  });
}

int csharp_get_error_code_value(int code, char** text, int* length) {
  return text_export("csharp_get_error_code_value", gw::csharp::error_text_buffer(), text, length,
                     [code] { return gw::get_error_code_value(code); });
}

int csharp_get_task_id(char** text, int* length) {
  return text_export("csharp_get_task_id", gw::csharp::task_id_buffer(), text, length,
                     [] { return gw::get_task_id(""); });
}

int csharp_set_int_property_value(const char* name, int value) {
  return guard_export("csharp_set_int_property_value", gw::csharp::kExportFailed,
                      [&] { return gw::set_int_property_value(host_text(name).c_str(), value); });
}

void csharp_debug_print(const char* text) {
  guard_export("csharp_debug_print", [&] { gw::debug_print("%s", host_text(text).c_str()); });
}

void csharp_warning_print(const char* text) {
  guard_export("csharp_warning_print", [&] { gw::warning_print("%s", host_text(text).c_str()); });
}

void csharp_error_print(const char* text) {
  guard_export("csharp_error_print", [&] { gw::error_print("%s", host_text(text).c_str()); });
}

}  // extern "C"
