#include "kvr_gateway/log.h"
#include "kvr_gateway/string_helpers.h"
#include "platform/code_page.h"

namespace com::zarq::kvr::gateway {

namespace {

// Without the system's converter the text goes on unconverted: shown wrongly, but not lost.
std::string convert_or_keep(const std::string& text,
                            bool (*convert)(std::string_view, std::string&), const char* what) {
  std::string out;
  if (convert(text, out)) return out;
  error_print("text conversion %s is not available on this system", what);
  return text.substr(0, text.find('\0'));
}

}  // namespace

std::string utf8_to_gb2312(const std::string& text) {
  return convert_or_keep(text, platform::utf8_to_cp936, "UTF-8 to CP936");
}

std::string gb2312_to_utf8(const std::string& text) {
  return convert_or_keep(text, platform::cp936_to_utf8, "CP936 to UTF-8");
}

}  // namespace com::zarq::kvr::gateway
