/*
 * Provides the environment shared by the query client tests: a global gtest environment that moves
 * the whole run into a temporary folder, the encode-key setup, a set of test certificates built
 * once and written under that folder, and LogTail, which reads the per-process log file back from
 * a remembered offset. The log path and the certificate paths both derive from test_folder(), so
 * they are valid only between the environment's SetUp and TearDown.
 */
#include "query_client/query_test_env.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "kvr_gateway/string_helpers.h"
#include "support/temp_dir.h"

namespace kvr_test {

namespace {

// gtest runs SetUp once before the first test and TearDown once after the last.
class QueryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<TempDir>();
    ASSERT_FALSE(folder_->path().empty());
    // Changing into the folder makes the relative "pid_<pid>.log" of the query log land there, at
    // log_file_path().
    chdir_ = std::make_unique<ScopedChdir>(folder_->path());
  }
  void TearDown() override {
    // Leaves the folder before the TempDir that owns it is destroyed.
    chdir_.reset();
    folder_.reset();
  }
  const std::filesystem::path& path() const { return folder_->path(); }

 private:
  std::unique_ptr<TempDir> folder_;
  std::unique_ptr<ScopedChdir> chdir_;
};

// Registered during static initialization, before any test runs. gtest owns the object from then
// on.
QueryEnvironment* const environment =
    static_cast<QueryEnvironment*>(::testing::AddGlobalTestEnvironment(new QueryEnvironment()));

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the file under <test folder>/certs, creating that folder if needed, and returns the
// file's full path.
std::string write_file(const std::string& name, const std::string& content) {
  const auto path = test_folder() / "certs" / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

// Inserts a CR before every LF, so "a\nb" becomes "a\r\nb".
std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

const std::filesystem::path& test_folder() { return environment->path(); }

void use_test_key() { ASSERT_TRUE(com::zarq::kvr::gateway::set_encode_key(kTestEncodeKey)); }

const TlsSet& tls_set() {
  // Built on first use and then kept for the process. The rogue server carries the same host names
  // as the trusted server, so only its CA differs.
  static const TlsSet set = [] {
    const auto ca = TestIdentity::make_ca("query test CA");
    const auto rogue_ca = TestIdentity::make_ca("rogue CA");
    return TlsSet{ca,
                  TestIdentity::make_server(ca, "query test server", "IP:127.0.0.1,DNS:localhost"),
                  TestIdentity::make_server(ca, "elsewhere", "DNS:elsewhere.invalid"),
                  rogue_ca,
                  TestIdentity::make_server(rogue_ca, "rogue server", "IP:127.0.0.1,DNS:localhost"),
                  write_file("ca.crt", ca.certificate_pem()),
                  write_file("ca_crlf.crt", with_crlf(ca.certificate_pem())),
                  write_file("rogue_ca.crt", rogue_ca.certificate_pem())};
  }();
  return set;
}

std::filesystem::path log_file_path() {
  return test_folder() / ("pid_" + std::to_string(getpid()) + ".log");
}

// Remembers the file's current size as the start offset, or 0 when the file does not exist yet.
LogTail::LogTail() {
  std::error_code missing;
  const auto size = std::filesystem::file_size(log_file_path(), missing);
  start_ = missing ? 0 : size;
}

std::string LogTail::text() const {
  std::string all = read_file(log_file_path());
  // The head the file opens with is no log line.
  const std::string head = "\nBegin:\n";
  // The header is skipped only when reading from the very start: with start_ 0 and a file
  // "\nBegin:\nX", reading begins at offset 8.
  const size_t from = start_ == 0 && all.compare(0, head.size(), head) == 0 ? head.size() : start_;
  return from < all.size() ? all.substr(from) : std::string();
}

std::vector<std::string> LogTail::lines() const {
  std::vector<std::string> out;
  std::istringstream in(text());
  // std::getline drops each '\n' and still returns a last line that has no newline.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int LogTail::count(const std::string& level, const std::string& text) const {
  const std::string wanted = level + ": " + text;
  int n = 0;
  for (const auto& line : lines()) {
    // "<date> <time> pid[<pid>] <LEVEL>: <text>": the part after the pid.
    const auto at = line.find("] ");
    if (at != std::string::npos && line.compare(at + 2, std::string::npos, wanted) == 0) ++n;
  }
  return n;
}

int LogTail::count_containing(const std::string& part) const {
  int n = 0;
  for (const auto& line : lines()) {
    if (line.find(part) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace kvr_test
