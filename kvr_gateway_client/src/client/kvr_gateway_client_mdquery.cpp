// Market-data queries: the callback form, which only sends, and the result-vector form, which
// collects a series of answers.
#include <ctime>
#include <memory>
#include <new>

#include "MessageBody.pb.h"
#include "client/client_core.h"
#include "client/client_gate.h"
#include "client/request_waits.h"
#include "client/scope_guards.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "process/log/out_of_memory.h"
#include "process/properties/property_names.h"
#include "process/properties/property_units.h"
#include "session/message_class.h"
#include "session/request_frame.h"
#include "session/session_state.h"

namespace com::zarq::kvr::gateway {

namespace model = vantrel::model;
using MDQueryRequest = ClientInterface::MDQueryRequest;
using MDQueryResponse = ClientInterface::MDQueryResponse;

namespace {

// The four texts send_and_await logs for this query: a failed send (with its code), a sent
// request, no reply within the wait, and a reply abandoned because the client is closing.
const RequestTexts kQueryTexts = {
    "send mdquery request message failed! ret=%d\n", "send mdquery request message SUCCESS!",
    "get mdquery reply message timeout!\n", "mdquery reply abandoned: the client is closing"};

// Appends a copy of `response`; false when memory runs out.
bool append_copy(std::vector<model::MDQueryResponse*>& responses,
                 const model::MDQueryResponse& response) {
  // The slot is pushed before the copy is made, so a failed growth of the vector throws while no
  // copy exists yet, and a failed copy leaves a null slot to remove; neither order leaks a
  // response.
  try {
    responses.push_back(nullptr);
    responses.back() = new model::MDQueryResponse(response);
  } catch (const std::bad_alloc&) {
    // Only a null last slot is removed: when push_back itself threw, the vector is unchanged and
    // its last element is an earlier, non-null copy that must stay.
    if (!responses.empty() && responses.back() == nullptr) responses.pop_back();
    return false;
  }
  if (is_trace()) {
    debug_print("get mdquery response message[%d] index[%d] SUCCESS!",
                static_cast<int>(responses.size()), response.marketdatastream().serial());
  }
  return true;
}

// The result-vector form's work for `client`: sends `request`, then collects its answers into a
// new vector in `responses`.
int query_series(ClientInterface& client, detail::ClientCore& core, const MDQueryRequest& request,
                 std::vector<MDQueryResponse*>*& responses) {
  // The result-vector form works only when response callbacks are off; RequestMDQuery's callback
  // form asks for the opposite, so in each mode exactly one of the two forms is accepted.
  if (is_response_callback()) {
    error_print("please call close_response_callback in the initialisation function");
    return ERR_QUERY_BY_REFERENCE_IN_CALLBACK_MODE;
  }
  // The vector is made before anything can fail, so every return from here on leaves `responses`
  // pointing at a vector, possibly empty.
  responses = new std::vector<MDQueryResponse*>();
  std::unique_ptr<VantrelMessage> frame =
      make_request_frame(core.session(), QUERY_MESSAGE_CLASS, model::MD_QUERY_REQUEST);
  if (frame == nullptr) return ERR_OUT_OF_MEMORY;
  frame->body()->mutable_mdqueryrequest()->CopyFrom(request);
  seal_request_frame(*frame);

  // The ticket is keyed by this frame's interaction id and is used for the first answer in
  // send_and_await and for every later answer of the series in the loop below.
  WaitTicket ticket(core.life(), core.session(), core.pipeline(), core.pipeline().query_queue(),
                    frame->body()->interactionid());
  const int wait = get_int_property_value(property::kMdqueryResponseMessageWaitTime);
  VantrelMessage* answer = nullptr;
  uint64_t link = 0;
  const int ret = send_and_await(core.session(), *frame, ticket, wait, ERR_QUERY_RESPONSE_TIMEOUT,
                                 kQueryTexts, &link, answer);
  if (ret != KVR_SUCCESS) return ret;
  {
    DescReleaseObj<VantrelMessage> release(answer);
    const model::MessageBody* body = answer->body();
    if (body == nullptr || !body->has_mdqueryresponse()) {
      error_print("mdquery response message's body is NULL or doesn't have mdqueryresponse");
      return ERR_QUERY_RESPONSE_ERROR;
    }
    if (!body->mdqueryresponse().issuccess()) {
      error_print("mdquery response message responds failure!");
      return ERR_QUERY_FAILED;
    }
    if (!append_copy(*responses, body->mdqueryresponse())) {
      KVR_LOG_OUT_OF_MEMORY();
      return ERR_OUT_OF_MEMORY;
    }
    // An answer that is finished by itself ends the query with one response and skips the series
    // loop.
    if (body->mdqueryresponse().marketdatastream().isfinished()) return KVR_SUCCESS;
  }

  // A series: it ends when as many answers arrived as the finished one's serial, or `wait`
  // seconds after the first answer, or at a silence of `wait` seconds.
  const time_t start = std::time(nullptr);
  // Zero means the finished answer has not arrived yet; the vector already holds at least one
  // response, so the size check below cannot succeed before `expected` is set.
  size_t expected = 0;
  for (;;) {
    // A deadline for the whole series counted from `start`; on it, like on a silence, the answers
    // collected so far stay in the vector and the call reports success.
    if (std::time(nullptr) - start >= wait) {
      error_print("receive mdquery serial response messages timeout! skip receiving!\n");
      return KVR_SUCCESS;
    }
    answer = nullptr;
    switch (ticket.Wait(answer, wait)) {
      case WaitTicket::kTimeout:
        error_print("receive mdquery serial response messages timeout! skip receiving!\n");
        return KVR_SUCCESS;
      case WaitTicket::kClosed:
        error_print("mdquery reply abandoned: the client is closing");
        return ERR_CLIENT_QUITTING;
      case WaitTicket::kLinkDown:
        error_print("mdquery serial response abandoned: the link went down");
        return ERR_LINK_INVALID;
      case WaitTicket::kAnswer:
        break;
    }
    // The answer is released at the end of this iteration; append_copy has already copied what the
    // vector keeps.
    DescReleaseObj<VantrelMessage> release(answer);
    const model::MessageBody* body = answer->body();
    if (body == nullptr) {
      error_print("mdquery serial response message's body is NULL");
      return ERR_QUERY_RESPONSE_ERROR;
    }
    if (!body->has_mdqueryresponse()) {
      error_print("mdquery serial response message's body does not have mdqueryresponse");
      return ERR_QUERY_RESPONSE_ERROR;
    }
    const model::MDQueryResponse& response = body->mdqueryresponse();
    if (!response.issuccess()) {
      error_print("mdquery serial response message responds failure!");
      return ERR_QUERY_FAILED;
    }
    if (!append_copy(*responses, response)) {
      KVR_LOG_OUT_OF_MEMORY_PARENS();
      client.ReleaseQueryResult(responses);
      return ERR_OUT_OF_MEMORY;
    }
    // The finished answer's serial is taken as the total count, so answers may arrive in any
    // order: with serials 1, 3 (finished) and 2, `expected` becomes 3 at the second answer, which
    // holds 2, and the third answer brings the size to 3 and ends the query.
    if (response.marketdatastream().isfinished()) {
      expected = static_cast<size_t>(response.marketdatastream().serial());
      debug_print("get mdquery response response_count_to_receive[%d] current[%d] SUCCESS!",
                  static_cast<int>(expected), static_cast<int>(responses->size()));
    }
    if (responses->size() == expected) return KVR_SUCCESS;
  }
}

}  // namespace

// The callback form returns as soon as the frame is sent; it waits for no answer.
int KvrGatewayClient::RequestMDQuery(MDQueryRequest* request) {
  // A null request is refused before the gate is passed, so it never touches the client's core.
  if (request == nullptr) {
    error_print("invalid mdquery request: NULL");
    return ERR_NULL_MESSAGE;
  }
  return gate_->Pass([&](detail::ClientCore& core, uint64_t) {
    if (!is_response_callback()) {
      error_print("please call open_response_callback in the initialisation function");
      return ERR_QUERY_BY_CALLBACK_IN_REFERENCE_MODE;
    }
    std::unique_ptr<VantrelMessage> frame =
        make_request_frame(core.session(), QUERY_MESSAGE_CLASS, model::MD_QUERY_REQUEST);
    if (frame == nullptr) return ERR_OUT_OF_MEMORY;
    frame->body()->mutable_mdqueryrequest()->CopyFrom(*request);
    seal_request_frame(*frame);
    uint64_t link = 0;
    const int sent = detail::SessionAccess::SendRequest(core.session(), *frame, &link);
    if (sent < 0) {
      error_print("send mdquery request message failed! ret=%d\n", sent);
      return sent;
    }
    debug_print("send mdquery request message SUCCESS!");
    return KVR_SUCCESS;
  });
}

int KvrGatewayClient::RequestMDQuery(MDQueryRequest* request,
                                     std::vector<MDQueryResponse*>*& responses) {
  if (request == nullptr) {
    error_print("invalid mdquery request: NULL");
    return ERR_NULL_MESSAGE;
  }
  // `responses` is passed by reference, so query_series sets the caller's pointer to the vector it
  // makes.
  return gate_->Pass([&](detail::ClientCore& core, uint64_t) {
    return query_series(*this, core, *request, responses);
  });
}

}  // namespace com::zarq::kvr::gateway
