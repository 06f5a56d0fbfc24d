#include "module/front_settings.h"

#include <mutex>

namespace com {
namespace zarq {
namespace kvr {
namespace python {

namespace {

// The query service's deployment address; a login text names the real one.
constexpr const char* kDefaultQueryAddress = "vantrel-query:9552";

struct Settings {
  // A login on one Python thread may store while a query on another reads.
  std::mutex lock;
  std::string cert_path = "./cert";
  QuerySettings query{"", "", kDefaultQueryAddress, "./cert/ZarqVantrelCA.crt", 104857600};
};

Settings& settings() {
  static Settings* const instance = new Settings();
  return *instance;
}

template <typename Change>
void change(Change change) {
  Settings& s = settings();
  std::lock_guard<std::mutex> guard(s.lock);
  change(s);
}

}  // namespace

std::string cert_path() {
  Settings& s = settings();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.cert_path;
}

void set_cert_path(const std::string& folder) {
  change([&](Settings& s) { s.cert_path = folder; });
}

QuerySettings query_settings() {
  Settings& s = settings();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.query;
}

void set_query_user(const std::string& user) {
  change([&](Settings& s) { s.query.user = user; });
}

void set_query_password(const std::string& password) {
  change([&](Settings& s) { s.query.password = password; });
}

void set_query_address(const std::string& address) {
  change([&](Settings& s) { s.query.address = address; });
}

void set_query_cert(const std::string& file) {
  change([&](Settings& s) { s.query.cert = file; });
}

bool raise_max_query_size(int32_t size) {
  bool raised = false;
  change([&](Settings& s) {
    if (size > s.query.max_query_size) {
      s.query.max_query_size = size;
      raised = true;
    }
  });
  return raised;
}

}  // namespace python
}  // namespace kvr
}  // namespace zarq
}  // namespace com
