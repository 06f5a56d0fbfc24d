#ifndef KVR_TESTS_SUPPORT_PROC_ENTRIES_H
#define KVR_TESTS_SUPPORT_PROC_ENTRIES_H

#include <dirent.h>

#include <chrono>
#include <string>
#include <thread>

namespace kvr_test {

// Entries of a /proc/self folder: the process's threads ("/proc/self/task") or open
// descriptors ("/proc/self/fd"), for tests that look for leaks.
inline int count_entries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* entry = readdir(dir)) n += entry->d_name[0] != '.' ? 1 : 0;
  closedir(dir);
  return n - (std::string(folder) == "/proc/self/fd" ? 1 : 0);  // our own listing
}

// Waits until the process runs `threads` threads; false when it did not within `timeout`.
inline bool wait_threads(int threads,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (count_entries("/proc/self/task") != threads) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace kvr_test

#endif
