#include "module/native_call.h"

namespace com::zarq::kvr::python {

namespace {

// Nested when a callback on this thread calls a module function in turn.
thread_local int depth = 0;

}  // namespace

NativeCall::NativeCall() : state_(PyEval_SaveThread()) { ++depth; }

NativeCall::~NativeCall() { --depth; }

void NativeCall::End() {
  PyThreadState* const state = state_;
  if (state == nullptr) return;
  state_ = nullptr;
  PyEval_RestoreThread(state);
}

bool NativeCall::OnThisThread() { return depth > 0; }

}  // namespace com::zarq::kvr::python
