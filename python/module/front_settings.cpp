#include "module/front_settings.h"

#include "vantrel_query/query_settings.h"

namespace com::zarq::kvr::python {

namespace {

// The query service's deployment address; a login text names the real one.
constexpr const char* kDefaultQueryAddress = "vantrel-query:9552";

struct Settings {
  std::string cert_path = "./cert";
  // Its ssl is the process's QuerySSL setting (query_settings.h), read with the rest.
  QuerySettings query{"", "", kDefaultQueryAddress, "./cert/ZarqVantrelCA.crt", true, 104857600};
};

// Made at load and never destroyed: a request on a daemon thread may read them while the
// process exits, and a child forked while a parent's thread made them lazily would wait for it.
std::mutex lock;
Settings* const settings = new Settings();

}  // namespace

void store_settings(const SettingsChange& change) {
  std::lock_guard<std::mutex> guard(lock);
  QuerySettings& query = settings->query;
  if (change.user) query.user = *change.user;
  if (change.password) query.password = *change.password;
  if (change.address) query.address = *change.address;
  if (change.cert) query.cert = *change.cert;
  if (change.ssl) kvr::query::set_query_ssl(*change.ssl);
  if (change.cert_path) settings->cert_path = *change.cert_path;
  if (change.max_query_size && *change.max_query_size > query.max_query_size) {
    query.max_query_size = *change.max_query_size;
  }
}

std::string cert_path() {
  std::lock_guard<std::mutex> guard(lock);
  return settings->cert_path;
}

QuerySettings query_settings() {
  std::lock_guard<std::mutex> guard(lock);
  QuerySettings query = settings->query;
  query.ssl = kvr::query::is_query_ssl();
  return query;
}

std::mutex& settings_lock() { return lock; }

}  // namespace com::zarq::kvr::python
