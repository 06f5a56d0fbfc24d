#ifndef KVR_PYTHON_MODULE_REQUEST_TEXTS_H
#define KVR_PYTHON_MODULE_REQUEST_TEXTS_H

#include <jansson.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MDPlayback.pb.h"
#include "MDQuery.pb.h"
#include "MDSubscribe.pb.h"
#include "SecuritySourceType.pb.h"
#include "kvr_gateway/error_code.h"
#include "module/front_settings.h"
#include "module/json_request.h"

namespace com::zarq::kvr::python {

// What each request text decodes to, apart from sending it: the decoders need no client, so
// the sending functions and the fuzzers share them. `object` is the text's root object, or null
// for a text that is none; `trace` logs each value read.
//
// A subscribe, playback or market-data query text names nothing when it is no JSON object, or
// when the selections it gives leave nothing to ask for (each empty, no list, or a list of
// elements of the wrong shape only); nothing is sent for it and the request gives its code
// below, never 0.
constexpr int kSubscribeNamesNothing = gateway::ERR_INVALID_SUBSCRIBE_INPUT;
constexpr int kRequestNamesNothing = gateway::ERR_INVALID_BODY;  // playback, market-data query

// The login text: what the login sends, and the settings it carries for later calls, which the
// login stores all at once once it has begun (store_settings). Reading it stores nothing.
constexpr int32_t kPortNotGiven = -999;
struct LoginValues {
  std::string ip;
  int32_t port = kPortNotGiven;
  std::string user;
  std::string secret;
  bool is_token = false;
  int16_t thread_count = 4;
  std::vector<std::string> backups;  // "IP:Port" each
  SettingsChange settings;

  bool complete() const {
    return !ip.empty() && !user.empty() && !secret.empty() && port != kPortNotGiven;
  }
};
LoginValues read_login_values(json_t* object);

// What the log shows of a login text: the password (or token) replaced by kSecretMask. A text
// that is no JSON object may hold the secret anywhere, so none of it is shown.
constexpr const char* kSecretMask = "******";
std::string loggable_login_text(const JsonRequest& request);

// A subscribe text: the action and, for each list that names something, its message.
struct SubscribeRequests {
  int32_t action = 0;  // an ESubscribeActionType, COVERAGE unless the text says
  bool by_source_type = false;
  vantrel::model::SubscribeBySourceType source_types;
  bool by_id = false;
  vantrel::model::SubscribeByID ids;

  bool names_nothing() const { return !by_source_type && !by_id; }
};
SubscribeRequests read_subscribe(json_t* object, bool trace);

// A playback text: one request per usable ZARQSecurityIDs element, in order; none when it
// names nothing.
std::vector<vantrel::model::PlaybackRequest> read_playbacks(json_t* object, bool trace);

// A market-data query text, empty when it names nothing. An object without either selection
// key (MarketdataTypes, ZARQSecurityIDs) asks its query type (1012 unless DataType says) of
// everything; one whose value is no list selects nothing, as an empty list.
std::optional<vantrel::model::MDQueryRequest> read_mdquery(json_t* object, bool trace);

// A query-service text (`sync` for the synchronous form, which logs a little differently).
struct FinInfoQuery {
  int32_t query_type = kMissingInteger;
  std::map<std::string, std::string> params;
  std::unique_ptr<std::vector<vantrel::model::SecuritySourceType>> sources;
  std::unique_ptr<std::vector<std::string>> ids;
};
FinInfoQuery read_fin_info_query(json_t* object, bool sync, bool trace);

}  // namespace com::zarq::kvr::python

#endif
