#include "credentials.h"

#include <cstdlib>

#include "kvr_gateway/string_helpers.h"

namespace kvr_test_gateway {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// False for an odd length or a character that is no hex digit.
bool from_hex(const std::string& hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]);
    const int low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

}  // namespace

std::string password_refusal(const std::string& encoded) {
  static const std::string key = environment(kEncodeKeyVariable);
  static const std::string password = environment(kPasswordVariable);
  if (key.size() < 16 || password.empty()) return "服务器未配置密钥或密码";
  if (encoded.empty()) return "密码为空";
  std::string cipher;
  if (!from_hex(encoded, &cipher)) return "用户名或密码错误";
  // A wrong key mostly fails the padding check, which gives an empty text.
  const std::string plain = com::zarq::kvr::gateway::decode(key, cipher);
  return !plain.empty() && plain == password ? std::string() : "用户名或密码错误";
}

}  // namespace kvr_test_gateway
