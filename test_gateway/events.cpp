#include "events.h"

#include <unistd.h>

#include <mutex>

namespace kvr_test_gateway {

void emit_event(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;  // the reader is gone; nothing else to do
    done += static_cast<size_t>(n);
  }
}

}  // namespace kvr_test_gateway
