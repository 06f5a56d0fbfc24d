#ifndef KVR_BENCH_SOAK_OPTIONS_H
#define KVR_BENCH_SOAK_OPTIONS_H

#include <functional>
#include <set>
#include <string>

// The command line of the soak programs.
namespace soak_options {

// `text` as an integer from `low` to 1,000,000,000 in *out; false when it is not one.
bool parse_int(const std::string& text, int low, int* out);

// What a program made of an option's value.
enum class Value { kTaken, kBad, kUnknownOption };

// Walks the command line of `program`: --help (or -h) prints `usage` and exits with 0; an option
// named in `flags` goes to on_flag; every other one takes the next argument as its value, which
// goes to on_value. False, with a message on standard error, when an option is unknown, lacks
// its value or has a bad one.
bool parse(int argc, char** argv, const char* program, const char* usage,
           const std::set<std::string>& flags,
           const std::function<void(const std::string& flag)>& on_flag,
           const std::function<Value(const std::string& option, const std::string& value)>&
               on_value);

}  // namespace soak_options

#endif
