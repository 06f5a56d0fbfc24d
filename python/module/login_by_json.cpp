#include "module/login_by_json.h"

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/kvr_gateway_client.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "module/front_settings.h"
#include "module/json_request.h"
#include "module/python_handle.h"
#include "vantrel_query/query_settings.h"

namespace com {
namespace zarq {
namespace kvr {
namespace python {

namespace gw = gateway;

namespace {

constexpr int32_t kPortNotGiven = -999;
constexpr int16_t kDefaultThreadCount = 4;
constexpr const char* kMask = "******";

struct LoginValues {
  std::string ip;
  int32_t port = kPortNotGiven;
  std::string user;
  std::string secret;
  bool is_token = false;
  int16_t thread_count = kDefaultThreadCount;
  std::vector<std::string> backups;
};

// The login text as the log shows it: the password (or token) replaced by the mask. A text
// that is no JSON object may hold the secret anywhere, so none of it is shown.
std::string loggable_text(const JsonRequest& request) {
  json_t* object = request.object();
  if (object == nullptr) return kMask;
  std::unique_ptr<json_t, void (*)(json_t*)> copy(json_copy(object), json_decref);
  if (!copy) return kMask;
  if (json_object_get(copy.get(), "Password") != nullptr &&
      json_object_set_new(copy.get(), "Password", json_string(kMask)) != 0) {
    return kMask;
  }
  std::unique_ptr<char, void (*)(void*)> text(json_dumps(copy.get(), 0), std::free);
  return text ? text.get() : kMask;
}

// "IP:Port" of each element with a string IP and an integer Port, in array order.
std::vector<std::string> backup_servers(json_t* list) {
  std::vector<std::string> backups;
  size_t index;
  json_t* element;
  json_array_foreach(list, index, element) {
    std::string ip;
    int32_t port;
    if (string_member(element, "IP", &ip) && int32_member(element, "Port", &port)) {
      backups.push_back(ip + ":" + std::to_string(port));
    }
  }
  return backups;
}

// Reads the keys in their order, storing the settings for later calls as it goes.
LoginValues read_login_values(json_t* object) {
  const bool trace = gw::is_trace();
  LoginValues values;
  if (object == nullptr) return values;
  if (string_member(object, "UserName", &values.user)) {
    set_query_user(values.user);
    if (trace) gw::debug_print("UserName: %s \r\n", values.user.c_str());
  }
  if (string_member(object, "Password", &values.secret)) {
    set_query_password(values.secret);
    if (trace) gw::debug_print("Password: %s \r\n", kMask);
  }
  if (string_member(object, "MainServerIP", &values.ip) && trace) {
    gw::debug_print("MainServerIP: %s \r\n", values.ip.c_str());
  }
  if (int32_member(object, "MainServerPort", &values.port) && trace) {
    gw::debug_print("MainServerPort: %d \r\n", values.port);
  }
  std::string text;
  if (string_member(object, "QueryAddress", &text) && !text.empty()) set_query_address(text);
  if (string_member(object, "QueryCert", &text)) {
    if (trace) gw::debug_print("QueryCert: %s \r\n", text.c_str());
    if (!text.empty()) set_query_cert(text);
  }
  if (bool_member(object, "IsToken", &values.is_token) && trace) {
    gw::debug_print("is_token: %d \r\n", values.is_token ? 1 : 0);
  }
  bool query_ssl;
  if (bool_member(object, "QuerySSL", &query_ssl)) {
    query::set_query_ssl(query_ssl);
    if (trace) gw::debug_print("QuerySSL: %d \r\n", query_ssl ? 1 : 0);
  }
  int32_t size;
  if (int32_member(object, "QueryMaxQuerySize", &size) && raise_max_query_size(size) && trace) {
    gw::debug_print("QueryMaxQuerySize: %d \r\n", size);
  }
  json_t* count = json_object_get(object, "Thread_Count");
  if (json_is_integer(count)) {
    values.thread_count = static_cast<int16_t>(
        static_cast<uint16_t>(static_cast<uint64_t>(json_integer_value(count))));
    if (trace) gw::debug_print("THREAD_COUNT: %d \r\n", values.thread_count);
  }
  if (string_member(object, "CertPath", &text)) {
    if (trace) gw::debug_print("CertPath: %s \r\n", text.c_str());
    if (!text.empty()) set_cert_path(text);
  }
  if (json_t* list = array_member(object, "BackServer")) values.backups = backup_servers(list);
  return values;
}

// The client for a login: made with TLS when there is none, and never one that would send the
// secret without TLS. Null when none can be had.
gw::ClientInterface* login_client() {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(gw::get_factory_mutex());
  // Replaces a client that an earlier request made without TLS, if it never logged in.
  gw::ClientInterface* client =
      gw::ClientFactory::Instance()->CreateClient(true, cert_path().c_str());
  const auto* kvr = dynamic_cast<const gw::KvrGatewayClient*>(client);
  if (kvr != nullptr && !kvr->using_ssl()) {
    if (gw::is_trace()) {
      gw::error_print(
          "the client was made without TLS and has logged in; it cannot log in with a "
          "secret");
    }
    return nullptr;
  }
  return client;
}

}  // namespace

int login_by_json(const char* json) {
  std::printf("try to login ...\n");
  std::fflush(stdout);
  const JsonRequest request(json);
  trace_request("login", gw::is_trace() ? loggable_text(request).c_str() : nullptr, request);
  const LoginValues values = read_login_values(request.object());

  gw::ClientInterface* client = login_client();
  if (client == nullptr) return gw::ERR_NO_CLIENT;
  client->set_handle_pool_thread_count(values.thread_count);
  client->RegistHandle(&python_handle());

  if (values.ip.empty() || values.user.empty() || values.secret.empty() ||
      values.port == kPortNotGiven) {
    if (gw::is_trace()) gw::error_print("login parameter non conformance");
    gw::ClientFactory::Uninstance();
    return 1;
  }
  const int ret = client->LoginByServiceDiscovery(values.ip, values.port, values.user,
                                                  values.secret, values.is_token, values.backups);
  if (ret == 0) return 0;
  if (gw::is_trace()) gw::error_print("%s", gw::get_error_code_value(ret).c_str());
  gw::ClientFactory::Uninstance();
  return ret;
}

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com
