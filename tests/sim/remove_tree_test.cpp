// Removing a board's folder: as deep as it goes, links not followed, and
// what cannot be removed left and named while the rest goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sim/board/remove_tree.h"

namespace {

// Each test builds a tree in a folder of its own under /tmp, calls hwsim::remove_tree on it and
// checks what is left, and, where removal should fail, the path and errno in RemoveFailure.
// mkdtemp writes the unique name into the string itself; an empty result means no folder was made.
std::string fresh_folder(const char* name) {
  std::string templ = std::string("/tmp/remove-tree-") + name + "-XXXXXX";
  return mkdtemp(templ.data()) ? templ : "";
}

// lstat looks at a link itself, so a link whose target has gone still exists here.
bool exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

TEST(RemoveTree, GoesDeeperThanAnyPathMayBeLong) {
  std::string top = fresh_folder("deep");
  ASSERT_FALSE(top.empty());
  // 3000 times 3 characters is 9000, over Linux's PATH_MAX of 4096, so the tree is built by steps
  // relative to an open folder.
  constexpr int DEPTH = 3000;  // 3000 levels of "dd/": past PATH_MAX
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < DEPTH && fd >= 0; ++i) {
    ASSERT_EQ(mkdirat(fd, "dd", 0700), 0);
    int file = openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (file >= 0) close(file);
    int below = openat(fd, "dd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    // Only one level stays open at a time; a failed openat leaves -1, which ends the loop and is
    // caught below.
    fd = below;
  }
  ASSERT_GE(fd, 0);
  close(fd);
  hwsim::RemoveFailure failure;
  EXPECT_TRUE(hwsim::remove_tree(top, &failure)) << failure.path << ": " << failure.error;
  EXPECT_FALSE(exists(top));
}

TEST(RemoveTree, RemovesLinksNotWhatTheyPointTo) {
  std::string top = fresh_folder("links"), outside = fresh_folder("outside");
  ASSERT_FALSE(top.empty() || outside.empty());
  std::ofstream(outside + "/keep") << "kept";
  ASSERT_EQ(symlink(outside.c_str(), (top + "/to-folder").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/keep").c_str(), (top + "/to-file").c_str()), 0);
  // Opening a fifo to read would wait for a writer, so it has to be unlinked unopened.
  ASSERT_EQ(mkfifo((top + "/fifo").c_str(), 0600), 0);
  EXPECT_TRUE(hwsim::remove_tree(top));
  EXPECT_FALSE(exists(top));
  EXPECT_TRUE(exists(outside + "/keep"));
  EXPECT_TRUE(hwsim::remove_tree(outside));
}

TEST(RemoveTree, AFolderAlreadyGoneIsRemovedAndAFileIsNoFolder) {
  EXPECT_TRUE(hwsim::remove_tree("/tmp/remove-tree-never-made"));
  std::string top = fresh_folder("file");
  std::ofstream(top + "/plain") << "x";
  hwsim::RemoveFailure failure;
  EXPECT_FALSE(hwsim::remove_tree(top + "/plain", &failure));
  EXPECT_EQ(failure.path, top + "/plain");
  EXPECT_EQ(failure.error, ENOTDIR);
  EXPECT_TRUE(exists(top + "/plain"));
  EXPECT_TRUE(hwsim::remove_tree(top));
}

TEST(RemoveTree, WhatCannotBeRemovedIsLeftAndNamedOnceTheRestIsGone) {
  if (geteuid() == 0) GTEST_SKIP() << "root may remove anything here; hostile_edges.py plants a mount point instead";
  std::string top = fresh_folder("stuck");
  ASSERT_EQ(mkdir((top + "/locked").c_str(), 0700), 0);
  std::ofstream(top + "/locked/inside") << "x";
  ASSERT_EQ(mkdir((top + "/free").c_str(), 0700), 0);
  std::ofstream(top + "/free/inside") << "x";
  // Without write permission the folder can be listed but its entries can't be unlinked. This
  // comes after inside is made, which needs that permission.
  ASSERT_EQ(chmod((top + "/locked").c_str(), 0500), 0);
  hwsim::RemoveFailure failure;
  EXPECT_FALSE(hwsim::remove_tree(top, &failure));
  // The file that refused is named, not the parents that stay only because they aren't empty.
  EXPECT_EQ(failure.path, top + "/locked/inside");
  EXPECT_EQ(failure.error, EACCES);
  EXPECT_FALSE(exists(top + "/free"));
  // Gives the permission back so that the last call can clear up.
  chmod((top + "/locked").c_str(), 0700);
  EXPECT_TRUE(hwsim::remove_tree(top));
}

}  // namespace
