// The subscribe, playback and market-data query requests of the C interface: the host's wire
// bytes parsed into the request message, then the client's operation.
#include <google/protobuf/text_format.h>

#include <memory>
#include <string>
#include <vector>

#include "client_rule.h"
#include "export_guard.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway_csharp.h"
#include "process/log/console_note.h"
#include "query_result.h"
#include "result_buffers.h"

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;
using gw::csharp::guard_export;
using gw::csharp::parse_host_bytes;

namespace {

// The replayFuncType values a playback request may carry: the id-list form, and the two that
// the client sends as they are.
constexpr int kPlaybackByIds = 3;
constexpr int kPlaybackAsIs0 = 0;
constexpr int kPlaybackAsIs2 = 2;
// The sortType that the id-list form sends for its flag off.
constexpr int kSortFlagOff = 1;

// Gets the client, held for the call, parses the host's bytes as a Message and runs `call` with
// both: the lease's code without a client, ERR_INVALID_SUBSCRIBE_INPUT (and a DEBUG line naming
// `name`) when the bytes do not parse.
template <typename Message, typename Call>
int run_request(const char* name, const char* bytes, int size, Call call) {
  const gw::ClientLease client = gw::csharp::request_client();
  if (!client) return client.code();
  Message message;
  if (!parse_host_bytes(bytes, size, &message)) {
    gw::debug_print("===>%s parse from array buf failed!!!!", name);
    return gw::ERR_INVALID_SUBSCRIBE_INPUT;
  }
  return call(client.get(), &message);
}

gw::ClientInterface::ESubscribeActionType action_of(int action) {
  return static_cast<gw::ClientInterface::ESubscribeActionType>(action);
}

int playback(gw::ClientInterface* client, model::PlaybackRequest* request) {
  switch (request->replayfunctype()) {
    case kPlaybackByIds:
      return client->RequestPlayback(std::vector<std::string>(request->zarqsecurityids().begin(),
                                                              request->zarqsecurityids().end()),
                                     request->starttime(), request->stoptime(),
                                     request->replaydatatype(), request->exrightstype(),
                                     request->sorttype() != kSortFlagOff);
    case kPlaybackAsIs0:
    case kPlaybackAsIs2:
      return client->RequestPlayback(request);
    default:
      gw::error_print("illegal playback reqeust: %d", request->replayfunctype());
      return gw::ERR_PLAYBACK_REFUSED;
  }
}

int mdquery(gw::ClientInterface* client, model::MDQueryRequest* request, char** data,
            unsigned int** sizes, int* count) {
  // Before the query goes out: an answer with nowhere to go is not asked for.
  gw::csharp::QueryBuffers* buffers = gw::csharp::query_buffers();
  if (buffers == nullptr) {
    gw::error_print("request_mdquery: no memory for the result buffers");
    return gw::ERR_OUT_OF_MEMORY;
  }
  std::vector<model::MDQueryResponse*>* result = nullptr;
  int ret = client->RequestMDQuery(request, result);
  if (ret == gw::KVR_SUCCESS && result != nullptr) {
    ret = gw::csharp::hand_out_query_result(*result, *buffers, data, sizes, count);
  }
  client->ReleaseQueryResult(result);
  return ret;
}

}  // namespace

extern "C" {

int subscribe(const char* bytes, int size) {
  return guard_export("subscribe", gw::csharp::kExportFailed, [&] {
    const gw::ClientLease client = gw::csharp::request_client();
    if (!client) return client.code();
    auto request = std::make_unique<model::MDSubscribeRequest>();
    if (!parse_host_bytes(bytes, size, request.get())) {
      gw::debug_print("===>subscribe parse from array buf failed!!!!");
      return -2;
    }
    return client->Subscribe(request.release());  // the client owns the request from here on
  });
}

int subscribe_all(int action, const char* bytes, int size) {
  return guard_export("subscribe_all", gw::csharp::kExportFailed, [&] {
    return run_request<model::SubscribeAll>(
        "subscribe_all", bytes, size, [&](gw::ClientInterface* client, model::SubscribeAll* m) {
          return client->SubscribeAll(action_of(action), m);
        });
  });
}

int subscribe_by_id(int action, const char* bytes, int size) {
  return guard_export("subscribe_by_id", gw::csharp::kExportFailed, [&] {
    return run_request<model::SubscribeByID>(
        "subscribe_by_id", bytes, size, [&](gw::ClientInterface* client, model::SubscribeByID* m) {
          return client->SubscribeByID(action_of(action), m);
        });
  });
}

int subscribe_by_source_type(int action, const char* bytes, int size) {
  return guard_export("subscribe_by_source_type", gw::csharp::kExportFailed, [&] {
    return run_request<model::SubscribeBySourceType>(
        "subscribe_by_source_type", bytes, size,
        [&](gw::ClientInterface* client, model::SubscribeBySourceType* m) {
          std::string text;
          google::protobuf::TextFormat::PrintToString(*m, &text);
          gw::console_note(text.c_str());
          return client->SubscribeBySourceType(action_of(action), m);
        });
  });
}

int request_playback(const char* bytes, int size) {
  return guard_export("request_playback", gw::csharp::kExportFailed, [&] {
    return run_request<model::PlaybackRequest>("request_playback", bytes, size, playback);
  });
}

int request_mdquery(const char* bytes, int size, char** data, unsigned int** sizes, int* count) {
  return guard_export("request_mdquery", gw::csharp::kExportFailed, [&] {
    if (data == nullptr || sizes == nullptr || count == nullptr) {
      gw::error_print("request_mdquery: no place for the result (a null output pointer)");
      return gw::ERR_INVALID_SUBSCRIBE_INPUT;
    }
    return run_request<model::MDQueryRequest>(
        "request_mdquery", bytes, size,
        [&](gw::ClientInterface* client, model::MDQueryRequest* request) {
          return mdquery(client, request, data, sizes, count);
        });
  });
}

int request_mdquery_callback(const char* bytes, int size) {
  return guard_export("request_mdquery_callback", gw::csharp::kExportFailed, [&] {
    return run_request<model::MDQueryRequest>(
        "request_mdquery", bytes, size,
        [](gw::ClientInterface* client, model::MDQueryRequest* request) {
          return client->RequestMDQuery(request);
        });
  });
}

}  // extern "C"
