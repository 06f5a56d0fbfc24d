#ifndef KVR_TESTS_SUPPORT_PROC_ENTRIES_H
#define KVR_TESTS_SUPPORT_PROC_ENTRIES_H

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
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

// The inodes of the sockets this process holds open, one for each descriptor.
inline std::multiset<std::string> socket_inodes() {
  std::multiset<std::string> inodes;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) {
      char target[64] = {};
      const std::string path = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      const std::string link(target, n > 0 ? static_cast<size_t>(n) : 0);
      if (link.rfind("socket:[", 0) == 0) inodes.insert(link.substr(8, link.size() - 9));
    }
    closedir(dir);
  }
  return inodes;
}

// The TCP sockets this process holds open whose peer is port `port`, as the system's table lists
// them: connected, or closed by the peer (one the peer reset is listed no more, though its
// descriptor may still be open: see socket_inodes).
inline int sockets_to(int port) {
  const std::multiset<std::string> mine = socket_inodes();
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  int n = 0;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const size_t colon = remote.rfind(':');
      if (colon != std::string::npos && remote.substr(colon) == wanted && mine.count(inode) > 0) {
        ++n;
      }
    }
  }
  return n;
}

}  // namespace kvr_test

#endif
