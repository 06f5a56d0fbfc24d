#include "module/module_functions.h"

#include <cstdio>
#include <string>

#include "kvr_gateway/client_factory.h"
#include "kvr_gateway/dll_version.h"
#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"
#include "kvr_gateway/string_helpers.h"
#include "module/exit_gate.h"
#include "module/failure_reports.h"
#include "module/fin_info_query.h"
#include "module/login_by_json.h"
#include "module/mdquery_by_json.h"
#include "module/playback_by_json.h"
#include "module/python_handle.h"
#include "module/python_thread_state.h"
#include "module/stand_in.h"
#include "module/subscribe_by_json.h"
#include "vantrel_query/query_log.h"

namespace gw = com::zarq::kvr::gateway;
namespace query = com::zarq::kvr::query;
namespace py = com::zarq::kvr::python;

namespace {

constexpr const char* kPythonVersion = "python_4.4.0_2023/05/31";

// Texts handed back to Python; the binding layer converts them before it lets go of the lock,
// which it holds across these calls, so they are never freed under a reader.
std::string error_text;
std::string task_id;

// What an interrupted request does to the client: ends it, as a failed login does.
void end_client() { gw::ClientFactory::Uninstance(); }

// A request of the gateway client that waits for its answer; a signal ends it at once. Refused
// where no client would be made for it, it starts nothing and reads no text: when the library
// is not set up, and once the exit hook has begun, since it would make a client (and on the
// main thread start a stand-in) that nothing ends before the process does.
template <typename Request>
int gateway_request(Request request) {
  if (py::exit_begun() || !gw::is_env_running()) return gw::ERR_START_HANDLE_THREAD;
  int result = 0;
  if (py::run_watching_signals([&] { result = request(); }, end_client) ==
      py::Watched::kForkedChild) {
    return gw::ERR_START_HANDLE_THREAD;
  }
  return result;
}

// Counts of repeated callback failures not yet shown are shown when a session or the
// environment ends.
void report_failures(void (*report)()) {
  py::GilHold gil;
  if (gil) report();
}

}  // namespace

void python_init_env() {
  // What it would set up the process's exit handlers tear down.
  if (py::exit_begun()) return;
  gw::init_env();
  std::printf("init env ...\n");
  std::fflush(stdout);
  gw::set_dll_version(kPythonVersion);
  py::python_handle();
}

void python_fini_env() {
  // fini_env ends a live client first; from inside a callback it is refused, and the handler's
  // receiver and the buffers stay as well.
  if (!gw::try_fini_env()) return;
  std::printf("fini env ...\n");
  std::fflush(stdout);
  py::python_handle().SetReceiver(nullptr, nullptr);
  py::free_query_results();
  report_failures(py::end_failure_reports);
}

void python_open_file_log() {
  gw::open_file_log();
  query::query_open_file_log();
}

void python_close_file_log() {
  gw::close_file_log();
  query::query_close_file_log();
}

void python_open_cout_log() {
  gw::open_cout_log();
  query::query_open_cout_log();
}

void python_close_cout_log() {
  gw::close_cout_log();
  query::query_close_cout_log();
}

void python_debug_print(const char* text) { gw::debug_print("%s", text != nullptr ? text : ""); }
void python_warning_print(const char* text) {
  gw::warning_print("%s", text != nullptr ? text : "");
}
void python_error_print(const char* text) { gw::error_print("%s", text != nullptr ? text : ""); }

const char* python_get_version() { return kPythonVersion; }

const char* python_get_error_code_value(int code) {
  error_text = gw::get_error_code_value(code);
  return error_text.c_str();
}

const char* python_get_task_id() {
  if (!gw::is_env_running()) return nullptr;
  task_id = gw::get_task_id("");
  return task_id.c_str();
}

void python_open_trace() { gw::open_trace(); }
void python_close_trace() { gw::close_trace(); }
bool python_is_trace() { return gw::is_trace(); }
void python_open_compress() { gw::open_compress(); }
void python_close_compress() { gw::close_compress(); }
bool python_is_compress() { return gw::is_compress(); }
void python_open_response_callback() { gw::open_response_callback(); }
void python_close_response_callback() { gw::close_response_callback(); }
bool python_is_response_callback() { return gw::is_response_callback(); }

int python_login(const char* json, int) {
  return gateway_request([json] { return py::login_by_json(json); });
}

void python_logout() {
  gw::ClientFactory::Uninstance();
  report_failures(py::flush_failure_reports);
}

int python_subscribe(const char* json, int) {
  return gateway_request([json] { return py::subscribe_by_json(json); });
}

int python_request_playback(const char* json, int) {
  return gateway_request([json] { return py::request_playback_by_json(json); });
}

int python_request_mdquery(const char* json, int) {
  return gateway_request([json] { return py::request_mdquery_by_json(json); });
}

// A query client's channel and threads would outlive the interpreter as a gateway client's
// would: each request passes the exit gate (FinInfoRequest). Once the exit hook has begun, the
// synchronous one starts no stand-in either.
void* python_request_fin_info_query_sync(const char* json, int) {
  if (py::exit_begun()) return nullptr;
  return py::request_fin_info_query_sync_by_json(json);
}

int python_request_fin_info_query_async(const char* json, int) {
  return py::request_fin_info_query_async_by_json(json);
}

void Notify_Regist(Notify* notify, PyObject* owner) {
  py::python_handle().SetReceiver(notify, owner);
}

void Log_Regist(PyLog*) {}
