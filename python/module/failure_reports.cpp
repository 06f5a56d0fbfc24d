#include "module/failure_reports.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kvr_gateway/log.h"

namespace com::zarq::kvr::python {

namespace {

// Kinds of failure remembered at once; the least recent goes first (its count reported).
constexpr size_t kKinds = 16;

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The UTF-8 bytes of a str; empty for anything else.
std::string utf8(PyObject* text) {
  const char* bytes = text != nullptr ? PyUnicode_AsUTF8(text) : nullptr;
  if (bytes == nullptr) PyErr_Clear();
  return bytes != nullptr ? bytes : "";
}

// An attribute of `object`, a new reference or null (no exception left pending).
PyObject* attribute(PyObject* object, const char* name) {
  PyObject* value = object != nullptr ? PyObject_GetAttrString(object, name) : nullptr;
  if (value == nullptr) PyErr_Clear();
  return value;
}

// The last entry of a traceback: the frame that raised. Borrowed; null for no traceback.
PyObject* innermost(PyObject* traceback) {
  PyObject* entry = traceback != Py_None ? traceback : nullptr;
  while (entry != nullptr) {
    PyObject* next = attribute(entry, "tb_next");
    const bool last = next == nullptr || next == Py_None;
    Py_XDECREF(next);  // the chain holds it
    if (last) break;
    entry = next;
  }
  return entry;
}

// "file:line" of the raise, empty when unknown.
std::string raising_place(PyObject* entry) {
  PyObject* line = attribute(entry, "tb_lineno");
  PyObject* frame = attribute(entry, "tb_frame");
  PyObject* code = attribute(frame, "f_code");
  PyObject* file = attribute(code, "co_filename");
  std::string place;
  if (line != nullptr && PyLong_Check(line)) {
    place = utf8(file) + ":" + std::to_string(PyLong_AsLong(line));
  }
  Py_XDECREF(file);
  Py_XDECREF(code);
  Py_XDECREF(frame);
  Py_XDECREF(line);
  return place;
}

// "Type: message" of an exception value, as the last line of a traceback gives it.
std::string exception_line(PyObject* type, PyObject* value) {
  PyObject* name = attribute(type, "__name__");
  PyObject* message = value != nullptr ? PyObject_Str(value) : nullptr;
  if (message == nullptr) PyErr_Clear();
  std::string line = utf8(name);
  const std::string text = utf8(message);
  if (!text.empty()) line += ": " + text;
  Py_XDECREF(message);
  Py_XDECREF(name);
  return line;
}

// One kind of failure and its repeats not reported yet, with the latest of them.
struct Kind {
  std::string method;
  PyObject* type = nullptr;  // owned, as are the two below
  std::string place;
  PyObject* last_value = nullptr;
  PyObject* last_raise = nullptr;  // the innermost entry of its traceback, or null
  long long unreported = 0;
  double since = 0;  // the time of the last report

  void Keep(PyObject* value, PyObject* raise) {
    Py_XINCREF(value);
    Py_XINCREF(raise);
    Drop();
    last_value = value;
    last_raise = raise;
  }
  void Drop() {
    Py_CLEAR(last_value);
    Py_CLEAR(last_raise);
  }
};

std::vector<Kind>& kinds() {
  static auto* const all = new std::vector<Kind>();  // used until exit, under the lock
  return *all;
}

// Hands the pending exception to sys.unraisablehook (the default prints to standard error);
// `object` may be null.
void write_unraisable(const std::string& where, PyObject* object) {
  _PyErr_WriteUnraisableMsg(where.c_str(), object);
}

// Reports the repeats of `kind` counted since its last report, with the latest of them and
// only the line that raised it; returns the log line, empty when there were none.
std::string report_repeats(Kind& kind, double now) {
  if (kind.unreported == 0) return std::string();
  const long long count = kind.unreported;
  const std::string line = exception_line(kind.type, kind.last_value);
  char span[32];
  std::snprintf(span, sizeof span, "%.1f", now - kind.since);
  const std::string where = "in " + kind.method + " (" + std::to_string(count) +
                            " more of the same in " + span + " s, the last one here)";
  Py_INCREF(kind.type);
  PyErr_Restore(kind.type, kind.last_value, kind.last_raise);
  kind.last_value = kind.last_raise = nullptr;  // given to the exception
  write_unraisable(where, nullptr);
  kind.unreported = 0;
  kind.since = now;
  return "Exception ignored " + where + ": " + line;
}

void log_line(const std::string& line) {
  if (!line.empty()) gateway::error_print("%s", line.c_str());
}

void forget(size_t index) {
  std::vector<Kind>& all = kinds();
  all[index].Drop();
  Py_CLEAR(all[index].type);
  all.erase(all.begin() + static_cast<long>(index));
}

}  // namespace

std::string report_callback_failure(const char* method, PyObject* notify,
                                    const std::string& failure) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr) PyException_SetTraceback(value, traceback);
  PyObject* raise = innermost(traceback);
  const std::string place = raising_place(raise);
  const double now = now_seconds();

  std::vector<Kind>& all = kinds();
  for (size_t i = 0; i < all.size(); ++i) {
    Kind& kind = all[i];
    if (kind.type != type || kind.method != method || kind.place != place) continue;
    ++kind.unreported;
    kind.Keep(value, raise);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    if (now - kind.since < kRepeatReportSeconds) return std::string();
    return failure + ": " + report_repeats(kind, now);
  }

  if (all.size() == kKinds) {
    log_line(report_repeats(all.front(), now));
    forget(0);
  }
  Kind kind;
  kind.method = method;
  kind.type = type;
  Py_INCREF(type);
  kind.place = place;
  kind.since = now;
  all.push_back(kind);

  const std::string text = failure + ": " + exception_line(type, value);
  PyErr_Restore(type, value, traceback);
  write_unraisable("in " + std::string(method), notify);
  return text;
}

void flush_failure_reports() {
  const double now = now_seconds();
  for (Kind& kind : kinds()) log_line(report_repeats(kind, now));
}

void end_failure_reports() {
  flush_failure_reports();
  while (!kinds().empty()) forget(kinds().size() - 1);
}

}  // namespace com::zarq::kvr::python
