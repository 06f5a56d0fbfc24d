/*
 * Parses the market step's option text into MarketOptions, starting from the struct's defaults.
 * The text is split on '/', and each option is split at its first ':' into a key and a value. Each
 * key then fills its field. Policy lists and query series are '+'-separated and checked entry by
 * entry, and numbers must parse and be non-negative. policy_at later picks a list's entry for the
 * n-th request.
 */
#include "market_options.h"

#include "step.h"

namespace kvr_test_gateway {

namespace {

bool one_of(const std::string& value, std::initializer_list<const char*> allowed) {
  for (const char* a : allowed) {
    if (value == a) return true;
  }
  return false;
}

// A policy list whose every entry is allowed.
bool parse_policies(const std::string& value, std::initializer_list<const char*> allowed,
                    std::vector<std::string>* out) {
  // The default list is replaced only when every entry is allowed, so "sub:accept+refuse" gives
  // {"accept","refuse"}.
  std::vector<std::string> list = split(value, '+');
  for (const auto& entry : list) {
    if (!one_of(entry, allowed)) return false;
  }
  *out = std::move(list);
  return true;
}

bool parse_series(const std::string& value, std::vector<std::string>* out) {
  out->clear();
  // An empty series clears the list, so "query:" leaves queries unanswered.
  if (value.empty()) return true;
  for (const auto& item : split(value, '+')) {
    if (item == "x" || item == "e") {
      out->push_back(item);
      continue;
    }
    // A trailing 'f' is dropped only for the number check, so "12f" checks 12 and is kept whole as
    // "12f".
    const std::string number =
        !item.empty() && item.back() == 'f' ? item.substr(0, item.size() - 1) : item;
    long long serial = 0;
    if (!parse_count(number, &serial) || serial < 0) return false;
    out->push_back(item);
  }
  return true;
}

bool non_negative(const std::string& value, long long* out) {
  return parse_count(value, out) && *out >= 0;
}

}  // namespace

bool parse_market_options(const std::string& text, MarketOptions* o, std::string* error) {
  if (text.empty()) return true;
  for (const auto& option : split(text, '/')) {
    const size_t colon = option.find(':');
    const std::string key = option.substr(0, colon);
    // Flag keys such as pb-lz4, widest and stamp are written without a colon and ignore the empty
    // value.
    const std::string value = colon == std::string::npos ? "" : option.substr(colon + 1);
    long long type = 0;
    bool ok = true;
    if (key == "for") {
      ok = non_negative(value, &o->duration_ms);
    } else if (key == "beat") {
      ok = non_negative(value, &o->beat_ms);
    } else if (key == "sub") {
      ok = parse_policies(value, {"accept", "refuse", "silent"}, &o->subscribe);
    } else if (key == "close-after-sub") {
      ok = non_negative(value, &o->close_after_subscribes);
    } else if (key == "mute-at-sub") {
      ok = non_negative(value, &o->mute_at_subscribe);
    } else if (key == "sub-delay") {
      ok = non_negative(value, &o->subscribe_delay_ms);
    } else if (key == "pb") {
      ok = parse_policies(value,
                          {"accept", "refuse", "control", "control-refuse", "neither", "silent"},
                          &o->playback);
    } else if (key == "pb-payloads") {
      ok = non_negative(value, &o->playback_payloads);
    } else if (key == "pb-records") {
      ok = non_negative(value, &o->playback_records);
    } else if (key == "pb-lz4") {
      o->playback_compressed = true;
    } else if (key == "query") {
      ok = parse_series(value, &o->query);
    } else if (key == "push") {
      ok = non_negative(value, &o->push_count);
    } else if (key == "rate") {
      ok = non_negative(value, &o->rate);
    } else if (key == "type") {
      ok = non_negative(value, &type);
      o->type = static_cast<int>(type);
    } else if (key == "ids") {
      o->ids = split(value, '+');
      // Refusing an empty value keeps ids from being emptied by "ids:".
      ok = !value.empty();
    } else if (key == "stream") {
      ok = non_negative(value, &o->stream);
    } else if (key == "size") {
      ok = non_negative(value, &o->size);
    } else if (key == "widest") {
      o->widest = true;
    } else if (key == "stamp") {
      o->stamp = true;
    } else if (key == "bad") {
      o->bad.clear();
      // ok keeps the first failure while every number is still collected: "bad:3+7" gives {3,7}.
      for (const auto& item : split(value, '+')) {
        long long number = 0;
        ok = ok && non_negative(item, &number);
        o->bad.push_back(number);
      }
    } else if (key == "login-answers") {
      ok = non_negative(value, &o->login_answers);
    } else if (key == "push-at") {
      // Only "sub" and "login" are accepted; push_at_login is true for "login" alone.
      ok = value == "sub" || value == "login";
      o->push_at_login = value == "login";
    } else {
      *error = "unknown market option '" + key + "'";
      return false;
    }
    // The error quotes the whole option, for example "bad market option 'rate:-5'".
    if (!ok) {
      *error = "bad market option '" + option + "'";
      return false;
    }
  }
  return true;
}

const std::string& policy_at(const std::vector<std::string>& list, size_t n) {
  // Past the end the last entry repeats: for {"accept","refuse"}, n=5 gives "refuse".
  return list[n < list.size() ? n : list.size() - 1];
}

}  // namespace kvr_test_gateway
