// Switch, address-map and parked-message exports of the C interface: the core's functions under
// the C interface's names.
#include "client_rule.h"
#include "export_guard.h"
#include "kvr_gateway/address_map.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway_csharp.h"

namespace gw = com::zarq::kvr::gateway;
using gw::csharp::guard_export;
using gw::csharp::host_text;

extern "C" {

// These toggles call the core directly with no guard_export around them; the bool ones return the
// core's answer unchanged.
void csharp_open_file_log(void) { gw::open_file_log(); }
void csharp_close_file_log(void) { gw::close_file_log(); }
void csharp_open_cout_log(void) { gw::open_cout_log(); }
void csharp_close_cout_log(void) { gw::close_cout_log(); }
void csharp_open_trace(void) { gw::open_trace(); }
void csharp_close_trace(void) { gw::close_trace(); }
bool csharp_is_trace(void) { return gw::is_trace(); }
void csharp_open_compress(void) { gw::open_compress(); }
void csharp_close_compress(void) { gw::close_compress(); }
bool csharp_is_compress(void) { return gw::is_compress(); }
void csharp_open_response_callback(void) { gw::open_response_callback(); }
void csharp_close_response_callback(void) { gw::close_response_callback(); }
bool csharp_is_response_callback(void) { return gw::is_response_callback(); }
bool csharp_is_forbid_destruct(void) { return gw::is_forbid_destruct(); }
void csharp_open_node_auto(void) { gw::open_node_auto(); }
void csharp_close_node_auto(void) { gw::close_node_auto(); }

// host_text turns a null from or to into the empty string before add_ip_map sees it.
void csharp_add_ip_map(const char* from, const char* to) {
  guard_export("csharp_add_ip_map", [&] { gw::add_ip_map(host_text(from), host_text(to)); });
}

void csharp_delete_ip_map(const char* ip) {
  guard_export("csharp_delete_ip_map", [&] { gw::delete_ip_map(host_text(ip)); });
}

// The ports are passed as given; nothing here checks their range.
void csharp_add_port_map(int from, int to) {
  guard_export("csharp_add_port_map", [&] { gw::add_port_map(from, to); });
}

void csharp_delete_port_map(int port) {
  guard_export("csharp_delete_port_map", [&] { gw::delete_port_map(port); });
}

// The lease lives only for the if-statement, so the client stays held through
// clear_expire_message. When request_client has no client, the call does nothing and the void
// export gives the host no code.
void csharp_clear_expire_message(void) {
  guard_export("csharp_clear_expire_message", [] {
    if (const gw::ClientLease client = gw::csharp::request_client()) client->clear_expire_message();
  });
}

}  // extern "C"
