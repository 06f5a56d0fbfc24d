#ifndef KVR_CSHARP_EXPORT_GUARD_H
#define KVR_CSHARP_EXPORT_GUARD_H

#include <exception>
#include <string>

#include "kvr_gateway/error_code.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {
namespace csharp {

// What every export returns when its body threw: an exception must never reach the host (a
// .NET host would be ended), and in practice only a failed allocation throws here.
constexpr int kExportFailed = ERR_OUT_OF_MEMORY;

// Logs an exception caught at an export; never throws itself.
void report_exception(const char* export_name, const char* what) noexcept;

// Runs an export's body, turning any exception into a log line and `failed`.
template <typename Result, typename Body>
Result guard_export(const char* export_name, Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    report_exception(export_name, e.what());
  } catch (...) {
    report_exception(export_name, "unknown exception");
  }
  return failed;
}

// The same for exports without a result.
template <typename Body>
void guard_export(const char* export_name, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    report_exception(export_name, e.what());
  } catch (...) {
    report_exception(export_name, "unknown exception");
  }
}

// A host's text: a null pointer is the empty text.
inline std::string host_text(const char* text) { return text == nullptr ? std::string() : text; }

// Parses a host's (bytes, size) as `message`. A negative size, or a null pointer with a positive
// size, fails like bytes that do not parse (protobuf would abort the process on a negative size).
template <typename Message>
bool parse_host_bytes(const char* bytes, int size, Message* message) {
  if (size < 0 || (bytes == nullptr && size > 0)) return false;
  return message->ParseFromArray(size == 0 ? "" : bytes, size);
}

}  // namespace csharp
}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com

#endif
