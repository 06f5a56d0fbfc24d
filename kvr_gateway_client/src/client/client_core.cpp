#include "client/client_core.h"

#include <new>

#include "client/client_registry.h"
#include "client/subscriptions.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/vantrel_message.h"
#include "platform/mutex.h"
#include "process/lifetime/deferred_work.h"
#include "process/lifetime/wait_rule.h"
#include "process/log/out_of_memory.h"
#include "session/session_state.h"

namespace com::zarq::kvr::gateway::detail {

ClientCore::ClientCore(bool use_ssl) : pipeline_(threads_owner_) {
  pipeline_.subscribe_queue().set_name("subscribe response queue");
  pipeline_.playback_queue().set_name("playback response queue");
  pipeline_.query_queue().set_name("mdquery response queue");
  session_.reset(new NetWrapper(use_ssl));
  SessionAccess::UseLife(*session_, life_, threads_owner_);
  session_->SetClient(this);
  session_->SetHandle(&relay_);
  client_registry::add(this);
}

ClientCore::~ClientCore() {
  // Before anything goes: a thread of the client left to end by itself (a worker, a heartbeat
  // thread) still touches all of it.
  wait_deferred(threads_owner_);
  // The session's threads use the pipeline and the saved frames: they end first.
  session_.reset();
  // No thread of the client is left: whoever waits for its end may go on.
  client_registry::remove(this);
}

int ClientCore::StartPipeline(uint64_t run) {
  int ret = ERR_CLIENT_QUITTING;
  life_.OpenWith(
      run, [&] { return pipeline_.Start(&relay_); }, &ret);
  return ret;
}

void ClientCore::Close() {
  if (life_.Inherited()) return;
  // Requests waiting for answers and a login under way see the new run at once. A second Close
  // meanwhile has waited for this one to end, when it may.
  if (life_.BeginClose()) {
    // The receive thread, which feeds the pipeline, has stopped when the session's Close returns.
    SessionAccess::Close(*session_);
    pipeline_.Close();
    life_.EndClose();
  }
  // Threads that a Close from inside a callback left to end by themselves are the client's too:
  // once a Close returns outside callbacks, none of them runs.
  if (may_wait_for(Waitee::kCallbackThread)) wait_deferred(threads_owner_);
}

void ClientCore::SetHandle(MessageHandle* handle) { relay_.set_target(handle); }

MessageHandle* ClientCore::registered_handle() const {
  MessageHandle* handle = relay_.target();
  return handle == &default_handle_ ? nullptr : handle;
}

int ClientCore::SaveSubscribeFrame(VantrelMessage* frame, uint64_t link) {
  try {
    std::shared_ptr<VantrelMessage> owned(frame);
    std::lock_guard<platform::Mutex> lock(subscribe_mutex_);
    if (link != 0 && link < replayed_link_) return ERR_LINK_INVALID;
    saved_frames_.push_back({std::move(owned), link});
    return KVR_SUCCESS;
  } catch (const std::bad_alloc&) {
    // The frame went with the shared pointer that could not keep it.
    KVR_LOG_OUT_OF_MEMORY();
    return ERR_OUT_OF_MEMORY;
  }
}

bool ClientCore::BeginReplay(uint64_t link) {
  std::lock_guard<platform::Mutex> lock(subscribe_mutex_);
  if (replaying_link_ >= link) return false;
  replaying_link_ = link;
  return true;
}

void ClientCore::EndReplay(uint64_t link) {
  std::lock_guard<platform::Mutex> lock(subscribe_mutex_);
  if (replaying_link_ == link) replaying_link_ = 0;
}

std::shared_ptr<VantrelMessage> ClientCore::NextToReplay(uint64_t link) {
  std::lock_guard<platform::Mutex> lock(subscribe_mutex_);
  for (const Saved& saved : saved_frames_) {
    if (link == 0 || saved.link != link) return saved.frame;
  }
  // In the same hold as the last look: a frame saved from an older link after this is refused.
  if (link > replayed_link_) replayed_link_ = link;
  return nullptr;
}

void ClientCore::Replayed(const VantrelMessage* frame, uint64_t link) {
  std::lock_guard<platform::Mutex> lock(subscribe_mutex_);
  for (Saved& saved : saved_frames_) {
    if (saved.frame.get() == frame) saved.link = link;
  }
}

void ClientCore::DecodeMessage(const char* frame, int length, uint64_t link) {
  pipeline_.DecodeMessage(frame, length, link);
}

void ClientCore::HoldMessage(const char* frame, int length, uint64_t link) {
  pipeline_.HoldMessage(frame, length, link);
}

void ClientCore::HandOnHeld() { pipeline_.HandOnHeld(); }

void ClientCore::LinkEnded(uint64_t link) { pipeline_.EndLink(link); }

int ClientCore::RedoSubscribe(uint64_t link) { return replay_on(*this, link); }

uint64_t ClientCore::dispatch_queue_count() const { return pipeline_.dispatch_queue_count(); }

}  // namespace com::zarq::kvr::gateway::detail
