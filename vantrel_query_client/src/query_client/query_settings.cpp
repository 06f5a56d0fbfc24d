#include "vantrel_query/query_settings.h"

#include <atomic>

namespace com::zarq::kvr::query {

namespace {
std::atomic<bool> query_ssl{true};
}

void set_query_ssl(bool on) { query_ssl = on; }
bool is_query_ssl() { return query_ssl; }

}  // namespace com::zarq::kvr::query
