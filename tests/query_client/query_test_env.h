#ifndef KVR_TESTS_QUERY_CLIENT_QUERY_TEST_ENV_H
#define KVR_TESTS_QUERY_CLIENT_QUERY_TEST_ENV_H

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_pki.h"

namespace kvr_test {

// The key the tests encode with; the server side of a sign-on would decode with it.
constexpr const char* kTestEncodeKey = "0123456789abcdef";

// Every test of this binary runs in a fresh temporary working folder (the query log writes
// "pid_<pid>.log" there).
const std::filesystem::path& test_folder();

// Sets kTestEncodeKey as the library's encode key (a process starts without one).
void use_test_key();

// A CA with a server certificate for 127.0.0.1 and localhost, a second one for another host
// name, and a CA with a server certificate that nobody trusts; made once per process.
struct TlsSet {
  TestIdentity ca;
  TestIdentity server;
  TestIdentity server_other_name;
  TestIdentity rogue_ca;
  TestIdentity rogue_server;
  std::string ca_file;        // the trusted CA as a PEM file
  std::string ca_file_crlf;   // the same with CR LF line ends
  std::string rogue_ca_file;  // the rogue CA as a PEM file
};
const TlsSet& tls_set();

// What the process's log file gained since this object was made, as whole lines.
class LogTail {
 public:
  LogTail();
  std::string text() const;
  std::vector<std::string> lines() const;
  // Lines whose "LEVEL: text" part equals level + ": " + text.
  int count(const std::string& level, const std::string& text) const;
  // Lines containing `part` anywhere.
  int count_containing(const std::string& part) const;

 private:
  std::uintmax_t start_;
};

std::filesystem::path log_file_path();

}  // namespace kvr_test

#endif
