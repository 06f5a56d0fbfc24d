#include "module/python_handle.h"

#include <cxxabi.h>

#include <chrono>
#include <climits>
#include <exception>
#include <optional>

#include "MessageBody.pb.h"
#include "json/pb_to_json.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "module/callback_failure.h"
#include "module/handed_buffers.h"
#include "module/json_buffer.h"
#include "module/owned_reference.h"
#include "module/python_thread_state.h"
#include "module/stand_in.h"

namespace com::zarq::kvr::python {

namespace model = vantrel::model;

namespace {

// The JSON text of `message` into `text`; false, logged with `failure_text` while tracing, when
// there is none that a callback could take.
bool converted(const google::protobuf::Message& message, const char* failure_text,
               std::string* text) {
  if (pb_to_json_text(message, text) && text->size() <= static_cast<size_t>(INT_MAX)) return true;
  if (gateway::is_trace()) gateway::error_print("%s", failure_text);
  return false;
}

// Made at load: a child forked while a parent's thread made it lazily would wait for that
// thread.
PythonHandle* const the_handle = new PythonHandle();

}  // namespace

PythonHandle& python_handle() { return *the_handle; }

void PythonHandle::SetReceiver(Notify* notify, PyObject* owner) {
  GilHold gil;
  if (gil) SetReceiverHeld(notify, owner);
}

void PythonHandle::SetReceiverHeld(Notify* notify, PyObject* owner) {
  if (notify == nullptr) owner = nullptr;
  Py_XINCREF(owner);
  PyObject* previous = owner_;
  notify_ = notify;
  owner_ = owner;
  has_receiver_.store(notify != nullptr, std::memory_order_release);
  // Calls under way hold their own reference to the previous object.
  Py_XDECREF(previous);
}

void PythonHandle::Destroy(Notify* notify) {
  {
    GilHold gil;
    if (gil) {
      if (notify == notify_) SetReceiverHeld(nullptr, nullptr);
      for (Busy& busy : busy_) {
        if (busy.notify == notify) {
          busy.destroyed = true;  // the last call under way destroys it
          return;
        }
      }
    }
  }
  delete notify;
}

PythonHandle::CallUnderWay::CallUnderWay(PythonHandle* handle, Notify* notify)
    : handle_(handle), notify_(notify) {
  for (Busy& busy : handle_->busy_) {
    if (busy.notify == notify) {
      ++busy.calls;
      return;
    }
  }
  handle_->busy_.push_back({notify, 1, false});
}

PythonHandle::CallUnderWay::~CallUnderWay() {
  auto& all = handle_->busy_;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].notify != notify_) continue;
    if (--all[i].calls > 0) return;
    const bool destroyed = all[i].destroyed;
    all[i] = all.back();
    all.pop_back();
    if (destroyed) delete notify_;
    return;
  }
}

template <typename Call>
std::string PythonHandle::CallHeld(const char* name, bool pass_failure, const void* data,
                                   size_t size, Call call) {
  Notify* notify = notify_;
  PyObject* owner = owner_;
  // Given back in reverse order: the Python object may go with the reference, and the Notify
  // with the end of the call.
  CallUnderWay under_way(this, notify);
  // A reference of the call's own to the receiver's Python object.
  const Owned reference = Owned::Share(owner);
  HandedBuffer handed(data, size);
  try {
    call(notify);
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is being ended; the unwinding must go on
  } catch (const std::exception& e) {
    if (pass_failure) throw;
    return settle_callback_failure(name, owner, e.what());
  } catch (...) {
    if (pass_failure) throw;
    return settle_callback_failure(
        name, owner, std::string("unknown failure when calling 'Notify.") + name + "'");
  }
  return std::string();
}

template <typename Call>
bool PythonHandle::Upcall(const char* name, bool pass_failure, char* data, size_t size, Call call) {
  if (!has_receiver_.load(std::memory_order_acquire)) return false;
  // What a call left: whether the receiver was there, what is to be logged of its failure.
  struct Made {
    bool called = false;
    std::string report;
  };
  // A request's own Notify calls run on the thread that made it (stand_in.h): the step holds
  // by value all it uses once Python has run.
  const std::optional<Made> made = run_on_python_side(
      [this, name, pass_failure, size, call](char* bytes) {
        Made made;
        GilHold gil;
        if (!gil || notify_ == nullptr) return made;
        made.called = true;
        made.report = CallHeld(name, pass_failure, bytes, size,
                               [&call, bytes](Notify* notify) { call(notify, bytes); });
        return made;
      },
      data, size);
  if (!made) return false;
  // Written whatever the trace switch says.
  if (!made->report.empty()) gateway::error_print("%s", made->report.c_str());
  return made->called;
}

bool PythonHandle::Deliver(DataOperation operation, const char* name, char* text, int len,
                           bool pass_failure) {
  // The text's NUL is the program's to read too.
  return Upcall(name, pass_failure, text, static_cast<size_t>(len) + 1,
                [operation, len](Notify* notify, char* data) { (notify->*operation)(data, len); });
}

void PythonHandle::DeliverJson(const google::protobuf::Message& message, DataOperation operation,
                               const char* name, const char* failure_text) {
  // Nothing would receive the text: no conversion.
  if (!has_receiver_.load(std::memory_order_acquire)) return;
  RunTexts& run = RunTexts::OfThisThread();
  if (run.collecting()) {
    if (converted(message, failure_text, &run.Next()) && run.Add(operation, name)) DeliverRun(run);
    return;
  }
  JsonBuffer buffer;
  std::string& text = buffer.text();
  if (converted(message, failure_text, &text)) {
    Deliver(operation, name, &text[0], static_cast<int>(text.size()));
  }
}

void PythonHandle::DeliverRun(RunTexts& run) {
  if (run.empty()) return;
  if (!has_receiver_.load(std::memory_order_acquire)) return run.Clear();
  run.HandOn([&](RunTexts::Text* texts, size_t count) {
    size_t next = 0;
    bool receiver = true;
    std::chrono::nanoseconds took{0};
    while (next < count && receiver) {
      std::string report;
      {
        GilHold gil;
        if (!gil) return;
        const auto start = std::chrono::steady_clock::now();
        while (next < count && report.empty()) {
          // Each call sees the receiver as it is then: an earlier call of the run may have
          // replaced or removed it.
          receiver = notify_ != nullptr;
          if (!receiver) break;
          RunTexts::Text& item = texts[next++];
          std::string& text = item.text;
          report = CallHeld(item.name, false, text.data(), text.size() + 1, [&](Notify* notify) {
            (notify->*item.operation)(&text[0], static_cast<int>(text.size()));
          });
        }
        took += std::chrono::steady_clock::now() - start;
      }
      // Logged once the lock is let go, as Upcall logs, before the next call.
      if (!report.empty()) gateway::error_print("%s", report.c_str());
    }
    run.Took(next, took);
  });
}

void PythonHandle::OnRunBegin() { RunTexts::OfThisThread().set_open(true); }

void PythonHandle::OnRunEnd() {
  RunTexts& run = RunTexts::OfThisThread();
  run.set_open(false);
  DeliverRun(run);
}

void PythonHandle::OnMarketData(const MarketData& data) {
  DeliverJson(data, &Notify::OnMarketData, "OnMarketData", "MarketData change jasson failed!");
}

void PythonHandle::OnPlaybackPayload(const model::PlaybackPayload& payload) {
  DeliverJson(payload, &Notify::OnPlaybackPayload, "OnPlaybackPayload",
              "PlaybackPayload change jasson failed!");
}

void PythonHandle::OnPlaybackStatus(const model::PlaybackStatus& status) {
  DeliverJson(status, &Notify::OnPlaybackStatus, "OnPlaybackStatus",
              "PlaybackStatus change jasson  failed!!");
}

void PythonHandle::OnPlaybackResponse(const model::PlaybackResponse& response) {
  DeliverJson(response, &Notify::OnPlaybackResponse, "OnPlaybackResponse",
              "PlaybackResponse change jasson  failed!!");
}

void PythonHandle::OnPlaybackControlResponse(const model::PlaybackControlResponse& response) {
  DeliverJson(response, &Notify::OnPlaybackControlResponse, "OnPlaybackControlResponse",
              "PlaybackControlResponse change jasson  failed!!");
}

void PythonHandle::OnServiceMessage(const model::MarketDataStream& stream) {
  if (!stream.has_marketdatalist()) return;
  for (const MarketData& data : stream.marketdatalist().marketdatas()) {
    DeliverJson(data, &Notify::OnServiceMessage, "OnServiceMessage",
                "MarketData change jasson failed!");
  }
}

void PythonHandle::OnSubscribeResponse(const model::MDSubscribeResponse& response) {
  DeliverJson(response, &Notify::OnSubscribeResponse, "OnSubscribeResponse",
              "MDSubscribeResponse change jasson  failed!!");
}

void PythonHandle::OnQueryResponse(const model::MDQueryResponse& response) {
  DeliverJson(response, &Notify::OnQueryResponse, "OnQueryResponse",
              "QueryResponse change jasson failed!");
}

void PythonHandle::OnGeneralError(const model::VantrelErrorContext& error) {
  DeliverJson(error, &Notify::OnGeneralError, "OnGeneralError",
              "VantrelErrorContext change jasson failed!");
}

void PythonHandle::OnLoginSuccess() {
  Upcall("OnLoginSuccess", false, nullptr, 0,
         [](Notify* notify, char*) { notify->OnLoginSuccess(); });
}

void PythonHandle::OnLoginFailed(int code, const std::string& text) {
  if (!has_receiver_.load(std::memory_order_acquire)) return;
  std::string msg(text);  // the receiver may write into it; it ends in a NUL
  Upcall("OnLoginFailed", false, &msg[0], msg.size() + 1,
         [code](Notify* notify, char* data) { notify->OnLoginFailed(code, data); });
}

void PythonHandle::OnNoConnections() {
  Upcall("OnNoConnections", false, nullptr, 0,
         [](Notify* notify, char*) { notify->OnNoConnections(); });
}

void PythonHandle::OnReconnect() {
  Upcall("OnReconnect", false, nullptr, 0, [](Notify* notify, char*) { notify->OnReconnect(); });
}

}  // namespace com::zarq::kvr::python
