#ifndef KVR_TEST_GATEWAY_STEP_H
#define KVR_TEST_GATEWAY_STEP_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link.h"

namespace kvr_test_gateway {

// One thing a server does on an accepted connection. A script is a list of steps run in order;
// the connection is closed when a step stops it or the list ends. Steps are shared by every
// connection of a server, so Run keeps no state in the step.
class Step {
 public:
  enum Result { kNext, kStop };
  virtual ~Step() = default;
  virtual Result Run(Link& link) const = 0;
};

using Script = std::vector<std::unique_ptr<const Step>>;

// Builds a step from the text after "name=" (empty without "="); null with `error` set when
// the argument does not fit.
using StepFactory =
    std::function<std::unique_ptr<const Step>(const std::string& arg, std::string* error)>;

// Each file of steps registers its names at start-up.
class StepRegistrar {
 public:
  StepRegistrar(const char* name, StepFactory factory);
};

// "name" or "name=arg"; null with `error` set for an unknown name or a bad argument.
std::unique_ptr<const Step> make_step(const std::string& text, std::string* error);

// Parses a whole number argument (decimal, or hex with 0x); false when `arg` is not one.
bool parse_count(const std::string& arg, long long* out);

// Splits an argument on `sep`, keeping empty parts.
std::vector<std::string> split(const std::string& text, char sep);

// Factories for steps that take no argument, or one count of 0 or more.
StepFactory without_arg(std::function<std::unique_ptr<const Step>()> make);
StepFactory with_count(std::function<std::unique_ptr<const Step>(long long)> make);

}  // namespace kvr_test_gateway

#endif
