/*
 * Tests list_regular_files on a fresh temporary folder that SetUp makes with mkdtemp and TearDown
 * removes. A listing is expected to keep regular files and links to them, and to skip folders,
 * their contents and dangling links. A failure is expected to return the errno value and leave the
 * output vector empty.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/folder.h"

namespace fs = std::filesystem;
namespace platform = com::zarq::kvr::gateway::platform;

namespace {

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place, so the pattern must be a writable array and not a string
    // literal.
    char pattern[] = "/tmp/kvr_folder_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // Permissions come back first because remove_all cannot enter a folder that has none; the
    // error code absorbs the case where "locked" was never made.
    fs::permissions(root_ / "locked", fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }
  void touch(const fs::path& path) { std::ofstream(path) << "x"; }
  fs::path root_;
};

TEST_F(FolderTest, ListsRegularFilesOnly) {
  touch(root_ / "a.crt");
  touch(root_ / "b");
  fs::create_directory(root_ / "sub.crt");
  touch(root_ / "sub.crt" / "inner.crt");
  // A link to a regular file counts as one, but the dangling link below does not.
  fs::create_symlink(root_ / "a.crt", root_ / "link.pem");
  fs::create_symlink(root_ / "missing", root_ / "dangling.pem");

  std::vector<platform::FolderFile> files;
  ASSERT_EQ(platform::list_regular_files(root_.string(), files), 0);
  std::vector<std::string> names;
  for (const auto& f : files) {
    names.push_back(f.name);
    EXPECT_EQ(f.path, (root_ / f.name).string());
  }
  // Sorted because the test does not rely on the listing's order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.crt", "b", "link.pem"}));
}

TEST_F(FolderTest, UnreadableFolderGivesTheSystemError) {
  // The stale entry shows that a failing call clears the vector rather than leaving old entries
  // behind.
  std::vector<platform::FolderFile> files{{"stale", "stale"}};
  EXPECT_EQ(platform::list_regular_files((root_ / "none").string(), files), ENOENT);
  EXPECT_TRUE(files.empty());
  touch(root_ / "plain");
  EXPECT_EQ(platform::list_regular_files((root_ / "plain").string(), files), ENOTDIR);
  if (geteuid() != 0) {  // root reads any folder
    fs::create_directory(root_ / "locked");
    fs::permissions(root_ / "locked", fs::perms::none);
    EXPECT_EQ(platform::list_regular_files((root_ / "locked").string(), files), EACCES);
  }
}

}  // namespace
