#include "platform/folder.h"

#include <filesystem>
#include <system_error>

namespace com::zarq::kvr::gateway::platform {

namespace fs = std::filesystem;

int list_regular_files(const std::string& folder, std::vector<FolderFile>& files) {
  files.clear();
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return error.value();
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    std::error_code kind_error;
    if (!it->is_regular_file(kind_error)) continue;
    files.push_back(FolderFile{it->path().filename().string(), it->path().string()});
  }
  // A listing cut off half-way is a failed listing, not a shorter folder.
  if (error) {
    files.clear();
    return error.value();
  }
  return 0;
}

}  // namespace com::zarq::kvr::gateway::platform
