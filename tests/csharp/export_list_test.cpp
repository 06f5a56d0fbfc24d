// What libkvr_gateway_client.so exports, read with nm -D as a packager would: every name of the
// C interface and the C++ interface hosts use, under the library's symbol version, and nothing
// of the implementation's own (standard-library or ACE instantiations).

#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace kvr_test {
namespace {

constexpr const char* kVersion = "@@KVR_GATEWAY_CLIENT_3";

// The library's defined dynamic symbols, demangled, each with its version suffix.
std::set<std::string> exported_symbols() {
  std::set<std::string> symbols;
  const std::string command =
      std::string("nm -D -C --defined-only '") + KVR_LIBRARY_PATH + "' 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return symbols;
  char line[8192];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // "ADDRESS TYPE NAME": the name may hold blanks.
    const size_t name = text.find(' ', text.find(' ') + 1);
    if (name != std::string::npos) symbols.insert(text.substr(name + 1));
  }
  pclose(out);
  return symbols;
}

// The C interface, every name.
const std::set<std::string> kCInterface = {
    "csharp_init_env",
    "csharp_fini_env",
    "csharp_get_version",
    "csharp_get_error_code_value",
    "csharp_get_task_id",
    "csharp_set_int_property_value",
    "csharp_debug_print",
    "csharp_warning_print",
    "csharp_error_print",
    "csharp_open_file_log",
    "csharp_close_file_log",
    "csharp_open_cout_log",
    "csharp_close_cout_log",
    "csharp_open_trace",
    "csharp_close_trace",
    "csharp_is_trace",
    "csharp_open_compress",
    "csharp_close_compress",
    "csharp_is_compress",
    "csharp_open_response_callback",
    "csharp_close_response_callback",
    "csharp_is_response_callback",
    "csharp_is_forbid_destruct",
    "csharp_open_node_auto",
    "csharp_close_node_auto",
    "csharp_add_ip_map",
    "csharp_delete_ip_map",
    "csharp_add_port_map",
    "csharp_delete_port_map",
    "csharp_clear_expire_message",
    "csharp_handle_instance",
    "set_onmarketdata",
    "set_onplaybackpayload",
    "set_onplaybackstatus",
    "set_onplaybackresponse",
    "set_onplaybackcontrolresponse",
    "set_onservicemessage",
    "set_onsubscriberesponse",
    "set_onqueryresponse",
    "set_ongeneralerror",
    "set_onloginsuccess",
    "set_onloginfailed",
    "set_onnoconnections",
    "set_onreconnect",
    "login",
    "logout",
    "subscribe",
    "subscribe_all",
    "subscribe_by_id",
    "subscribe_by_source_type",
    "request_playback",
    "request_mdquery",
    "request_mdquery_callback",
};

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(ExportList, TheCAndCppInterfacesAreExportedUnderTheLibrarysVersion) {
  const std::set<std::string> symbols = exported_symbols();
  ASSERT_FALSE(symbols.empty()) << "nm -D found nothing in " << KVR_LIBRARY_PATH;
  for (const std::string& name : kCInterface) {
    EXPECT_EQ(symbols.count(name + kVersion), 1u) << name;
  }
  // A sample of the C++ interface: factories, settings, the handler's type information, the
  // generated messages and their file tables, the query client.
  for (const char* name :
       {"com::zarq::kvr::gateway::ClientFactory::Instance()",
        "com::zarq::kvr::gateway::get_factory_mutex()", "com::zarq::kvr::gateway::init_env()",
        "typeinfo for com::zarq::kvr::gateway::MessageHandle",
        "vtable for com::zarq::kvr::gateway::MessageHandle",
        "vtable for com::zarq::kvr::gateway::LogInterface",
        "com::zarq::kvr::vantrel::model::MarketData::MarketData(com::zarq::kvr::vantrel::model::"
        "MarketData const&)",
        "descriptor_table_MarketData_2eproto",
        "com::zarq::kvr::query::QueryClientFactory::Instance()"}) {
    EXPECT_EQ(symbols.count(std::string(name) + kVersion), 1u) << name;
  }
}

TEST(ExportList, NothingOfTheImplementationsOwnIsExported) {
  const std::string version(kVersion);
  for (const std::string& symbol : exported_symbols()) {
    if (symbol == version.substr(2)) continue;  // the version's own entry
    ASSERT_TRUE(symbol.size() > version.size() &&
                symbol.compare(symbol.size() - version.size(), version.size(), version) == 0)
        << symbol;
    std::string name = symbol.substr(0, symbol.size() - version.size());
    for (const char* special :
         {"typeinfo for ", "typeinfo name for ", "vtable for ", "VTT for ", "non-virtual thunk to ",
          "virtual thunk to ", "guard variable for "}) {
      if (starts_with(name, special)) name = name.substr(std::string(special).size());
    }
    EXPECT_TRUE(kCInterface.count(name) == 1 || starts_with(name, "com::zarq::") ||
                starts_with(name, "descriptor_table_") || starts_with(name, "TableStruct_"))
        << symbol;
  }
}

}  // namespace
}  // namespace kvr_test
