/*
 * Decodes the JSON request texts into what each request sends: login values with the settings they
 * carry, subscribe messages, playback requests, a market-data query and a query-service query.
 * Each reader pulls one key at a time through the member helpers, so a key that is absent or of
 * the wrong type leaves its default, and most values found are logged under trace. Array elements
 * go through read_source_type and read_security, and an element that lacks a needed member is
 * skipped rather than ending the list. Small helpers map the text's numeric codes before they are
 * cast to the message enums.
 */
#include "module/request_texts.h"

#include <cstdio>
#include <cstdlib>

#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "module/front_settings.h"
#include "module/request_elements.h"

namespace com::zarq::kvr::python {

namespace model = vantrel::model;
namespace gw = gateway;

namespace {

// "IP:Port" of each element with a string IP and an integer Port, in array order.
std::vector<std::string> backup_servers(json_t* list) {
  std::vector<std::string> backups;
  size_t index;
  json_t* element;
  json_array_foreach(list, index, element) {
    std::string ip;
    int32_t port;
    // An element that lacks either member is skipped and the rest are still read:
    // {"IP":"h","Port":9000} gives "h:9000".
    if (string_member(element, "IP", &ip) && int32_member(element, "Port", &port)) {
      backups.push_back(ip + ":" + std::to_string(port));
    }
  }
  return backups;
}

// DataType 1 to 4 name the actions COVERAGE to CANCEL; any other number is the action itself.
int32_t subscribe_action(int32_t data_type) {
  // Subtracts one only within 1 to 4. DataType 2 gives action 1, while 0 and 5 pass through as raw
  // action numbers.
  return data_type >= 1 && data_type <= 4 ? data_type - 1 : data_type;
}

void skip_subscribe_element(bool trace) {
  // Only logs. The caller then goes on to the next element, so one bad element never drops the
  // others.
  if (trace) gw::error_print("subscribe parameter non conformance");
}

// ExrightsType 1 to 3 name NO_EXRIGHTS to BACKWARD_EXRIGHTS (10 to 12); any other number
// (0 the default) is the type itself.
int32_t exrights_type(int32_t value) { return value >= 1 && value <= 3 ? value + 9 : value; }

// Used when the text has no integer DataType; it equals what DataType 2 maps to.
constexpr int32_t kDefaultQueryType = 1012;

// DataType 3 gives 1021. A value outside 1 to 4, 1021 itself among them, passes through as the
// query type.
int32_t query_type(int32_t data_type) {
  switch (data_type) {
    case 1:
      return 1011;
    case 2:
      return 1012;
    case 3:
      return 1021;
    case 4:
      return 1013;
    default:
      return data_type;
  }
}

}  // namespace

LoginValues read_login_values(json_t* object) {
  // Read once, so every log line of one login text follows the same trace setting.
  const bool trace = gw::is_trace();
  LoginValues values;
  // A text that is no JSON object gives all defaults, which complete() reports as incomplete
  // because ip, user and secret stay empty.
  if (object == nullptr) return values;
  SettingsChange& change = values.settings;
  if (string_member(object, "UserName", &values.user)) {
    change.user = values.user;
    if (trace) gw::debug_print("UserName: %s \r\n", values.user.c_str());
  }
  if (string_member(object, "Password", &values.secret)) {
    change.password = values.secret;
    // Only the mask is logged, never the password or token itself.
    if (trace) gw::debug_print("Password: %s \r\n", kSecretMask);
  }
  if (string_member(object, "MainServerIP", &values.ip) && trace) {
    gw::debug_print("MainServerIP: %s \r\n", values.ip.c_str());
  }
  if (int32_member(object, "MainServerPort", &values.port) && trace) {
    gw::debug_print("MainServerPort: %d \r\n", values.port);
  }
  std::string text;
  // An empty QueryAddress sets nothing in the change, just as if the key were absent.
  if (string_member(object, "QueryAddress", &text) && !text.empty()) change.address = text;
  if (string_member(object, "QueryCert", &text)) {
    if (trace) gw::debug_print("QueryCert: %s \r\n", text.c_str());
    // The cert is logged even when empty, but only a non-empty one goes into the change.
    if (!text.empty()) change.cert = text;
  }
  if (bool_member(object, "IsToken", &values.is_token) && trace) {
    gw::debug_print("is_token: %d \r\n", values.is_token ? 1 : 0);
  }
  bool query_ssl;
  if (bool_member(object, "QuerySSL", &query_ssl)) {
    change.ssl = query_ssl;
    if (trace) gw::debug_print("QuerySSL: %d \r\n", query_ssl ? 1 : 0);
  }
  int32_t size;
  if (int32_member(object, "QueryMaxQuerySize", &size)) {
    // Any size read goes into the change, smaller ones included. Only the log line depends on the
    // comparison with the stored size.
    change.max_query_size = size;
    // Told here, in the order of the keys, as a raise of the size stored now.
    if (trace && size > query_settings().max_query_size) {
      gw::debug_print("QueryMaxQuerySize: %d \r\n", size);
    }
  }
  json_t* count = json_object_get(object, "Thread_Count");
  if (json_is_integer(count)) {
    // Keeps the low 16 bits as a signed value with no range check: 5 stays 5, 70000 becomes 4464
    // and 40000 becomes -25536. A key that is absent or not an integer leaves the default 4.
    values.thread_count = static_cast<int16_t>(
        static_cast<uint16_t>(static_cast<uint64_t>(json_integer_value(count))));
    if (trace) gw::debug_print("THREAD_COUNT: %d \r\n", values.thread_count);
  }
  if (string_member(object, "CertPath", &text)) {
    if (trace) gw::debug_print("CertPath: %s \r\n", text.c_str());
    if (!text.empty()) change.cert_path = text;
  }
  // Backups are set only when BackServer is an array, and its usable elements keep their order.
  if (json_t* list = array_member(object, "BackServer")) values.backups = backup_servers(list);
  return values;
}

std::string loggable_login_text(const JsonRequest& request) {
  json_t* object = request.object();
  if (object == nullptr) return kSecretMask;
  // Works on a copy so the request's own object keeps the real password. Each failure on the way
  // (no object, the copy, the replacement, the dump) returns only the mask, so the secret is never
  // shown.
  std::unique_ptr<json_t, void (*)(json_t*)> copy(json_copy(object), json_decref);
  if (!copy) return kSecretMask;
  // The password is replaced only when present; a text without one is dumped as it is.
  if (json_object_get(copy.get(), "Password") != nullptr &&
      json_object_set_new(copy.get(), "Password", json_string(kSecretMask)) != 0) {
    return kSecretMask;
  }
  // json_dumps returns a malloc'd string or null, so it is released with free, and a null result
  // falls back to the mask.
  std::unique_ptr<char, void (*)(void*)> text(json_dumps(copy.get(), 0), std::free);
  return text ? text.get() : kSecretMask;
}

SubscribeRequests read_subscribe(json_t* object, bool trace) {
  SubscribeRequests requests;
  requests.action = model::COVERAGE;
  int32_t data_type;
  if (int32_member(object, "DataType", &data_type)) {
    // The trace line shows the mapped action, not the DataType read: DataType 1 is logged as 0.
    requests.action = subscribe_action(data_type);
    if (trace) gw::debug_print("DataType: %d \r\n", requests.action);
  }
  size_t index;
  json_t* element;
  // Each element that is no object, or that lacks any of its three integers, is skipped with a log
  // under trace.
  if (json_t* list = array_member(object, "MarketdataTypes")) {
    json_array_foreach(list, index, element) {
      if (!json_is_object(element)) {
        skip_subscribe_element(trace);
        continue;
      }
      const SourceTypeElement e = read_source_type(element, true, trace);
      if (!e.usable_with_data_type()) {
        skip_subscribe_element(trace);
        continue;
      }
      // Each usable element becomes its own detail with one market-data type, so two elements with
      // the same source and type give two details.
      model::SubscribeBySourceTypeDetail* detail =
          requests.source_types.add_subscribebysourcetypedetail();
      detail->mutable_securitysourcetypes()->set_securityidsource(
          static_cast<kvr::model::ESecurityIDSource>(e.source));
      detail->mutable_securitysourcetypes()->set_securitytype(
          static_cast<kvr::model::ESecurityType>(e.type));
      detail->add_marketdatatypes(static_cast<model::EMarketDataType>(e.data_type));
    }
    // Set only when at least one element was kept. A list of bad elements adds nothing toward
    // naming something, and if the ID list keeps none either, names_nothing() is true.
    requests.by_source_type = requests.source_types.subscribebysourcetypedetail_size() > 0;
  }
  if (json_t* list = array_member(object, "ZARQSecurityIDs")) {
    json_array_foreach(list, index, element) {
      if (!json_is_object(element)) {
        skip_subscribe_element(trace);
        continue;
      }
      const SecurityElement e = read_security(element, trace);
      if (!e.usable()) {
        skip_subscribe_element(trace);
        continue;
      }
      model::SubscribeByIDDetail* detail = requests.ids.add_subscribebyiddetails();
      detail->set_zarqsecurityid(e.id);
      detail->add_marketdatatypes(static_cast<model::EMarketDataType>(e.data_type));
    }
    // Like the source-type flag: an ID list whose elements were all skipped leaves by_id false.
    requests.by_id = requests.ids.subscribebyiddetails_size() > 0;
  }
  return requests;
}

std::vector<model::PlaybackRequest> read_playbacks(json_t* object, bool trace) {
  std::vector<model::PlaybackRequest> requests;
  if (object == nullptr) return requests;
  int32_t number;
  // DataType is logged, but no request uses it.
  if (int32_member(object, "DataType", &number) && trace) {
    gw::debug_print("DataType: %d \r\n", number);
  }
  std::string start_time;
  std::string stop_time;
  std::string task_id;
  int32_t exrights = 0;
  int32_t sort = 0;
  if (string_member(object, "StartTime", &start_time) && trace) {
    gw::debug_print("StartTime: %s \r\n", start_time.c_str());
  }
  if (string_member(object, "EndTime", &stop_time) && trace) {
    gw::debug_print("EndTime: %s \r\n", stop_time.c_str());
  }
  // TaskID is never logged. An absent one gives every request an empty task id.
  string_member(object, "TaskID", &task_id);
  // The mapped value is stored but the raw one is logged: ExrightsType 2 is logged as 2 and sent
  // as 11.
  if (int32_member(object, "ExrightsType", &number)) {
    exrights = exrights_type(number);
    if (trace) gw::debug_print("ExrightsType: %d \r\n", number);
  }
  if (int32_member(object, "Sort", &sort) && trace) gw::debug_print("Sort: %d \r\n", sort);

  size_t index;
  json_t* element;
  // Logged only: playback takes its types from the security elements.
  if (json_t* list = array_member(object, "MarketdataTypes")) {
    json_array_foreach(list, index, element) {
      if (json_is_object(element)) read_source_type(element, true, trace);
    }
  }
  if (json_t* list = array_member(object, "ZARQSecurityIDs")) {
    json_array_foreach(list, index, element) {
      // A non-object element reads as an empty SecurityElement, which is unusable, so it is
      // skipped with the same log as one that lacks a member.
      const SecurityElement e =
          json_is_object(element) ? read_security(element, trace) : SecurityElement();
      if (!e.usable()) {
        if (trace) gw::error_print("request playback parameter non conformance");
        continue;
      }
      // Every request carries the same task id, times, exrights and sort, but only its own
      // security and data type. Two usable elements give two requests that share a TaskID.
      model::PlaybackRequest& playback = requests.emplace_back();
      playback.set_taskid(task_id);
      playback.add_zarqsecurityids(e.id);
      playback.set_starttime(start_time);
      playback.set_stoptime(stop_time);
      playback.set_replaydatatype(static_cast<model::EMarketDataType>(e.data_type));
      playback.set_exrightstype(static_cast<model::EPlaybackExrightsType>(exrights));
      playback.set_sorttype(sort);
    }
  }
  return requests;
}

std::optional<model::MDQueryRequest> read_mdquery(json_t* object, bool trace) {
  if (object == nullptr) return std::nullopt;
  model::MDQueryRequest query;
  query.set_querytype(kDefaultQueryType);
  int32_t data_type;
  if (int32_member(object, "DataType", &data_type)) {
    // DataType 3 sets query type 1021; a DataType absent or not an integer keeps 1012.
    query.set_querytype(query_type(data_type));
    if (trace) gw::debug_print("DataType: %d \r\n", data_type);
  }
  // A selection key narrows the query whatever its value: one that is no list (null among
  // them) selects nothing, as an empty list does.
  const bool selects = json_object_get(object, "MarketdataTypes") != nullptr ||
                       json_object_get(object, "ZARQSecurityIDs") != nullptr;
  size_t index;
  json_t* element;
  if (json_t* list = array_member(object, "MarketdataTypes")) {
    json_array_foreach(list, index, element) {
      // Elements that are no object, or lack a source or type, are skipped silently, and
      // EMarketDataType is not read here.
      if (!json_is_object(element)) continue;
      const SourceTypeElement e = read_source_type(element, false, trace);
      if (!e.has_source_type()) continue;
      model::SecuritySourceType* pair = query.add_securitysourcetype();
      pair->set_securityidsource(static_cast<kvr::model::ESecurityIDSource>(e.source));
      pair->set_securitytype(static_cast<kvr::model::ESecurityType>(e.type));
    }
  }
  if (json_t* list = array_member(object, "ZARQSecurityIDs")) {
    json_array_foreach(list, index, element) {
      // This list holds plain strings, not objects as in subscribe and playback. An empty string
      // is logged under trace but not added.
      if (!json_is_string(element)) continue;
      const std::string id = json_string_value(element);
      if (trace) gw::debug_print("ZARQSecurityID: %s \r\n", id.c_str());
      if (!id.empty()) query.add_zarqsecurityids(id);
    }
  }
  // Selections that select nothing must not widen the query to everything.
  if (selects && query.securitysourcetype_size() == 0 && query.zarqsecurityids_size() == 0) {
    // {"ZARQSecurityIDs":[""]} sets selects but adds nothing, so no query is returned.
    // {"DataType":2} with neither key returns type 1012 with empty selections.
    if (trace) gw::error_print("request mdquery parameter non conformance");
    return std::nullopt;
  }
  return query;
}

FinInfoQuery read_fin_info_query(json_t* object, bool sync, bool trace) {
  FinInfoQuery query;
  if (int32_member(object, "DataType", &query.query_type) && trace) {
    gw::debug_print("DataType: %d \r\n", query.query_type);
  }
  json_t* params = object_member(object, "Params");
  // In the sync form the parameter count is logged even without trace. jansson's size and
  // iteration treat a Params that is null or no object as empty, so it logs 0 and the loop below
  // does nothing.
  if (sync) gw::debug_print("params: size %d", static_cast<int>(json_object_size(params)));
  const char* key;
  json_t* value;
  json_object_foreach(params, key, value) {
    if (sync && trace) gw::debug_print("params: key=%s \r\n", key);
    // Only string values become parameters. A numeric or nested value is dropped, though the sync
    // form still logs its key under trace.
    if (!json_is_string(value)) continue;
    query.params[key] = json_string_value(value);
    if (trace) gw::debug_print("params: key=%s value=%s \r\n", key, json_string_value(value));
  }
  size_t index;
  json_t* element;
  if (json_t* list = array_member(object, "ZARQSecurityIDs")) {
    // The vector exists once the key holds an array, even if every element is skipped. A null ids
    // means the key was absent or no array, and an empty vector means nothing usable.
    query.ids = std::make_unique<std::vector<std::string>>();
    json_array_foreach(list, index, element) {
      // json_string_value gives null for a non-string element, which is then skipped like an empty
      // string.
      const char* id = json_string_value(element);
      if (id != nullptr) {
        if (sync && trace) gw::debug_print("ZARQSecurityID: %s \r\n", id);
        // The async form prints each id to stdout whatever the trace setting, and stdout is
        // flushed once after the whole list.
        if (!sync) std::printf("ZARQSecurityID: %s \r\n", id);
      }
      if (id == nullptr || id[0] == '\0') {
        if (trace) {
          gw::error_print(" request %s query parameter ZARQSecurityIDs  non conformance",
                          sync ? "sync" : "async");
        }
        continue;
      }
      query.ids->push_back(id);
    }
    std::fflush(stdout);
  }
  if (json_t* list = array_member(object, "MarketdataTypes")) {
    // As with ids, the vector exists whenever the key is an array. Elements that are no object, or
    // lack a source or type, are skipped silently.
    query.sources = std::make_unique<std::vector<vantrel::model::SecuritySourceType>>();
    json_array_foreach(list, index, element) {
      if (!json_is_object(element)) continue;
      const SourceTypeElement e = read_source_type(element, false, trace);
      if (!e.has_source_type()) continue;
      vantrel::model::SecuritySourceType pair;
      pair.set_securityidsource(static_cast<kvr::model::ESecurityIDSource>(e.source));
      pair.set_securitytype(static_cast<kvr::model::ESecurityType>(e.type));
      query.sources->push_back(pair);
    }
  }
  return query;
}

}  // namespace com::zarq::kvr::python
