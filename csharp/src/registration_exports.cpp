// The callback registrations of the C interface: each stores the host's function in the
// handler's table (making the handler when it does not exist yet).
#include "csharp_handle.h"
#include "export_guard.h"
#include "kvr_gateway_csharp.h"

namespace gw = com::zarq::kvr::gateway;
using gw::CSharpHandle;
using gw::csharp::guard_export;

namespace {

// All nine data slots share the one name "set_on callback" in the exception log, so a logged
// failure does not say which slot it came from. The export returns nothing, so the host learns of
// a thrown exception only through the log.
void register_data(CSharpHandle::DataSlot slot, kvr_data_callback callback) {
  guard_export("set_on callback", [&] { gw::csharp_handle()->set_data_callback(slot, callback); });
}

}  // namespace

extern "C" {

// Each data export only picks its slot; the nine share the one kvr_data_callback type.
void set_onmarketdata(kvr_data_callback callback) {
  register_data(CSharpHandle::kMarketData, callback);
}
void set_onplaybackpayload(kvr_data_callback callback) {
  register_data(CSharpHandle::kPlaybackPayload, callback);
}
void set_onplaybackstatus(kvr_data_callback callback) {
  register_data(CSharpHandle::kPlaybackStatus, callback);
}
void set_onplaybackresponse(kvr_data_callback callback) {
  register_data(CSharpHandle::kPlaybackResponse, callback);
}
void set_onplaybackcontrolresponse(kvr_data_callback callback) {
  register_data(CSharpHandle::kPlaybackControlResponse, callback);
}
void set_onservicemessage(kvr_data_callback callback) {
  register_data(CSharpHandle::kServiceMessage, callback);
}
void set_onsubscriberesponse(kvr_data_callback callback) {
  register_data(CSharpHandle::kSubscribeResponse, callback);
}
void set_onqueryresponse(kvr_data_callback callback) {
  register_data(CSharpHandle::kQueryResponse, callback);
}
void set_ongeneralerror(kvr_data_callback callback) {
  register_data(CSharpHandle::kGeneralError, callback);
}

// The event registrations each have their own setter and their own name in the log, unlike the
// data slots above.
void set_onloginsuccess(kvr_event_callback callback) {
  guard_export("set_onloginsuccess", [&] { gw::csharp_handle()->set_login_success(callback); });
}
// Login failure is the one registration with a callback type of its own.
void set_onloginfailed(kvr_login_failed_callback callback) {
  guard_export("set_onloginfailed", [&] { gw::csharp_handle()->set_login_failed(callback); });
}
void set_onnoconnections(kvr_event_callback callback) {
  guard_export("set_onnoconnections", [&] { gw::csharp_handle()->set_no_connections(callback); });
}
void set_onreconnect(kvr_event_callback callback) {
  guard_export("set_onreconnect", [&] { gw::csharp_handle()->set_reconnect(callback); });
}

// The guard's failure value is a null handle, so a null result tells the host that getting the
// handler threw, and the exception was logged.
kvr_csharp_handle* csharp_handle_instance(void) {
  return guard_export("csharp_handle_instance", static_cast<CSharpHandle*>(nullptr),
                      [] { return gw::csharp_handle(); });
}

}  // extern "C"
