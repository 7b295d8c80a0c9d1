/*
 * Checks same_regular_file on stat records filled in memory, so device, inode and file type can be
 * combined freely without creating files.
 */
#include "frontend/files.h"

#include <gtest/gtest.h>

namespace {

struct stat file_stat(mode_t type, dev_t dev, ino_t ino) {
  struct stat st {};
  // The type occupies other bits of st_mode than the permissions, so the OR keeps both.
  st.st_mode = type | 0644;
  st.st_dev = dev;
  st.st_ino = ino;
  return st;
}

// Files on other devices can share an inode number, which no test on one file system shows.
TEST(SameRegularFile, NeedsTheSameDeviceAndInode) {
  struct Case {
    const char* name;
    struct stat a, b;
    bool same;
  };
  const Case cases[] = {
      {"one file", file_stat(S_IFREG, 5, 42), file_stat(S_IFREG, 5, 42), true},
      {"same inode, other device", file_stat(S_IFREG, 5, 42), file_stat(S_IFREG, 6, 42), false},
      {"same device, other inode", file_stat(S_IFREG, 5, 42), file_stat(S_IFREG, 5, 43), false},
      {"character device", file_stat(S_IFCHR, 5, 42), file_stat(S_IFCHR, 5, 42), false},
      {"regular and FIFO", file_stat(S_IFREG, 5, 42), file_stat(S_IFIFO, 5, 42), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_regular_file(c.a, c.b), c.same);
    // The FIFO row has its regular file on the left; swapped, it also catches a check of only the
    // second argument's type.
    EXPECT_EQ(same_regular_file(c.b, c.a), c.same);
  }
}

}  // namespace
