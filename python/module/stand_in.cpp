#include "module/stand_in.h"

#include <Python.h>
#include <cxxabi.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "module/callback_failure.h"
#include "module/fork_handler.h"
#include "module/main_thread_exit.h"
#include "module/python_exception.h"
#include "module/python_thread_state.h"

namespace com::zarq::kvr::python {

namespace {

// Keeps the exception of `run`, but for the unwinding that ends a thread, which must go on.
template <typename Run>
void keeping_exception(Run run, std::exception_ptr* error) {
  try {
    run();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    *error = std::current_exception();
  }
}

// Work handed to the stand-in (the request, a module function's native part), and how it went.
struct Task {
  explicit Task(Work w) : work(w) {}
  Work work;
  bool done = false;
  std::exception_ptr error;

  void Run() { keeping_exception(work, &error); }
};

// What the main thread and the stand-in of one request share. Strictly one of the two works at
// a time, the other waiting for it; each serves the other's hand-overs while it waits.
struct Exchange {
  Exchange(std::function<void()> r, void (*e)())
      : work(std::move(r)), request(Work(work)), end(e) {}

  std::function<void()> work;
  Task request;
  void (*const end)();

  std::mutex mutex;
  std::condition_variable changed;
  Task* for_stand_in = nullptr;           // a module function's native part
  std::unique_ptr<HandedCall> for_main;   // a Notify call
  std::unique_ptr<HandedCall> from_main;  // the Notify call, once run
  bool ending = false;                    // Notify calls are not made any more
  bool left = false;                      // the main thread stopped waiting
  std::thread ender;
  const uint64_t forks = forks_seen();
};

// Whether this is the child of a fork made while the main thread served `x`: its stand-in, its
// lock and its ender are the parent's, and never touched here.
bool inherited(const Exchange& x) { return forks_seen() != x.forks; }

// On the stand-in: the exchange of the request it runs.
thread_local Exchange* stand_in_of = nullptr;
// On the main thread: the exchange whose Notify call it runs.
thread_local Exchange* serving = nullptr;

// Runs the signal handlers (on the main thread); the first exception one raises is kept in
// `raised`, later ones are dropped.
void check_signals(PythonException* raised) {
  GilHold gil;
  if (!gil || PyErr_CheckSignals() == 0) return;
  if (*raised) {
    PyErr_Clear();
    return;
  }
  *raised = PythonException::Take();
}

void restore(PythonException raised) {
  if (!raised) return;
  GilHold gil;
  if (gil) raised.Restore();
}

// Called with the lock held.
void begin_end(Exchange& x) {
  if (x.ending) return;
  x.ending = true;
  if (x.end == nullptr) {
    x.left = true;
  } else {
    // On a thread of its own: ending the client may wait for the request, which may wait for
    // this thread to take its Notify calls.
    x.ender = std::thread(x.end);
  }
  x.changed.notify_all();
}

// How the main thread's wait for the other thread ended.
struct Waited {
  PythonException raised;  // the first exception a signal handler raised
  bool forked = false;     // in the child of a fork made meanwhile: nothing of `x` is touched
};

// On the main thread: waits until `task` is done or, for a request without `end`, the request
// is left, meanwhile making the Notify calls the stand-in hands over and running the signal
// handlers every kSignalCheckMs. The Python code of either may fork: the child stops waiting.
Waited main_thread_waits(Exchange& x, Task& task) {
  Waited waited;
  PythonException& raised = waited.raised;
  std::unique_lock<std::mutex> lock(x.mutex);
  while (!task.done && !x.left) {
    // Owned here while it runs: a child forked in it has it, and its call's memory, in its own
    // heap, and frees it as it returns.
    if (std::unique_ptr<HandedCall> call = std::move(x.for_main)) {
      const bool skip = x.ending;
      lock.unlock();
      bool exit = false;
      if (!skip) {
        Exchange* outer = std::exchange(serving, &x);
        call->Run();
        serving = outer;
        exit = exit_kept();
      }
      if (inherited(x)) {
        waited.forked = true;
        return waited;
      }
      lock.lock();
      call->skipped = skip;
      x.from_main = std::move(call);
      x.changed.notify_all();
      if (exit) begin_end(x);
      continue;
    }
    if (x.changed.wait_for(lock, std::chrono::milliseconds(kSignalCheckMs),
                           [&] { return task.done || x.for_main != nullptr; })) {
      continue;
    }
    lock.unlock();
    check_signals(&raised);
    if (inherited(x)) {
      waited.forked = true;
      return waited;
    }
    lock.lock();
    if (raised) begin_end(x);
  }
  return waited;
}

// In a forked child: what the parent's threads use of the exchange stays as it is, never freed.
void leave_to_parent(std::shared_ptr<Exchange> x, std::thread stand_in) {
  static_cast<void>(new std::shared_ptr<Exchange>(std::move(x)));
  static_cast<void>(new std::thread(std::move(stand_in)));
}

void run_stand_in(std::shared_ptr<Exchange> x) {
  stand_in_of = x.get();
  x->request.Run();
  std::lock_guard<std::mutex> lock(x->mutex);
  x->request.done = true;
  x->changed.notify_all();
}

}  // namespace

void HandedCall::Run() {
  keeping_exception([this] { Call(); }, &error);
}

bool standing_in() { return stand_in_of != nullptr; }

bool serving_stand_in() { return serving != nullptr && !inherited(*serving); }

Watched run_watching_signals(const std::function<void()>& request, void (*end)()) {
  if (!on_main_thread()) {
    request();
    return Watched::kRan;
  }
  auto x = std::make_shared<Exchange>(request, end);
  std::thread stand_in;
  try {
    stand_in = std::thread(run_stand_in, x);
  } catch (const std::system_error&) {
    request();  // no thread to be had: the request waits here, as elsewhere
    return Watched::kRan;
  }
  Waited waited = main_thread_waits(*x, x->request);
  if (waited.forked) {
    leave_to_parent(std::move(x), std::move(stand_in));
    restore(waited.raised);
    return Watched::kForkedChild;
  }
  bool left;
  {
    std::lock_guard<std::mutex> lock(x->mutex);
    left = !x->request.done;
  }
  if (left) {
    stand_in.detach();
  } else {
    stand_in.join();
  }
  if (x->ender.joinable()) x->ender.join();
  const bool interrupted = static_cast<bool>(waited.raised);
  restore(waited.raised);
  if (!left && x->request.error) std::rethrow_exception(x->request.error);
  return interrupted ? Watched::kInterrupted : Watched::kRan;
}

std::unique_ptr<HandedCall> hand_to_main_thread(std::unique_ptr<HandedCall> call) {
  Exchange& x = *stand_in_of;
  std::unique_lock<std::mutex> lock(x.mutex);
  if (x.ending) return nullptr;
  x.for_main = std::move(call);
  x.changed.notify_all();
  while (x.from_main == nullptr && !x.left) {
    if (Task* part = std::exchange(x.for_stand_in, nullptr)) {
      lock.unlock();
      part->Run();
      lock.lock();
      part->done = true;
      x.changed.notify_all();
      continue;
    }
    x.changed.wait(lock);
  }
  if (x.from_main == nullptr) {
    x.for_main.reset();  // left: nobody takes it
    return nullptr;
  }
  std::unique_ptr<HandedCall> back = std::move(x.from_main);
  lock.unlock();
  if (back->error) std::rethrow_exception(back->error);
  if (back->skipped) return nullptr;
  return back;
}

void hand_to_stand_in(Work part) {
  Exchange& x = *serving;
  Task task(part);
  {
    std::lock_guard<std::mutex> lock(x.mutex);
    x.for_stand_in = &task;
    x.changed.notify_all();
  }
  Waited waited = main_thread_waits(x, task);
  // The parent's stand-in may have begun the part there: the child runs it here, as a call of a
  // forked child.
  if (waited.forked) part();
  restore(waited.raised);
  if (!waited.forked && task.error) std::rethrow_exception(task.error);
}

}  // namespace com::zarq::kvr::python
