/*
 * Locates the configuration file, reads it line by line and turns each "key = value" line into an
 * integer property through set_int_property_value. read_config_file tries up to three paths in
 * order and stops at the first that opens. read_line hands each line, cut to a bounded length, to
 * apply_line. apply_line splits the line with split_property_line, skips comments and empty
 * values, parses the value with parse_property_value and refuses negative or out-of-range numbers.
 * A name the table does not hold is logged as unknown and skipped.
 */
#include "process/properties/config_file.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "kvr_gateway/error_code.h"
#include "kvr_gateway/log.h"
#include "kvr_gateway/settings.h"

namespace com::zarq::kvr::gateway {

const char kConfigFileName[] = "zarq-vantrel-cpp-config.conf";

namespace {

// A line keeps at most this many characters; read_line holds one more while reading, so its buffer
// can reach 2048 before the final trim.
constexpr size_t kMaxLineLength = 2047;

// Reads one line without its end ("\n" or "\r\n"). A longer line is cut to its first
// kMaxLineLength characters and the rest of it is skipped.
bool read_line(std::istream& in, std::string* line) {
  line->clear();
  int c;
  bool any = false;
  bool cut = false;
  while ((c = in.get()) != EOF) {
    any = true;
    // The newline ends the line and is never stored; end of file without a newline ends the last
    // line too.
    if (c == '\n') break;
    // One character beyond the limit is kept: it may be the "\r" of the line end.
    if (line->size() <= kMaxLineLength) {
      line->push_back(static_cast<char>(c));
    } else {
      cut = true;
    }
  }
  // A "\r" is stripped only when nothing was dropped. Example: 2047 characters then "\r\n" keep
  // 2048, and the pop leaves 2047. A cut line is only resized below.
  if (!cut && !line->empty() && line->back() == '\r') line->pop_back();
  if (line->size() > kMaxLineLength) line->resize(kMaxLineLength);
  // True whenever any character was read, even a lone "\n", so an empty line still counts and the
  // caller's loop stops only at end of file.
  return any;
}

void apply_line(const std::string& line) {
  std::string key, text;
  if (!split_property_line(line, &key, &text)) return;
  // A key starting with "#" after trimming is a comment line; a key with no value leaves its
  // property untouched.
  if (key.empty() || key[0] == '#' || text.empty()) return;
  int value = 0;
  const bool in_range = parse_property_value(text, &value);
  // On overflow, value holds the saturated INT_MIN or INT_MAX, and that is the number the message
  // prints.
  if (!in_range || value < 0) {
    debug_print("*** invalid property[%s] value[%d] ***", key.c_str(), value);
    return;
  }
  // The set fails when the table holds no such name, so a misspelt key only logs and changes
  // nothing.
  if (set_int_property_value(key.c_str(), value) == KVR_SUCCESS) {
    debug_print("=== property [%s] set to [%d] by file ===", key.c_str(), value);
  } else {
    debug_print("=== unknown property[%s] value[%d] ===", key.c_str(), value);
  }
}

}  // namespace

std::string trim_blanks(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  // Example: "\t a b \t" gives "a b"; text of blanks only has returned empty above.
  return text.substr(first, last - first + 1);
}

bool split_property_line(const std::string& line, std::string* key, std::string* value) {
  // Only the first "=" splits, so "k = a=b" gives key "k" and value "a=b".
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  *key = trim_blanks(line.substr(0, eq));
  *value = trim_blanks(line.substr(eq + 1));
  return true;
}

bool parse_property_value(const std::string& text, int* value) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long magnitude = 0;
  bool overflow = false;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // The limit is INT_MAX + 1 so that INT_MIN's magnitude still fits: "-2147483648" reaches
    // 2147483648, passes, and becomes INT_MIN below. Breaking here keeps the long long far from
    // its own limit.
    if (magnitude > static_cast<long long>(INT_MAX) + 1) {
      overflow = true;
      break;
    }
  }
  const long long signed_value = negative ? -magnitude : magnitude;
  // "2147483648" without a sign passes the loop but is above INT_MAX here, so it saturates to
  // INT_MAX and returns false.
  if (overflow || signed_value > INT_MAX || signed_value < INT_MIN) {
    *value = negative ? INT_MIN : INT_MAX;
    return false;
  }
  *value = static_cast<int>(signed_value);
  return true;
}

void read_config_file() {
  std::string candidates[3];
  const char* folder = std::getenv("ZARQ_VANTREL_ENV_CONFIG_FOLDER");
  // The environment's folder is tried only when set and not empty; otherwise its slot stays empty
  // and the search skips it.
  if (folder != nullptr && folder[0] != '\0') {
    candidates[0] = std::string(folder) + "/" + kConfigFileName;
  }
  candidates[1] = std::string("config/") + kConfigFileName;
  candidates[2] = kConfigFileName;
  for (int i = 0; i < 3; ++i) debug_print("conf %d=%s", i + 1, candidates[i].c_str());

  std::ifstream file;
  for (const std::string& path : candidates) {
    if (path.empty()) continue;
    file.open(path);
    if (file.is_open()) {
      debug_print("config file=%s", path.c_str());
      break;
    }
    // A failed open leaves the stream's failbit set; clearing it lets the next open start from a
    // good state.
    file.clear();
  }
  if (!file.is_open()) return;

  std::string line;
  while (read_line(file, &line)) apply_line(line);
}

}  // namespace com::zarq::kvr::gateway
