/*
 * Keeps the registry that StepRegistrar objects fill at start-up and turns "name" or "name=arg"
 * text into steps through it. without_arg and with_count wrap simple makers in the argument checks
 * they share.
 */
#include "step.h"

#include <cerrno>
#include <cstdlib>
#include <map>

namespace kvr_test_gateway {

namespace {

std::map<std::string, StepFactory>& registry() {
  // A function-local static, so registrars running in other files' static initialisers find it
  // built, whatever order those files start in.
  static std::map<std::string, StepFactory> steps;
  return steps;
}

}  // namespace

StepRegistrar::StepRegistrar(const char* name, StepFactory factory) {
  registry()[name] = std::move(factory);
}

std::unique_ptr<const Step> make_step(const std::string& text, std::string* error) {
  // Only the first '=' splits, so "a=b=c" gives name "a" and argument "b=c".
  const size_t eq = text.find('=');
  const std::string name = text.substr(0, eq);
  const std::string arg = eq == std::string::npos ? std::string() : text.substr(eq + 1);
  const auto it = registry().find(name);
  if (it == registry().end()) {
    *error = "unknown step '" + name + "'";
    return nullptr;
  }
  auto step = it->second(arg, error);
  // A factory that fails without setting an error gets a generic one.
  if (step == nullptr && error->empty()) *error = "bad argument for step '" + name + "'";
  return step;
}

bool parse_count(const std::string& arg, long long* out) {
  if (arg.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 reads a leading 0 as octal, so "010" gives 8; trailing text such as "5x" is refused.
  const long long value = std::strtoll(arg.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *out = value;
  return true;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(sep, from);
    parts.push_back(text.substr(from, at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

StepFactory without_arg(std::function<std::unique_ptr<const Step>()> make) {
  return [make](const std::string& arg, std::string* error) -> std::unique_ptr<const Step> {
    if (!arg.empty()) {
      *error = "step takes no argument";
      return nullptr;
    }
    return make();
  };
}

StepFactory with_count(std::function<std::unique_ptr<const Step>(long long)> make) {
  return [make](const std::string& arg, std::string*) -> std::unique_ptr<const Step> {
    long long n = 0;
    if (!parse_count(arg, &n) || n < 0) return nullptr;
    return make(n);
  };
}

}  // namespace kvr_test_gateway
