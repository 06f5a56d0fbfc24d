#ifndef KVR_PYTHON_MODULE_OWNED_REFERENCE_H
#define KVR_PYTHON_MODULE_OWNED_REFERENCE_H

#include <Python.h>

#include <utility>

namespace com::zarq::kvr::python {

// A strong reference to a Python object, let go of when the holder goes.
//
// Threads: made, moved and destroyed with the interpreter lock held.
class Owned {
 public:
  Owned() = default;
  explicit Owned(PyObject* object) : object_(object) {}
  static Owned Share(PyObject* object) {
    Py_XINCREF(object);
    return Owned(object);
  }
  Owned(Owned&& other) noexcept : object_(other.Release()) {}
  Owned& operator=(Owned&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  PyObject* Release() { return std::exchange(object_, nullptr); }

 private:
  PyObject* object_ = nullptr;
};

}  // namespace com::zarq::kvr::python

#endif
