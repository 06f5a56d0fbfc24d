#ifndef KVR_PLATFORM_FOLDER_H
#define KVR_PLATFORM_FOLDER_H

#include <string>
#include <vector>

namespace com::zarq::kvr::gateway::platform {

// One regular file of a folder (a link to a regular file counts as one).
struct FolderFile {
  std::string name;  // the entry's own name
  std::string path;  // the folder joined with the name
};

// The regular files of `folder`, in the order the system lists them; sub-folders and other
// kinds of entry are left out. Returns 0, or the system's error number when the folder
// cannot be read.
int list_regular_files(const std::string& folder, std::vector<FolderFile>& files);

}  // namespace com::zarq::kvr::gateway::platform

#endif
