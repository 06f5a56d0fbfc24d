#include "export_guard.h"

#include "kvr_gateway/log.h"

namespace com {
namespace zarq {
namespace kvr {
namespace gateway {
namespace csharp {

void report_exception(const char* export_name, const char* what) noexcept {
  try {
    error_print("%s: stopped by an exception: %s", export_name, what);
  } catch (...) {
    // The log itself failed (a host's sink threw): nothing more can be said.
  }
}

}  // namespace csharp
}  // namespace gateway
}  // namespace kvr
}  // namespace zarq
}  // namespace com
