#include "csharp_handle.h"

#include <climits>
#include <memory>
#include <mutex>

#include "MarketData.pb.h"
#include "MessageBody.pb.h"
#include "kvr_gateway/log.h"

namespace com::zarq::kvr::gateway {

namespace model = vantrel::model;

namespace {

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

std::mutex& handle_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::atomic<CSharpHandle*> the_handle{nullptr};

}  // namespace

void CSharpHandle::Deliver(const google::protobuf::MessageLite& message, DataSlot slot) {
  const DataTexts& texts = kDataTexts[slot];
  try {
    const size_t size = message.ByteSizeLong();
    if (size < 1) {
      error_print(texts.size_invalid, static_cast<int>(size));
      return;
    }
    // Beyond what an int can count the bytes cannot be handed over (nor serialized).
    if (size > static_cast<size_t>(INT_MAX)) {
      debug_print("%s", texts.serialize_failed);
      return;
    }
    // Nothing would receive the bytes: no serialization.
    const kvr_data_callback callback = data_[slot].load();
    if (callback == nullptr) return;
    const int length = static_cast<int>(size);
    std::unique_ptr<char[]> bytes = std::make_unique<char[]>(size);
    if (!message.SerializeToArray(bytes.get(), length)) {
      debug_print("%s", texts.serialize_failed);
      return;
    }
    callback(bytes.get(), length);
  } catch (const std::exception& e) {
    error_print("%s dropped: %s", texts.serialize_failed, e.what());
  } catch (...) {
    error_print("%s dropped: unknown exception", texts.serialize_failed);
  }
}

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
  if (kvr_event_callback callback = login_success_.load()) callback();
}

void CSharpHandle::OnLoginFailed(int code, const std::string& text) {
  if (kvr_login_failed_callback callback = login_failed_.load()) callback(code, text.c_str());
}

void CSharpHandle::OnNoConnections() {
  if (kvr_event_callback callback = no_connections_.load()) callback();
}

void CSharpHandle::OnReconnect() {
  if (kvr_event_callback callback = reconnect_.load()) callback();
}

CSharpHandle* csharp_handle() {
  if (CSharpHandle* handle = the_handle.load()) return handle;
  std::lock_guard<std::mutex> lock(handle_mutex());
  if (the_handle.load() == nullptr) the_handle = new CSharpHandle();
  return the_handle.load();
}

void delete_csharp_handle() {
  std::lock_guard<std::mutex> lock(handle_mutex());
  delete the_handle.exchange(nullptr);
}

}  // namespace com::zarq::kvr::gateway
