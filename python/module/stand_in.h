#ifndef KVR_PYTHON_MODULE_STAND_IN_H
#define KVR_PYTHON_MODULE_STAND_IN_H

#include <functional>
#include <type_traits>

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

// A callable handed to the other thread by reference: it lives until that thread has run it.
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

// Whether this thread stands in for the main thread.
bool standing_in();
// Whether this is the main thread running a Notify call its stand-in handed back (in the
// parent: in a child forked meanwhile the call's module functions run where they are called).
bool serving_stand_in();
// The hand-overs of the two functions below: each waits for the other thread to run it.
bool hand_to_main_thread(Work step);
void hand_to_stand_in(Work part);

// A call into Python (`step` takes the interpreter lock): on the main thread when this thread
// stands in for it, else here. False when it was not made: its request is being ended.
template <typename Step>
bool run_on_python_side(Step&& step) {
  if (!standing_in()) {
    step();
    return true;
  }
  return hand_to_main_thread(Work(step));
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
