#ifndef KVR_TEST_GATEWAY_MARKET_OPTIONS_H
#define KVR_TEST_GATEWAY_MARKET_OPTIONS_H

#include <string>
#include <vector>

namespace kvr_test_gateway {

// What the "market" step does, from "market=KEY:VALUE/KEY:VALUE/..." (every key optional):
//   for:MS          serve MS milliseconds, then go on to the next step (0: until the peer closes)
//   beat:MS         send a server heartbeat every MS milliseconds
//   sub:P+P...      answer the n-th subscribe request by the n-th policy (the last one repeats):
//                   accept, refuse (code 4001 "subscribe refused") or silent
//   close-after-sub:N  close the connection once N subscribe requests were answered
//   mute-at-sub:N   from the N-th subscribe request on, send nothing more (no answer, heartbeat
//                   answer, server heartbeat or push) and keep the connection open, reading: a
//                   server gone silent
//   sub-delay:MS    answer each subscribe request MS milliseconds after it came (the connection
//                   is served meanwhile by nothing else)
//   pb:P+P...       answer playback requests: accept (response, then a task of status and
//                   payload messages), refuse, control (a control response), control-refuse,
//                   neither (a body with no playback answer) or silent
//   pb-payloads:N   payload messages of an accepted task (default 2)
//   pb-records:N    records in each payload (default 3)
//   pb-lz4          each payload carries its records LZ4-compressed, as a stream does
//   query:I+I...    the series that answers every query, one response per item: "N" serial N,
//                   "Nf" serial N marked finished, "x" a failed response, "e" a body without a
//                   query response; an empty list stays silent (default "1f")
//   push:N          push N records (default 0), at:
//   rate:R          R records a second (default 0: as fast as the connection takes them)
//   type:T          their EMarketDataType (default 1, the stock snapshot)
//   ids:A+B...      their security ids, taken in turn (default 600000.SH)
//   stream:K        K records in each LZ4-compressed stream (default 0: one push per record)
//   size:B          fill each record up to about B bytes (default 0: id and counters only)
//   widest          each record is the largest stock snapshot the schemas give (type 1 only;
//                   see widest_stock in record_maker.h), instead of one filled by size
//   stamp           each record carries the send time (ns of the system clock) in DataTimestamp
//   bad:N+N...      the records of these numbers carry a security id that is not UTF-8, so a
//                   receiver's parse refuses them (the rest of their frame or stream is sound)
//   login-answers:N send N login answers after the login, one before each of the first N pushes
//                   (all at once when nothing is pushed)
//   push-at:sub|login  push what the accepted subscriptions name (default; see subscriptions.h),
//                   pausing while they name nothing, or push every record from the login on
// Every record carries its number (from 1, per connection) in MDTime.
struct MarketOptions {
  long long duration_ms = 0;
  long long beat_ms = 0;
  std::vector<std::string> subscribe = {"accept"};
  long long close_after_subscribes = 0;
  long long mute_at_subscribe = 0;
  long long subscribe_delay_ms = 0;
  std::vector<std::string> playback = {"accept"};
  long long playback_payloads = 2;
  long long playback_records = 3;
  bool playback_compressed = false;
  std::vector<std::string> query = {"1f"};
  long long push_count = 0;
  long long rate = 0;
  int type = 1;
  std::vector<std::string> ids = {"600000.SH"};
  long long stream = 0;
  long long size = 0;
  bool widest = false;
  bool stamp = false;
  std::vector<long long> bad;
  bool push_at_login = false;
  long long login_answers = 0;
};

// False with `error` set when an option does not parse.
bool parse_market_options(const std::string& text, MarketOptions* options, std::string* error);

// The n-th (from 0) entry of a policy list, the last one repeating.
const std::string& policy_at(const std::vector<std::string>& list, size_t n);

}  // namespace kvr_test_gateway

#endif
