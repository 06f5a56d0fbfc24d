#include "module/callback_failure.h"

#include <Python.h>

#include <atomic>

#include "module/native_call.h"

namespace com::zarq::kvr::python {

namespace {

// An exception taken from the interpreter: its type, value and traceback.
struct Fetched {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;

  static Fetched Take() {
    Fetched e;
    PyErr_Fetch(&e.type, &e.value, &e.traceback);
    PyErr_NormalizeException(&e.type, &e.value, &e.traceback);
    return e;
  }
  void Restore() {
    PyErr_Restore(type, value, traceback);
    type = value = traceback = nullptr;
  }
  void Drop() {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    type = value = traceback = nullptr;
  }
  explicit operator bool() const { return type != nullptr; }
};

// Only the first is kept: it is the one that ends the call.
thread_local Fetched kept_exit;

// One at a time goes to the main thread; those that come meanwhile add nothing to it.
std::atomic<bool> exit_on_its_way{false};

int raise_in_main_thread(void* exception) {
  auto* fetched = static_cast<Fetched*>(exception);
  fetched->Restore();
  delete fetched;
  exit_on_its_way.store(false);
  return -1;
}

// The UTF-8 bytes of a str; a text that is not one gives the empty text.
std::string utf8(PyObject* text) {
  PyObject* bytes =
      text != nullptr ? PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace") : nullptr;
  std::string out = bytes != nullptr ? PyBytes_AsString(bytes) : "";
  Py_XDECREF(bytes);
  return out;
}

// The exception as Python prints it: the traceback, then its type and message.
std::string formatted(const Fetched& e) {
  std::string out;
  PyObject* module = PyImport_ImportModule("traceback");
  PyObject* lines = module != nullptr ? PyObject_CallMethod(module, "format_exception", "OOO",
                                                            e.type, e.value ? e.value : Py_None,
                                                            e.traceback ? e.traceback : Py_None)
                                      : nullptr;
  PyObject* empty = PyUnicode_FromString("");
  PyObject* joined = lines != nullptr && empty != nullptr ? PyUnicode_Join(empty, lines) : nullptr;
  if (joined != nullptr) {
    out = utf8(joined);
  } else {
    // The formatting failed too: the type's name and the message are still worth a line.
    PyErr_Clear();
    PyObject* name = PyObject_GetAttrString(e.type, "__name__");
    PyObject* message = e.value != nullptr ? PyObject_Str(e.value) : nullptr;
    out = utf8(name) + ": " + utf8(message);
    Py_XDECREF(name);
    Py_XDECREF(message);
  }
  PyErr_Clear();
  Py_XDECREF(joined);
  Py_XDECREF(empty);
  Py_XDECREF(lines);
  Py_XDECREF(module);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

std::string settle_callback_failure(const std::string& failure) {
  if (!PyErr_Occurred()) return failure;
  const bool ends_program =
      PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) || PyErr_ExceptionMatches(PyExc_SystemExit);
  Fetched e = Fetched::Take();
  if (ends_program && NativeCall::OnThisThread()) {
    if (kept_exit) {
      e.Drop();
    } else {
      kept_exit = e;
    }
    return std::string();
  }
  if (ends_program) {
    if (exit_on_its_way.exchange(true)) {
      e.Drop();
      return std::string();
    }
    auto* pending = new Fetched(e);
    if (Py_AddPendingCall(raise_in_main_thread, pending) == 0) return std::string();
    delete pending;  // the queue is full: logged as any other
    exit_on_its_way.store(false);
  }
  std::string text = failure + "\n" + formatted(e);
  e.Drop();
  return text;
}

bool raise_kept_exit() {
  if (!kept_exit) return false;
  kept_exit.Restore();
  return true;
}

}  // namespace com::zarq::kvr::python
