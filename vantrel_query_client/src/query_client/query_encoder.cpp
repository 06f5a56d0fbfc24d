#include <string>
#include <utility>

#include "process/crypto/encode_key.h"
#include "vantrel_query/query_log.h"
#include "vantrel_query/query_utils.h"

namespace com::zarq::kvr::query {

// The gateway's encoder under the gateway's key setting; the refusals are logged here, through
// the query log, and never show the plaintext (it is a password).
std::string query_encode_to_hex(const std::string& plaintext) {
  gateway::HexEncoding encoding = gateway::encode_hex_with_encode_key(plaintext);
  switch (encoding.status) {
    case gateway::HexEncodeStatus::kEncoded:
      return std::move(encoding.hex);
    case gateway::HexEncodeStatus::kNoKey:
      query_error_print(
          "invalid encoding data[******] len[%zu]: no encode key, set one with "
          "SetEncodeKey or %s",
          plaintext.size(), gateway::kEncodeKeyEnvironment);
      break;
    case gateway::HexEncodeStatus::kTooLong:
      query_debug_print("invalid encoding data[******] len[%zu]", encoding.cipher_length);
      break;
  }
  return std::string();
}

}  // namespace com::zarq::kvr::query
