#ifndef KVR_TEST_GATEWAY_CREDENTIALS_H
#define KVR_TEST_GATEWAY_CREDENTIALS_H

#include <string>

namespace kvr_test_gateway {

// The account check of a discovery server. The gateway takes its encode key from
// KVR_TEST_GATEWAY_ENCODE_KEY and the password every user logs in with from
// KVR_TEST_GATEWAY_PASSWORD (environment, not the command line, where other users of the
// machine could read them).
constexpr const char* kEncodeKeyVariable = "KVR_TEST_GATEWAY_ENCODE_KEY";
constexpr const char* kPasswordVariable = "KVR_TEST_GATEWAY_PASSWORD";

// Empty when `encoded`, the password as a login request carries it (the client's AES cipher
// text in hex), decrypts under the key to the expected password; otherwise why it is refused,
// as the server's (UTF-8) error text. Without a key or a password set, every password is
// refused.
std::string password_refusal(const std::string& encoded);

}  // namespace kvr_test_gateway

#endif
