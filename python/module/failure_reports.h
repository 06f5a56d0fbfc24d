#ifndef KVR_PYTHON_MODULE_FAILURE_REPORTS_H
#define KVR_PYTHON_MODULE_FAILURE_REPORTS_H

#include <Python.h>

#include <string>

namespace com::zarq::kvr::python {

// Reports the exception pending on this thread, raised by `method` (e.g. "Notify.OnMarketData")
// of `notify`, as Python reports an exception that no caller can receive: through
// sys.unraisablehook (standard error by default), whatever the library's log switches say, and
// clears it. A method that fails for every record must not bury everything else: a failure
// repeating one seen before (the same method, exception type and raising line) is counted, and
// the count is reported, with the latest exception but without its traceback, at most once
// every kRepeatReportSeconds, and by flush_failure_reports. Returns the line for the library's
// log: empty for a counted repeat. The interpreter lock is held.
std::string report_callback_failure(const char* method, PyObject* notify,
                                    const std::string& failure);

// Reports every count not yet reported (python_logout). The interpreter lock is held.
void flush_failure_reports();
// The same, then forgets the failures seen: after python_fini_env (and at interpreter exit) a
// failure is shown whole again.
void end_failure_reports();

constexpr double kRepeatReportSeconds = 5.0;

}  // namespace com::zarq::kvr::python

#endif
