/*
 * Reads bounded integers and walks a command line, passing flags and option values to callbacks
 * supplied by each soak program and printing the usage text when an option is rejected.
 */
#include "soak_options.h"

#include <cstdio>
#include <cstdlib>

namespace soak_options {

bool parse_int(const std::string& text, int low, int* out) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the first non-digit, so *end must be the terminator: "12x" stops at 'x' and
  // fails, and "-5" with low 0 fails the range; an empty text is refused because strtol would read
  // it as 0.
  if (text.empty() || *end != '\0' || value < low || value > 1000000000) return false;
  *out = static_cast<int>(value);
  return true;
}

bool parse(int argc, char** argv, const char* program, const char* usage,
           const std::set<std::string>& flags,
           const std::function<void(const std::string& flag)>& on_flag,
           const std::function<Value(const std::string& option, const std::string& value)>&
               on_value) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(usage, stdout);
      std::exit(0);
    }
    if (flags.count(option) != 0) {
      on_flag(option);
      continue;
    }
    // An option that is not a flag and comes last on the command line has no value to take.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s: %s needs a value\n%s", program, option.c_str(), usage);
      return false;
    }
    // Advancing i here consumes the value, so the loop's next pass starts at the following option.
    const std::string value = argv[++i];
    switch (on_value(option, value)) {
      case Value::kTaken:
        break;
      case Value::kBad:
        std::fprintf(stderr, "%s: bad value for %s: %s\n", program, option.c_str(),
                     value.c_str());
        return false;
      case Value::kUnknownOption:
        std::fprintf(stderr, "%s: unknown option %s\n%s", program, option.c_str(), usage);
        return false;
    }
  }
  return true;
}

}  // namespace soak_options
