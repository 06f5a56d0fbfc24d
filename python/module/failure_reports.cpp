#include "module/failure_reports.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kvr_gateway/log.h"
#include "module/owned_reference.h"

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

// One kind of failure and its repeats not reported yet, with the latest of them. It owns what
// it keeps.
struct Kind {
  std::string method;
  Owned type;
  std::string place;
  Owned last_value;
  Owned last_raise;  // the innermost entry of its traceback, or none
  long long unreported = 0;
  double since = 0;  // the time of the last report
};

// The list is read and changed only between two Python calls: any Python call (a str(), the
// unraisable hook, a reference let go of) may run a signal handler or let another thread take
// the interpreter lock, and either may report a failure here. So nothing refers into the list
// across a Python call: a report takes what it reads out of the list first and owns it.
std::vector<Kind>& kinds() {
  static auto* const all = new std::vector<Kind>();  // used until exit, under the lock
  return *all;
}

// The repeats of one kind taken out of the list for their report, which owns what it reads.
struct Repeats {
  std::string method;
  Owned type;
  Owned value;
  Owned raise;
  long long count = 0;
  double span = 0;
};

// Takes the repeats of `kind` counted since its last report out for a report, or none. No
// Python call.
std::optional<Repeats> take_repeats(Kind& kind, double now) {
  if (kind.unreported == 0) return std::nullopt;
  Repeats repeats;
  repeats.method = kind.method;
  repeats.type = Owned::Share(kind.type.get());
  repeats.value = std::move(kind.last_value);
  repeats.raise = std::move(kind.last_raise);
  repeats.count = kind.unreported;
  repeats.span = now - kind.since;
  kind.unreported = 0;
  kind.since = now;
  return repeats;
}

// Hands the pending exception to sys.unraisablehook (the default prints to standard error);
// `object` may be null.
void write_unraisable(const std::string& where, PyObject* object) {
  _PyErr_WriteUnraisableMsg(where.c_str(), object);
}

// Reports repeats taken out of the list, with the latest of them and only the line that raised
// it; returns the log line.
std::string report_repeats(Repeats repeats) {
  const std::string line = exception_line(repeats.type.get(), repeats.value.get());
  char span[32];
  std::snprintf(span, sizeof span, "%.1f", repeats.span);
  const std::string where = "in " + repeats.method + " (" + std::to_string(repeats.count) +
                            " more of the same in " + span + " s, the last one here)";
  PyErr_Restore(repeats.type.Release(), repeats.value.Release(), repeats.raise.Release());
  write_unraisable(where, nullptr);
  return "Exception ignored " + where + ": " + line;
}

void log_line(const std::string& line) {
  if (!line.empty()) gateway::error_print("%s", line.c_str());
}

// Reports the repeats of every kind of `list`, taken out all at once first.
void report_all_repeats(std::vector<Kind>& list) {
  const double now = now_seconds();
  std::vector<Repeats> due;
  for (Kind& kind : list) {
    if (std::optional<Repeats> repeats = take_repeats(kind, now)) {
      due.push_back(std::move(*repeats));
    }
  }
  for (Repeats& repeats : due) log_line(report_repeats(std::move(repeats)));
}

}  // namespace

std::string report_callback_failure(const char* method, PyObject* notify,
                                    const std::string& failure) {
  PyObject* fetched_type = nullptr;
  PyObject* fetched_value = nullptr;
  PyObject* fetched_traceback = nullptr;
  PyErr_Fetch(&fetched_type, &fetched_value, &fetched_traceback);
  PyErr_NormalizeException(&fetched_type, &fetched_value, &fetched_traceback);
  Owned type(fetched_type);
  Owned value(fetched_value);
  Owned traceback(fetched_traceback);
  if (traceback.get() != nullptr) PyException_SetTraceback(value.get(), traceback.get());
  Owned raise = Owned::Share(innermost(traceback.get()));
  const std::string place = raising_place(raise.get());
  const double now = now_seconds();

  // From here to the report no Python call: what the list gives up goes to these locals, let
  // go of once the report is written.
  std::optional<Repeats> due;
  Kind gone;
  std::vector<Kind>& all = kinds();
  const auto same = std::find_if(all.begin(), all.end(), [&](const Kind& kind) {
    return kind.type.get() == type.get() && kind.method == method && kind.place == place;
  });
  if (same != all.end()) {
    ++same->unreported;
    std::swap(same->last_value, value);
    std::swap(same->last_raise, raise);
    if (now - same->since >= kRepeatReportSeconds) due = take_repeats(*same, now);
    return due ? failure + ": " + report_repeats(std::move(*due)) : std::string();
  }

  if (all.size() == kKinds) {
    due = take_repeats(all.front(), now);
    gone = std::move(all.front());
    all.erase(all.begin());
  }
  Kind& kind = all.emplace_back();
  kind.method = method;
  kind.type = Owned::Share(type.get());
  kind.place = place;
  kind.since = now;

  if (due) log_line(report_repeats(std::move(*due)));
  const std::string text = failure + ": " + exception_line(type.get(), value.get());
  PyErr_Restore(type.Release(), value.Release(), traceback.Release());
  write_unraisable("in " + std::string(method), notify);
  return text;
}

void flush_failure_reports() { report_all_repeats(kinds()); }

void end_failure_reports() {
  // The kinds leave the list before their repeats are reported: a failure that the reports'
  // Python calls file meanwhile (the exception waiting for the main thread, which they may
  // raise) starts the list anew, and is reported and let go of the same way.
  while (!kinds().empty()) {
    std::vector<Kind> ended;
    ended.swap(kinds());
    report_all_repeats(ended);
  }
}

}  // namespace com::zarq::kvr::python
