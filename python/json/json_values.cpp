#include "json/json_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace com::zarq::kvr::python {

namespace {

constexpr size_t kIntegerRoom = 20;  // "-9223372036854775808", "18446744073709551615"
constexpr size_t kRealRoom = 32;     // "-2.2250738585072014e-308" is 24

// What a byte below 0x80 becomes inside a string: 0 as it is, 'u' as \u00XX, else the letter
// after the backslash.
constexpr char escape_of(unsigned char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return c < 0x20 ? 'u' : 0;
  }
}

struct EscapeTable {
  char of[0x80];
  constexpr EscapeTable() : of() {
    for (int c = 0; c < 0x80; ++c) of[c] = escape_of(static_cast<unsigned char>(c));
  }
};
constexpr EscapeTable kEscapes;

// The length of the UTF-8 sequence at `at` when it is one jansson takes, else 0.
size_t utf8_sequence(const unsigned char* at, const unsigned char* end) {
  const unsigned char first = *at;
  size_t count;
  int32_t value;
  if (first >= 0xC2 && first <= 0xDF) {
    count = 2;
    value = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    count = 3;
    value = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    count = 4;
    value = first & 0x07;
  } else {
    return 0;  // a continuation byte, C0 and C1 (overlong ASCII), F5 and above
  }
  if (count > static_cast<size_t>(end - at)) return 0;
  for (size_t i = 1; i < count; ++i) {
    if (at[i] < 0x80 || at[i] > 0xBF) return 0;
    value = (value << 6) | (at[i] & 0x3F);
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  if ((count == 2 && value < 0x80) || (count == 3 && value < 0x800) ||
      (count == 4 && value < 0x10000)) {
    return 0;  // overlong
  }
  return count;
}

// Decimal digits two at a time from a table, each pair written where it belongs: a long number
// costs a few short chains of multiplications instead of one long chain of divisions.
struct DigitPairs {
  char of[200];
  constexpr DigitPairs() : of() {
    for (int i = 0; i < 100; ++i) {
      of[2 * i] = static_cast<char>('0' + i / 10);
      of[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kPairs;

void write_pair(char* out, uint32_t value) { std::memcpy(out, kPairs.of + 2 * value, 2); }

// Exactly four digits of a value below 10^4, leading zeros included.
void write_4_digits(char* out, uint32_t value) {
  write_pair(out, value / 100);
  write_pair(out + 2, value % 100);
}

void write_8_digits(char* out, uint32_t value) {
  write_4_digits(out, value / 10000);
  write_4_digits(out + 4, value % 10000);
}

// A value below 10^4 without leading zeros.
char* write_up_to_4_digits(char* out, uint32_t value) {
  if (value < 100) {
    if (value < 10) {
      *out = static_cast<char>('0' + value);
      return out + 1;
    }
    write_pair(out, value);
    return out + 2;
  }
  const uint32_t high = value / 100;
  if (high < 10) {
    *out++ = static_cast<char>('0' + high);
  } else {
    write_pair(out, high);
    out += 2;
  }
  write_pair(out, value % 100);
  return out + 2;
}

// A value below 10^8 without leading zeros.
char* write_up_to_8_digits(char* out, uint32_t value) {
  if (value < 10000) return write_up_to_4_digits(out, value);
  out = write_up_to_4_digits(out, value / 10000);
  write_4_digits(out, value % 10000);
  return out + 4;
}

char* write_digits(char* out, uint64_t value) {
  constexpr uint64_t k8 = 100000000;
  constexpr uint64_t k16 = k8 * k8;
  if (value < k8) return write_up_to_8_digits(out, static_cast<uint32_t>(value));
  if (value >= k16) {
    out = write_up_to_8_digits(out, static_cast<uint32_t>(value / k16));
    value %= k16;
    write_8_digits(out, static_cast<uint32_t>(value / k8));
    out += 8;
  } else {
    out = write_up_to_8_digits(out, static_cast<uint32_t>(value / k8));
  }
  write_8_digits(out, static_cast<uint32_t>(value % k8));
  return out + 8;
}

}  // namespace

void write_integer(TextSink& sink, int64_t value) {
  char* at = sink.Room(kIntegerRoom);
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    *at++ = '-';
    magnitude = 0 - magnitude;
  }
  sink.Advance(write_digits(at, magnitude));
}

void write_unsigned(TextSink& sink, uint64_t value) {
  sink.Advance(write_digits(sink.Room(kIntegerRoom), value));
}

bool write_real(TextSink& sink, double value) {
  if (!std::isfinite(value)) return false;
  char* const start = sink.Room(kRealRoom);
  // printf's "%.17g" without the locale's decimal point, which jansson puts back to "." anyway.
  char* end = std::to_chars(start, start + kRealRoom, value, std::chars_format::general, 17).ptr;
  char* const e = std::find(start, end, 'e');
  if (e == end) {
    // A real must not read back as an integer.
    if (std::find(start, end, '.') == end) {
      *end++ = '.';
      *end++ = '0';
    }
  } else {
    char* kept = e + 1;  // the exponent's sign, dropped unless it is "-"
    if (*kept == '-') ++kept;
    char* digits = e + 2;
    while (digits < end && *digits == '0') ++digits;
    std::memmove(kept, digits, static_cast<size_t>(end - digits));
    end -= digits - kept;
  }
  sink.Advance(end);
  return true;
}

bool write_string(TextSink& sink, const char* text, size_t size) {
  sink.Put('"');
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  const auto* const end = at + size;
  const auto* run = at;  // the start of the bytes not yet written
  while (at < end) {
    const unsigned char c = *at;
    if (c >= 0x80) {
      const size_t count = utf8_sequence(at, end);
      if (count == 0) return false;
      at += count;
      continue;
    }
    const char escape = kEscapes.of[c];
    if (escape == 0) {
      ++at;
      continue;
    }
    sink.Put(reinterpret_cast<const char*>(run), static_cast<size_t>(at - run));
    char* out = sink.Room(6);
    *out++ = '\\';
    *out++ = escape;
    if (escape == 'u') {
      static const char kHex[] = "0123456789ABCDEF";
      *out++ = '0';
      *out++ = '0';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 0x0F];
    }
    sink.Advance(out);
    run = ++at;
  }
  sink.Put(reinterpret_cast<const char*>(run), static_cast<size_t>(at - run));
  sink.Put('"');
  return true;
}

}  // namespace com::zarq::kvr::python
