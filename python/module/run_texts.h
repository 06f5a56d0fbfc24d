#ifndef KVR_PYTHON_MODULE_RUN_TEXTS_H
#define KVR_PYTHON_MODULE_RUN_TEXTS_H

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "module/notify.h"

namespace com::zarq::kvr::python {

// The JSON texts of the messages a worker converted during a run of messages it already held,
// waiting to be handed to the receiver together, under one hold of the interpreter lock (let
// go only to log a call's failure before the next call): when the run ends, or before, once
// they reach a bound in bytes, or in number (as many as the calls of the thread's last turn say
// fit in about a millisecond), so that a long run neither holds much memory nor keeps its first
// message long. Conversion stays outside the lock, so workers convert side by side. One per
// thread; the texts keep their buffers for the next run.
class RunTexts {
 public:
  using DataOperation = void (Notify::*)(void*, int);
  struct Text {
    DataOperation operation;
    const char* name;
    std::string text;
  };

  RunTexts();

  // The calling thread's.
  static RunTexts& OfThisThread();

  void set_open(bool open) { open_ = open; }
  // A run is open on this thread and its texts are not being handed on: a converted text waits
  // here. While they are handed on, a message delivered on this thread (the answer to a request
  // made from a callback) goes at once.
  bool collecting() const { return open_ && !handing_; }

  // The buffer for the next text, empty.
  std::string& Next();
  // Keeps the text written into Next() for `operation`. True when the texts reached their bound
  // and must be handed on now.
  bool Add(DataOperation operation, const char* name);

  bool empty() const { return count_ == 0; }
  // Calls `hand_on(texts, count)` with the texts in order, then lets go of them.
  template <typename HandOnAll>
  void HandOn(HandOnAll hand_on) {
    handing_ = true;
    hand_on(texts_.data(), count_);
    Clear();
    handing_ = false;
  }
  // Lets go of the texts unhanded.
  void Clear();
  // The receiver's `calls` calls of a turn took `time` in all: they set how many texts wait
  // from now on.
  void Took(size_t calls, std::chrono::nanoseconds time);

 private:
  std::vector<Text> texts_;  // the first count_ wait; the rest are buffers kept for reuse
  size_t count_ = 0;
  size_t bytes_ = 0;
  size_t limit_;
  bool open_ = false;
  bool handing_ = false;
};

}  // namespace com::zarq::kvr::python

#endif
