/*
 * Process-wide atomic switches: the default transport (TLS until set otherwise) and a one-way end
 * of sign-ons, which also lets gRPC's kept state go.
 */
#include "vantrel_query/query_settings.h"

#include <atomic>

#include "query_client/query_machinery.h"

namespace com::zarq::kvr::query {

namespace {
std::atomic<bool> query_ssl{true};
std::atomic<bool> sign_ons_ended{false};
}  // namespace

void set_query_ssl(bool on) { query_ssl = on; }
bool is_query_ssl() { return query_ssl; }

void end_query_sign_ons() {
  sign_ons_ended = true;
  let_query_machinery_go();
}
bool query_sign_ons_ended() { return sign_ons_ended; }

}  // namespace com::zarq::kvr::query
