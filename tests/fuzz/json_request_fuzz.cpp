// The Python front end's JSON request texts (login, subscribe, playback, market-data query and
// query-service texts) through the decoders that turn them into requests, without a client.
// Every text is read by all five. What must hold:
// - a text decodes the same way each time, and jansson's own dump of a decoded text decodes to
//   the same requests (nothing depends on spelling, spacing or a repeated key's earlier value);
// - no request carries a missing value (-999) or an empty security id;
// - a market-data query asks of everything only for a text that gives no selection at all;
// - the login text's log form is the text with the password masked, or the mask alone.
#include <jansson.h>

#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "fuzz/fuzz_target.h"
#include "module/json_request.h"
#include "module/request_texts.h"

namespace {

namespace py = com::zarq::kvr::python;
namespace model = com::zarq::kvr::vantrel::model;
using py::kMissingInteger;

using JsonPtr = std::unique_ptr<json_t, void (*)(json_t*)>;

// Everything the five decoders make of one text, in one comparable string.
std::string decoded_requests(const py::JsonRequest& text, bool trace) {
  json_t* object = text.object();
  std::string all;
  const py::LoginValues login = py::read_login_values(object);
  all += login.ip + '\n' + std::to_string(login.port) + '\n' + login.user + '\n' + login.secret +
         '\n' + std::to_string(login.is_token) + std::to_string(login.thread_count) + '\n';
  for (const std::string& backup : login.backups) {
    KVR_FUZZ_CHECK(backup.find(':') != std::string::npos);
    all += backup + '\n';
  }

  const py::SubscribeRequests subscribe = py::read_subscribe(object, trace);
  for (const auto& detail : subscribe.source_types.subscribebysourcetypedetail()) {
    KVR_FUZZ_CHECK(detail.securitysourcetypes().securityidsource() != kMissingInteger &&
                   detail.securitysourcetypes().securitytype() != kMissingInteger);
    KVR_FUZZ_CHECK(detail.marketdatatypes_size() == 1 &&
                   detail.marketdatatypes(0) != kMissingInteger);
  }
  for (const auto& detail : subscribe.ids.subscribebyiddetails()) {
    KVR_FUZZ_CHECK(!detail.zarqsecurityid().empty());
    KVR_FUZZ_CHECK(detail.marketdatatypes_size() == 1 &&
                   detail.marketdatatypes(0) != kMissingInteger);
  }
  // A list is sent only when it names something.
  KVR_FUZZ_CHECK(subscribe.by_source_type ==
                 (subscribe.source_types.subscribebysourcetypedetail_size() > 0));
  KVR_FUZZ_CHECK(subscribe.by_id == (subscribe.ids.subscribebyiddetails_size() > 0));
  all += std::to_string(subscribe.action) + std::to_string(subscribe.by_source_type) +
         std::to_string(subscribe.by_id) + subscribe.source_types.SerializeAsString() +
         subscribe.ids.SerializeAsString();

  for (const model::PlaybackRequest& playback : py::read_playbacks(object, trace)) {
    KVR_FUZZ_CHECK(playback.zarqsecurityids_size() == 1 && !playback.zarqsecurityids(0).empty());
    KVR_FUZZ_CHECK(playback.replaydatatype() != kMissingInteger);
    all += playback.SerializeAsString();
  }

  if (const std::optional<model::MDQueryRequest> query = py::read_mdquery(object, trace)) {
    KVR_FUZZ_CHECK(object != nullptr);
    const bool selects = json_object_get(object, "MarketdataTypes") != nullptr ||
                         json_object_get(object, "ZARQSecurityIDs") != nullptr;
    KVR_FUZZ_CHECK(!selects ||
                   query->zarqsecurityids_size() + query->securitysourcetype_size() > 0);
    for (const std::string& id : query->zarqsecurityids()) KVR_FUZZ_CHECK(!id.empty());
    for (const auto& pair : query->securitysourcetype()) {
      KVR_FUZZ_CHECK(pair.securityidsource() != kMissingInteger &&
                     pair.securitytype() != kMissingInteger);
    }
    all += query->SerializeAsString();
  }

  for (bool sync : {true, false}) {
    const py::FinInfoQuery fin = py::read_fin_info_query(object, sync, trace);
    all += std::to_string(fin.query_type) + '\n';
    for (const auto& param : fin.params) all += param.first + '=' + param.second + '\n';
    if (fin.ids) {
      for (const std::string& id : *fin.ids) {
        KVR_FUZZ_CHECK(!id.empty());
        all += id + '\n';
      }
    }
    if (fin.sources) {
      for (const auto& pair : *fin.sources) {
        KVR_FUZZ_CHECK(pair.securityidsource() != kMissingInteger &&
                       pair.securitytype() != kMissingInteger);
        all += pair.SerializeAsString();
      }
    }
  }
  return all;
}

void check_loggable_login(const py::JsonRequest& text) {
  const std::string shown = py::loggable_login_text(text);
  if (text.object() == nullptr) {
    KVR_FUZZ_CHECK(shown == py::kSecretMask);
    return;
  }
  JsonPtr expected(json_deep_copy(text.object()), json_decref);
  KVR_FUZZ_CHECK(expected != nullptr);
  if (json_object_get(expected.get(), "Password") != nullptr) {
    json_object_set_new(expected.get(), "Password", json_string(py::kSecretMask));
  }
  JsonPtr logged(json_loads(shown.c_str(), 0, nullptr), json_decref);
  KVR_FUZZ_CHECK(logged != nullptr && json_equal(logged.get(), expected.get()));
}

void Init() { kvr_fuzz::QuietLogs(); }

void Run(const uint8_t* data, size_t size) {
  // A C text, as the module receives it: it ends at the first NUL.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const bool trace = size % 2 == 1;
  const py::JsonRequest first(bytes.c_str());
  const py::JsonRequest second(bytes.c_str());
  KVR_FUZZ_CHECK(first.decoded() == second.decoded());
  const std::string requests = decoded_requests(first, trace);
  KVR_FUZZ_CHECK(decoded_requests(second, trace) == requests);
  check_loggable_login(first);
  if (!first.decoded()) return;

  std::unique_ptr<char, void (*)(void*)> dumped(json_dumps(first.root(), 0), std::free);
  KVR_FUZZ_CHECK(dumped != nullptr);
  const py::JsonRequest again(dumped.get());
  KVR_FUZZ_CHECK(again.decoded() && json_equal(again.root(), first.root()));
  KVR_FUZZ_CHECK(decoded_requests(again, trace) == requests);
}

// A text made by jansson from a pack format, as a host's JSON library would write it.
std::string text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  JsonPtr value(json_vpack_ex(nullptr, 0, format, args), json_decref);
  va_end(args);
  if (!value) std::abort();
  std::unique_ptr<char, void (*)(void*)> dumped(json_dumps(value.get(), 0), std::free);
  return dumped.get();
}

void Seeds(kvr_fuzz::SeedSink& sink) {
  sink.Add("login", text("{s:s, s:i, s:s, s:s, s:b, s:i, s:s, s:b, s:s, s:[{s:s, s:i}, {s:s}]}",
                         "MainServerIP", "127.0.0.1", "MainServerPort", 9500, "UserName", "user",
                         "Password", "secret", "IsToken", 0, "Thread_Count", 70000, "QueryAddress",
                         "127.0.0.1:9552", "QuerySSL", 1, "CertPath", "./cert", "BackServer", "IP",
                         "127.0.0.2", "Port", 9501, "IP", "no-port"));
  sink.Add("subscribe",
           text("{s:i, s:[{s:i, s:i, s:i}, {s:i}, i], s:[{s:s, s:i}, {s:s, s:i}]}", "DataType", 2,
                "MarketdataTypes", "ESecurityIDSource", 101, "ESecurityType", 2, "EMarketDataType",
                11, "ESecurityType", 2, 7, "ZARQSecurityIDs", "ZARQSecurityID", "600000.SH",
                "EMarketDataType", 11, "ZARQSecurityID", "", "EMarketDataType", -999));
  sink.Add("playback",
           text("{s:s, s:s, s:s, s:i, s:i, s:[{s:s, s:i}, {s:s}], s:[{s:i, s:i}]}", "TaskID",
                "task-1", "StartTime", "20240102093000", "EndTime", "20240102150000",
                "ExrightsType", 2, "Sort", 1, "ZARQSecurityIDs", "ZARQSecurityID", "600000.SH",
                "EMarketDataType", 20, "ZARQSecurityID", "000001.SZ", "MarketdataTypes",
                "ESecurityIDSource", 102, "ESecurityType", 4));
  sink.Add("mdquery", text("{s:i, s:[{s:i, s:i}, {s:i}], s:[s, s, i]}", "DataType", 3,
                           "MarketdataTypes", "ESecurityIDSource", 101, "ESecurityType", 2,
                           "ESecurityType", 2, "ZARQSecurityIDs", "600000.SH", "", 5));
  sink.Add("mdquery_not_lists", text("{s:i, s:s, s:n}", "DataType", 2, "ZARQSecurityIDs",
                                     "600000.SH", "MarketdataTypes"));
  sink.Add("fin_info",
           text("{s:i, s:{s:s, s:i, s:s}, s:[s, s, n], s:[{s:i, s:i}]}", "DataType", 3001, "Params",
                "MARKET", "XSHG", "LIMIT", 10, "DATE", "20240102", "ZARQSecurityIDs", "600000.SH",
                "", "MarketdataTypes", "ESecurityIDSource", 101, "ESecurityType", 2));
  sink.Add("wrong_types",
           text("{s:s, s:f, s:{}, s:[i, i], s:i, s:i}", "DataType", "2", "MainServerPort", 9500.0,
                "ZARQSecurityIDs", "MarketdataTypes", 1, 2, "Password", -1, "Thread_Count", -3));
  sink.Add("beyond_32_bits",
           "{\"DataType\": 4294967298, \"MainServerPort\": -4294967295,"
           " \"Password\": \"a\", \"Password\": \"b\"}");
  sink.Add("array_root", "[{\"Password\": \"secret\"}]");
  sink.Add("not_json", "{\"Password\": \"secret\",");
}

}  // namespace

KVR_FUZZ_TARGET(json_request, Init, Run, Seeds)
