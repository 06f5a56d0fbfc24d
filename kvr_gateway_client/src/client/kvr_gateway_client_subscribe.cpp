// Subscriptions: one request and its answer, the typed forms with their tries, the saved
// frames and their replay on every new link.
#include <functional>
#include <memory>
#include <vector>

#include "MessageBody.pb.h"
#include "client/client_core.h"
#include "client/request_waits.h"
#include "client/scope_guards.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"
#include "process/properties/property_names.h"
#include "session/message_class.h"
#include "session/request_frame.h"
#include "session/session_state.h"

namespace com::zarq::kvr::gateway {

namespace model = vantrel::model;

namespace {

const RequestTexts kSubscribeTexts = {"send type subscribe message failed! ret=%d\n",
                                      "send subscribe request message SUCCESS!",
                                      // The send succeeded, so its code is 0.
                                      "get subscribe reponse message timeout! ret=0",
                                      "subscribe response abandoned: the client is closing"};

}  // namespace

int KvrGatewayClient::Subscribe(MDSubscribeRequest* request) {
  std::unique_ptr<MDSubscribeRequest> owned(request);
  if (request == nullptr) {
    error_print("invalid Subscribe input");
    return ERR_INVALID_SUBSCRIBE_INPUT;
  }
  OperationScope op(core_->life());
  if (!op.entered()) return op.refusal();
  std::unique_ptr<VantrelMessage> frame =
      make_request_frame(core_->session(), SUBSCRIBE_MESSAGE_CLASS, model::MD_SUBSCRIBE_REQUEST);
  if (frame == nullptr) return ERR_OUT_OF_MEMORY;
  frame->body()->set_allocated_mdsubscriberequest(owned.release());
  seal_request_frame(*frame);
  uint64_t link = 0;
  const int ret = SubscribeOn(frame.get(), &link);
  if (ret != KVR_SUCCESS) return ret;
  const int saved = core_->SaveSubscribeFrame(frame.release(), link);
  if (saved == ERR_LINK_INVALID) {
    // Its link went down, and the next one has been subscribed without it.
    error_print("subscribe response came on a link that is down by now: not saved");
  }
  if (saved != KVR_SUCCESS) return saved;
  debug_print("save subscribe request message!");
  return KVR_SUCCESS;
}

int KvrGatewayClient::SubscribeWithTries(ESubscribeActionType action, const void* input,
                                         const char* name,
                                         const std::function<void(MDSubscribeRequest*)>& fill) {
  if (input == nullptr) {
    error_print("invalid %s input", name);
    return ERR_INVALID_SUBSCRIBE_INPUT;
  }
  // All the tries are one operation: the client stays alive between them.
  OperationScope op(core_->life());
  if (!op.entered()) return op.refusal();
  const int tries = get_int_property_value(property::kSubscribeTryCount);
  for (int i = 1; i <= tries; ++i) {
    auto* request = new model::MDSubscribeRequest();
    request->set_subscribeactiontype(action);
    fill(request);
    const int ret = Subscribe(request);
    if (ret == KVR_SUCCESS || ret == ERR_SUBSCRIBE_REFUSED) return ret;
    // Closing: no later try can be answered.
    if (ret == ERR_CLIENT_QUITTING) return ret;
    error_print("%s failed! ret[%d]...[%d/%d]", name, ret, i, tries);
  }
  return ERR_SUBSCRIBE_FAILED;
}

int KvrGatewayClient::SubscribeAll(ESubscribeActionType action, model::SubscribeAll* all) {
  return SubscribeWithTries(action, all, "SubscribeAll", [all](MDSubscribeRequest* r) {
    r->mutable_subscribeall()->CopyFrom(*all);
  });
}

int KvrGatewayClient::SubscribeBySourceType(ESubscribeActionType action,
                                            model::SubscribeBySourceType* source_type) {
  return SubscribeWithTries(action, source_type, "SubscribeBySourceType",
                            [source_type](MDSubscribeRequest* r) {
                              r->mutable_subscribebysourcetype()->CopyFrom(*source_type);
                            });
}

int KvrGatewayClient::SubscribeByID(ESubscribeActionType action, model::SubscribeByID* by_id) {
  return SubscribeWithTries(action, by_id, "SubscribeByID", [by_id](MDSubscribeRequest* r) {
    r->mutable_subscribebyid()->CopyFrom(*by_id);
  });
}

int KvrGatewayClient::SubscribeByMessage(VantrelMessage* frame) {
  uint64_t link = 0;
  return SubscribeOn(frame, &link);
}

int KvrGatewayClient::SubscribeOn(VantrelMessage* frame, uint64_t* link) {
  if (frame == nullptr || frame->body() == nullptr) {
    error_print("invalid subscribe request message");
    return ERR_NULL_MESSAGE;
  }
  const int64_t id = frame->body()->interactionid();
  // Claimed before the send, so the answer is kept for this request whoever takes it.
  WaitTicket ticket(core_->life(), core_->session(), core_->pipeline(),
                    core_->pipeline().subscribe_queue(), id);
  const int wait = get_int_property_value(property::kSubscribeResponseMessageWaitTime);
  VantrelMessage* answer = nullptr;
  const int ret = send_and_await(core_->session(), *frame, ticket, wait,
                                 ERR_SUBSCRIBE_RESPONSE_TIMEOUT, kSubscribeTexts, link, answer);
  if (ret != KVR_SUCCESS) return ret;
  DescReleaseObj<VantrelMessage> release(answer);
  debug_print("get subscribe response message SUCCESS!");
  const model::MessageBody* body = answer->body();
  if (body == nullptr) {
    error_print("subscribe response message body is NULL");
    return ERR_INVALID_SUBSCRIBE_BODY;
  }
  if (!body->has_mdsubscriberesponse()) {
    error_print("subscribe response message body does not have mdsubscriberesponse");
    return ERR_INVALID_SUBSCRIBE_BODY;
  }
  const model::MDSubscribeResponse& response = body->mdsubscriberesponse();
  if (is_response_callback()) core_->session_relay().OnSubscribeResponse(response);
  if (response.issuccess()) {
    debug_print("subscribe response result: SUCCESS!");
    return KVR_SUCCESS;
  }
  error_print("subscribe response result: FAIL! ERROR INFO[%d,%s]",
              response.errorcontext().errorcode(),
              utf8_to_gb2312(response.errorcontext().message()).c_str());
  return ERR_SUBSCRIBE_REFUSED;
}

int KvrGatewayClient::add_subscribe(VantrelMessage* frame) {
  std::unique_ptr<VantrelMessage> owned(frame);
  // Every next replay sends it as it is: a frame that could never go out would end each one.
  char* bytes = nullptr;
  const bool sendable = frame != nullptr && frame->body() != nullptr &&
                        frame->body()->type() == model::MD_SUBSCRIBE_REQUEST &&
                        frame->body()->has_mdsubscriberequest() &&
                        frame->Encode(bytes) == KVR_SUCCESS;
  delete[] bytes;
  if (!sendable) {
    error_print("add_subscribe: not a subscribe request frame that can be sent, not saved");
    return frame == nullptr ? ERR_NULL_MESSAGE : ERR_INVALID_SUBSCRIBE_BODY;
  }
  // Carried by no link yet: every next link's replay sends it.
  return core_->SaveSubscribeFrame(owned.release(), 0);
}

int KvrGatewayClient::RedoSubscribe() {
  // From a callback of the login run whose new link waits for its replay, the replay is that
  // run's: it goes first, and opens the link.
  detail::SessionAccess::ReplayForRunHere(core_->session());
  return ReplayOn(detail::SessionAccess::OpenLink(core_->session()));
}

namespace {

// A replay of one link for a scope; one at a time per link: a second one (from a callback of
// the first, or beside it) would send again the frame the first has in flight.
class ReplayTurn {
 public:
  ReplayTurn(detail::ClientCore& core, uint64_t link)
      : core_(core), link_(link), begun_(core.BeginReplay(link)) {}
  ~ReplayTurn() {
    if (begun_) core_.EndReplay(link_);
  }
  ReplayTurn(const ReplayTurn&) = delete;
  ReplayTurn& operator=(const ReplayTurn&) = delete;
  bool begun() const { return begun_; }

 private:
  detail::ClientCore& core_;
  const uint64_t link_;
  const bool begun_;
};

}  // namespace

int KvrGatewayClient::ReplayOn(uint64_t link) {
  const int tries = get_int_property_value(property::kSubscribeTryCount);
  if (tries < 1) return KVR_SUCCESS;
  // No link open: what is saved goes out on the next one.
  if (link == 0) return core_->NextToReplay(0) == nullptr ? KVR_SUCCESS : ERR_LINK_INVALID;
  const ReplayTurn turn(*core_, link);
  if (!turn.begun()) {
    error_print("acquire subscribe messages mutex failed! using...");
    return ERR_SUBSCRIBE_LOCK_FAILED;
  }
  // Every saved frame the link has not carried, in the order saved, also one saved meanwhile
  // that an older link carried.
  int k = 0;
  for (std::shared_ptr<VantrelMessage> frame; (frame = core_->NextToReplay(link)) != nullptr; ++k) {
    int ret = KVR_SUCCESS;
    for (int i = 1; i <= tries; ++i) {
      uint64_t on = link;
      ret = SubscribeOn(frame.get(), &on);
      if (ret == KVR_SUCCESS) break;
      if (ret == ERR_SUBSCRIBE_REFUSED) {
        error_print("redo Subscribe response reject at index[%d] failed! ret[%d]...[%d/%d]", k, ret,
                    i, tries);
        return ret;
      }
      error_print("redo Subscribe at index[%d] failed! ret[%d]...[%d/%d]", k, ret, i, tries);
      // Closing, or the link is down: no later try goes out on it.
      if (ret == ERR_CLIENT_QUITTING || ret == ERR_LINK_INVALID) break;
    }
    if (ret != KVR_SUCCESS) {
      error_print("redo subscribe failed at index[%d]", k);
      return ret;
    }
    core_->Replayed(frame.get(), link);
  }
  if (k > 0) debug_print("redo subscribe successfully!");
  return KVR_SUCCESS;
}

}  // namespace com::zarq::kvr::gateway
