#ifndef KVR_PYTHON_MODULE_STAND_IN_H
#define KVR_PYTHON_MODULE_STAND_IN_H

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace com::zarq::kvr::python {

// Only the main thread runs Python's signal handlers, and it runs them only when it runs Python
// code. So a request made on the main thread that waits for an answer runs its native part on a
// thread of its own, the stand-in, while the main thread waits for it and every kSignalCheckMs
// runs the signal handlers: a Ctrl-C ends the request at once rather than when it gives up.
// What is Python in the request still runs on the main thread, where a signal interrupts it:
// the stand-in hands each Notify call back (run_on_python_side), and a module function that
// such a Notify method calls hands its native part on to the stand-in (run_on_native_side), so
// the library sees one thread making the request and its calls back, as without a stand-in.
// On any other thread a request runs where it is called.
constexpr int kSignalCheckMs = 100;

// How a request run by run_watching_signals ended for its caller.
enum class Watched {
  kRan,          // it ran to its end
  kInterrupted,  // a signal handler's exception ended it, and is pending for the caller
  kForkedChild,  // this is the child of a fork made by Python code that ran meanwhile on the
                 // main thread (a Notify call, a signal handler): the request runs on in the
                 // parent, and the child's call gives the code of a forked child at once
};

// Runs `request` (native code; the interpreter lock let go) as above. When a signal handler
// raises meanwhile, or a Notify method raises KeyboardInterrupt or SystemExit (kept for the
// caller), the request is ended: `end` runs on a thread of its own, the request's return is
// waited for, and Notify calls it hands back from then on are not made. Without `end` the main
// thread stops waiting at once and the request goes on alone to its end, so it must own what
// it uses. In a forked child the main thread waits for nothing of the parent's: neither its
// stand-in, which is not there, nor a lock a thread of the parent held; a signal handler's
// exception raised there is pending for the caller too.
Watched run_watching_signals(const std::function<void()>& request, void (*end)());

// A module function's native part handed to the stand-in by reference: it lives on the main
// thread, until the stand-in has run it.
class Work {
 public:
  template <typename Callable,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, Work>>>
  explicit Work(Callable& callable)
      : callable_(&callable), call_([](void* c) { (*static_cast<Callable*>(c))(); }) {}
  void operator()() const { call_(callable_); }

 private:
  void* callable_;
  void (*call_)(void*);
};

// A Notify call that the stand-in hands to the main thread, and how it went. It is made on the
// heap, holding all that the call reads once Python has run and all that it writes, and is owned
// by the thread that runs it: a child forked in the Notify method (where only the main thread
// goes on) finds it in memory of its own, whereas the stand-in's stack is the parent's, which the
// child gives to its first new threads as their stacks.
class HandedCall {
 public:
  virtual ~HandedCall() = default;
  // Makes the call, keeping its exception.
  void Run();

  bool skipped = false;  // not made: its request is being ended
  std::exception_ptr error;

 private:
  virtual void Call() = 0;
};

// A step on the bytes it hands to Python, and what it returned, for the main thread.
template <typename Step>
class HandedStep final : public HandedCall {
 public:
  using Result = std::invoke_result_t<Step&, char*>;
  HandedStep(Step step, const char* data, size_t size)
      : step_(std::move(step)), data_(data, data + (data != nullptr ? size : 0)) {}

  std::optional<Result> result;

 private:
  void Call() override { result = step_(data_.empty() ? nullptr : data_.data()); }

  Step step_;
  std::vector<char> data_;  // a copy of the bytes: Python may write into them
};

// Whether this thread stands in for the main thread.
bool standing_in();
// Whether this is the main thread running a Notify call its stand-in handed back (in the
// parent: in a child forked meanwhile the call's module functions run where they are called).
bool serving_stand_in();
// The hand-overs of the two functions below: each waits for the other thread to run it.
// hand_to_main_thread gives the call back once run, null when it was not made.
std::unique_ptr<HandedCall> hand_to_main_thread(std::unique_ptr<HandedCall> call);
void hand_to_stand_in(Work part);

// A call into Python, `step(data)` (it takes the interpreter lock; `data`, null or `size` bytes,
// is what it hands to Python): here, or on the main thread when this thread stands in for it,
// moved there with a copy of the bytes. What `step` returned; nothing when it was not made (its
// request is being ended).
template <typename Step>
std::optional<std::invoke_result_t<Step&, char*>> run_on_python_side(Step step, char* data,
                                                                     size_t size) {
  if (!standing_in()) return step(data);
  std::unique_ptr<HandedCall> back =
      hand_to_main_thread(std::make_unique<HandedStep<Step>>(std::move(step), data, size));
  if (!back) return std::nullopt;
  return std::move(static_cast<HandedStep<Step>&>(*back).result);
}

// A module function's native part (the interpreter lock let go): on the stand-in when the main
// thread runs a Notify call the stand-in handed back, else here (also in a child forked while
// the stand-in had it). A signal handler's exception raised meanwhile is pending on return.
template <typename Part>
void run_on_native_side(Part&& part) {
  if (!serving_stand_in()) {
    part();
    return;
  }
  hand_to_stand_in(Work(part));
}

}  // namespace com::zarq::kvr::python

#endif
