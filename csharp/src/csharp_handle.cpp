/*
 * Turns each message the client delivers into its protobuf wire bytes and passes them to the host
 * function registered for its data slot; session events become plain calls. Each registered
 * function lives in a Slot whose CallsInProgress counts the calls under way, so a new registration
 * can wait for the calls of the one it replaces. Deliver picks the slot's log texts, checks the
 * size and serializes only inside Invoke, so nothing is serialized when no function is registered.
 * The handler is one heap object, made at load and never freed.
 */
#include "csharp_handle.h"

#include <climits>
#include <memory>

#include "MarketData.pb.h"
#include "MessageBody.pb.h"
#include "kvr_gateway/log.h"

namespace com::zarq::kvr::gateway {

namespace model = vantrel::model;

namespace {

// The two printf formats of one slot: size_invalid takes the size as an int, serialize_failed
// takes no argument.
struct DataTexts {
  const char* size_invalid;
  const char* serialize_failed;
};

// By data slot; the two playback responses' size texts have no final "!".
const DataTexts kDataTexts[CSharpHandle::kDataSlotCount] = {
    {"MarketData byte size invalid! size=%d!", "MarketData SerializeToArray failed!"},
    {"PlaybackPayload byte size invalid! size=%d!", "PlaybackPayload SerializeToArray failed!"},
    {"PlaybackStatus byte size invalid! size=%d!", "PlaybackStatus SerializeToArray failed!"},
    {"PlaybackResponse byte size invalid! size=%d", "PlaybackResponse SerializeToArray failed!"},
    {"PlaybackControlResponse byte size invalid! size=%d",
     "PlaybackControlResponse SerializeToArray failed!"},
    {"ServiceMessage byte size invalid! size=%d!", "ServiceMessage SerializeToArray failed!"},
    {"SubscribeResponse byte size invalid! size=%d!", "SubscribeResponse SerializeToArray failed!"},
    {"QueryResponse byte size invalid! size=%d!", "QueryResponse SerializeToArray failed!"},
    {"VantrelErrorContext byte size invalid! size=%d!",
     "VantrelErrorContext SerializeToArray failed!"},
};

}  // namespace

void CSharpHandle::Deliver(const google::protobuf::MessageLite& message, DataSlot slot) {
  const DataTexts& texts = kDataTexts[slot];
  try {
    const size_t size = message.ByteSizeLong();
    // A message with every field at its default serializes to zero bytes: a MarketData with
    // nothing set gives "MarketData byte size invalid! size=0!" and is dropped.
    if (size < 1) {
      error_print(texts.size_invalid, static_cast<int>(size));
      return;
    }
    // Beyond what an int can count the bytes cannot be handed over (nor serialized).
    if (size > static_cast<size_t>(INT_MAX)) {
      // Logged at debug level only, like a serialization that fails below.
      debug_print("%s", texts.serialize_failed);
      return;
    }
    // Nothing would receive the bytes: no serialization.
    data_[slot].Invoke([&](kvr_data_callback callback) {
      // size is at most INT_MAX here, so the cast keeps its value.
      const int length = static_cast<int>(size);
      // The buffer is freed when this lambda returns, which is why the callback's bytes are valid
      // during its call only.
      std::unique_ptr<char[]> bytes = std::make_unique<char[]>(size);
      if (!message.SerializeToArray(bytes.get(), length)) {
        debug_print("%s", texts.serialize_failed);
        return;
      }
      // The callback runs while Invoke counts the call, so a registration that replaces it waits
      // until it returns.
      callback(bytes.get(), length);
    });
  } catch (const std::exception& e) {
    // An allocation failure for a large buffer lands here; the message is dropped and no exception
    // reaches the client's thread.
    error_print("%s dropped: %s", texts.serialize_failed, e.what());
  } catch (...) {
    error_print("%s dropped: unknown exception", texts.serialize_failed);
  }
}

// Each override only picks its slot, which fixes both the log texts and the callback that receives
// the bytes.
void CSharpHandle::OnMarketData(const model::MarketData& data) { Deliver(data, kMarketData); }

void CSharpHandle::OnPlaybackPayload(const model::PlaybackPayload& payload) {
  Deliver(payload, kPlaybackPayload);
}

void CSharpHandle::OnPlaybackStatus(const model::PlaybackStatus& status) {
  Deliver(status, kPlaybackStatus);
}

void CSharpHandle::OnPlaybackResponse(const model::PlaybackResponse& response) {
  Deliver(response, kPlaybackResponse);
}

void CSharpHandle::OnPlaybackControlResponse(const model::PlaybackControlResponse& response) {
  Deliver(response, kPlaybackControlResponse);
}

void CSharpHandle::OnServiceMessage(const model::MarketDataStream& stream) {
  Deliver(stream, kServiceMessage);
}

void CSharpHandle::OnSubscribeResponse(const model::MDSubscribeResponse& response) {
  Deliver(response, kSubscribeResponse);
}

void CSharpHandle::OnQueryResponse(const model::MDQueryResponse& response) {
  Deliver(response, kQueryResponse);
}

void CSharpHandle::OnGeneralError(const model::VantrelErrorContext& error) {
  Deliver(error, kGeneralError);
}

void CSharpHandle::OnLoginSuccess() {
  login_success_.Invoke([](kvr_event_callback callback) { callback(); });
}

void CSharpHandle::OnLoginFailed(int code, const std::string& text) {
  // text is the caller's string, so the pointer handed on lives only as long as this call.
  login_failed_.Invoke([&](kvr_login_failed_callback callback) { callback(code, text.c_str()); });
}

void CSharpHandle::OnNoConnections() {
  no_connections_.Invoke([](kvr_event_callback callback) { callback(); });
}

void CSharpHandle::OnReconnect() {
  reconnect_.Invoke([](kvr_event_callback callback) { callback(); });
}

void CSharpHandle::Clear() {
  // Each slot is cleared through Set, so Clear waits for calls in progress as a registration does.
  for (auto& slot : data_) slot.Set(nullptr);
  login_success_.Set(nullptr);
  login_failed_.Set(nullptr);
  no_connections_.Set(nullptr);
  reconnect_.Set(nullptr);
}

CSharpHandle* csharp_handle() {
  // Never deleted, so the handler outlives static destruction and a client's late thread still
  // finds it.
  static CSharpHandle* const handle = new CSharpHandle();
  return handle;
}

namespace {

// Made at load, before any host thread calls: a parent's thread making it at a fork would leave
// the child waiting for it for good.
[[maybe_unused]] CSharpHandle* const g_made_at_load = csharp_handle();

}  // namespace

}  // namespace com::zarq::kvr::gateway
