#ifndef KVR_PYTHON_JSON_JSON_VALUES_H
#define KVR_PYTHON_JSON_JSON_VALUES_H

#include <cstddef>
#include <cstdint>

#include "json/text_sink.h"

namespace com::zarq::kvr::python {

// JSON values written as jansson 2.14's dump writes them with flags 0, byte for byte.

// Decimal, "-" when negative.
void write_integer(TextSink& sink, int64_t value);
void write_unsigned(TextSink& sink, uint64_t value);

// "%.17g" in the C locale, then ".0" when it holds neither "." nor "e", and the exponent without
// "+" and leading zeros (1e+21 gives 1e21). False for NaN and the infinities, which a jansson
// real cannot hold; nothing is written then.
bool write_real(TextSink& sink, double value);

// Between double quotes; '"' and '\' escaped with a backslash, the control characters below
// 0x20 as \b \f \n \r \t or \u00XX (upper-case hex), everything else as it is. False, with part
// of the string written, when the bytes are not UTF-8 as jansson checks it (no overlong forms,
// no surrogates, nothing above U+10FFFF).
bool write_string(TextSink& sink, const char* text, size_t size);

}  // namespace com::zarq::kvr::python

#endif
