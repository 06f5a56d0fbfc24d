// Subscriptions: one request and its answer, the typed forms with their tries, the saved
// frames and their replay on every new link.
#include <memory>
#include <vector>

#include "MessageBody.pb.h"
#include "client/client_core.h"
#include "client/client_gate.h"
#include "client/request_waits.h"
#include "client/scope_guards.h"
#include "client/subscriptions.h"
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
using ESubscribeActionType = ClientInterface::ESubscribeActionType;
using MDSubscribeRequest = ClientInterface::MDSubscribeRequest;

namespace {

const RequestTexts kSubscribeTexts = {"send type subscribe message failed! ret=%d\n",
                                      "send subscribe request message SUCCESS!",
                                      // The send succeeded, so its code is 0.
                                      "get subscribe reponse message timeout! ret=0",
                                      "subscribe response abandoned: the client is closing"};

// Sends `request` (owned) and saves its frame once the server accepted it.
int subscribe(detail::ClientCore& core, std::unique_ptr<MDSubscribeRequest> request) {
  std::unique_ptr<VantrelMessage> frame =
      make_request_frame(core.session(), SUBSCRIBE_MESSAGE_CLASS, model::MD_SUBSCRIBE_REQUEST);
  if (frame == nullptr) return ERR_OUT_OF_MEMORY;
  frame->body()->set_allocated_mdsubscriberequest(request.release());
  seal_request_frame(*frame);
  uint64_t link = 0;
  const int ret = detail::subscribe_on(core, frame.get(), &link);
  if (ret != KVR_SUCCESS) return ret;
  const int saved = core.SaveSubscribeFrame(frame.release(), link);
  if (saved == ERR_LINK_INVALID) {
    // Its link went down, and the next one has been subscribed without it.
    error_print("subscribe response came on a link that is down by now: not saved");
  }
  if (saved != KVR_SUCCESS) return saved;
  debug_print("save subscribe request message!");
  return KVR_SUCCESS;
}

// A typed subscribe: up to subscribe_try_count fresh requests, each with `part` copied in
// through `mutable_part` and handed to the client's Subscribe, virtual so that a subclass's own
// is used. All the tries are one operation: the client stays alive between them, and once a Close
// or the client's end overtook them no later try touches the client.
template <typename Part>
int typed_subscribe(KvrGatewayClient& client, detail::ClientGate& gate, ESubscribeActionType action,
                    const char* name, const Part* part,
                    Part* (MDSubscribeRequest::*mutable_part)()) {
  if (part == nullptr) {
    error_print("invalid %s input", name);
    return ERR_INVALID_SUBSCRIBE_INPUT;
  }
  return gate.Pass([&](detail::ClientCore& core, uint64_t run) {
    const int tries = get_int_property_value(property::kSubscribeTryCount);
    for (int i = 1; i <= tries; ++i) {
      if (!core.life().Current(run)) return core.life().EndCode();
      auto request = std::make_unique<MDSubscribeRequest>();
      request->set_subscribeactiontype(action);
      (request.get()->*mutable_part)()->CopyFrom(*part);
      const int ret = client.Subscribe(request.release());
      if (ret == KVR_SUCCESS || ret == ERR_SUBSCRIBE_REFUSED) return ret;
      // Closing: no later try can be answered.
      if (ret == ERR_CLIENT_QUITTING) return ret;
      error_print("%s failed! ret[%d]...[%d/%d]", name, ret, i, tries);
    }
    return ERR_SUBSCRIBE_FAILED;
  });
}

}  // namespace

int KvrGatewayClient::Subscribe(MDSubscribeRequest* request) {
  std::unique_ptr<MDSubscribeRequest> owned(request);
  if (request == nullptr) {
    error_print("invalid Subscribe input");
    return ERR_INVALID_SUBSCRIBE_INPUT;
  }
  return gate_->Pass(
      [&](detail::ClientCore& core, uint64_t) { return subscribe(core, std::move(owned)); });
}

int KvrGatewayClient::SubscribeAll(ESubscribeActionType action, model::SubscribeAll* all) {
  return typed_subscribe(*this, *gate_, action, "SubscribeAll", all,
                         &MDSubscribeRequest::mutable_subscribeall);
}

int KvrGatewayClient::SubscribeBySourceType(ESubscribeActionType action,
                                            model::SubscribeBySourceType* source_type) {
  return typed_subscribe(*this, *gate_, action, "SubscribeBySourceType", source_type,
                         &MDSubscribeRequest::mutable_subscribebysourcetype);
}

int KvrGatewayClient::SubscribeByID(ESubscribeActionType action, model::SubscribeByID* by_id) {
  return typed_subscribe(*this, *gate_, action, "SubscribeByID", by_id,
                         &MDSubscribeRequest::mutable_subscribebyid);
}

int KvrGatewayClient::SubscribeByMessage(VantrelMessage* frame) {
  return gate_->Pass([&](detail::ClientCore& core, uint64_t) {
    uint64_t link = 0;
    return detail::subscribe_on(core, frame, &link);
  });
}

namespace detail {

int subscribe_on(ClientCore& core, VantrelMessage* frame, uint64_t* link) {
  if (frame == nullptr || frame->body() == nullptr) {
    error_print("invalid subscribe request message");
    return ERR_NULL_MESSAGE;
  }
  const int64_t id = frame->body()->interactionid();
  // Claimed before the send, so the answer is kept for this request whoever takes it.
  WaitTicket ticket(core.life(), core.session(), core.pipeline(), core.pipeline().subscribe_queue(),
                    id);
  const int wait = get_int_property_value(property::kSubscribeResponseMessageWaitTime);
  VantrelMessage* answer = nullptr;
  const int ret = send_and_await(core.session(), *frame, ticket, wait,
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
  if (is_response_callback()) {
    core.relay().OnSubscribeResponse(response);
    // Forked in the callback: the child's request (or replay) is the parent's, and goes no
    // further.
    if (core.life().Inherited()) return ERR_START_HANDLE_THREAD;
  }
  if (response.issuccess()) {
    debug_print("subscribe response result: SUCCESS!");
    return KVR_SUCCESS;
  }
  error_print("subscribe response result: FAIL! ERROR INFO[%d,%s]",
              response.errorcontext().errorcode(),
              utf8_to_gb2312(response.errorcontext().message()).c_str());
  return ERR_SUBSCRIBE_REFUSED;
}

namespace {

// A replay of one link for a scope; one at a time per link: a second one (from a callback of
// the first, or beside it) would send again the frame the first has in flight.
class ReplayTurn {
 public:
  ReplayTurn(ClientCore& core, uint64_t link)
      : core_(core), link_(link), begun_(core.BeginReplay(link)) {}
  ~ReplayTurn() {
    if (begun_) core_.EndReplay(link_);
  }
  ReplayTurn(const ReplayTurn&) = delete;
  ReplayTurn& operator=(const ReplayTurn&) = delete;
  bool begun() const { return begun_; }

 private:
  ClientCore& core_;
  const uint64_t link_;
  const bool begun_;
};

}  // namespace

int replay_on(ClientCore& core, uint64_t link) {
  const int tries = get_int_property_value(property::kSubscribeTryCount);
  if (tries < 1) return KVR_SUCCESS;
  // No link open: what is saved goes out on the next one.
  if (link == 0) return core.NextToReplay(0) == nullptr ? KVR_SUCCESS : ERR_LINK_INVALID;
  const ReplayTurn turn(core, link);
  if (!turn.begun()) {
    error_print("acquire subscribe messages mutex failed! using...");
    return ERR_SUBSCRIBE_LOCK_FAILED;
  }
  // Every saved frame the link has not carried, in the order saved, also one saved meanwhile
  // that an older link carried.
  int k = 0;
  for (std::shared_ptr<VantrelMessage> frame; (frame = core.NextToReplay(link)) != nullptr; ++k) {
    int ret = KVR_SUCCESS;
    for (int i = 1; i <= tries; ++i) {
      uint64_t on = link;
      ret = subscribe_on(core, frame.get(), &on);
      if (ret == KVR_SUCCESS) break;
      if (ret == ERR_SUBSCRIBE_REFUSED) {
        error_print("redo Subscribe response reject at index[%d] failed! ret[%d]...[%d/%d]", k, ret,
                    i, tries);
        return ret;
      }
      error_print("redo Subscribe at index[%d] failed! ret[%d]...[%d/%d]", k, ret, i, tries);
      // Closing, forked in a callback, or the link is down: no later try goes out on it.
      if (ret == ERR_CLIENT_QUITTING || ret == ERR_START_HANDLE_THREAD || ret == ERR_LINK_INVALID) {
        break;
      }
    }
    if (ret != KVR_SUCCESS) {
      error_print("redo subscribe failed at index[%d]", k);
      return ret;
    }
    core.Replayed(frame.get(), link);
  }
  if (k > 0) debug_print("redo subscribe successfully!");
  return KVR_SUCCESS;
}

}  // namespace detail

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
  return gate_->Pass([&](detail::ClientCore& core, uint64_t) {
    // Carried by no link yet: every next link's replay sends it.
    return core.SaveSubscribeFrame(owned.release(), 0);
  });
}

int KvrGatewayClient::RedoSubscribe() {
  return gate_->Pass([](detail::ClientCore& core, uint64_t) {
    // From a callback of the login run whose new link waits for its replay, the replay is that
    // run's: it goes first, and opens the link.
    detail::SessionAccess::ReplayForRunHere(core.session());
    return detail::replay_on(core, detail::SessionAccess::OpenLink(core.session()));
  });
}

}  // namespace com::zarq::kvr::gateway
