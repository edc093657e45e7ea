// The root folder goes when the program ends, also when a signal ends it.
// nftw allocates, which a signal handler must not (the signal may have come
// in the middle of malloc), so the tree is walked with the directory system
// calls themselves into buffers on the stack.
#include "sim/board/remove_tree.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace hwsim {
namespace {

// The kernel's record of one entry (struct linux_dirent64): 8 bytes inode,
// 8 bytes offset, 2 bytes record length, 1 byte type, then the name.
constexpr size_t DIRENT_RECLEN_AT = 16;
constexpr size_t DIRENT_TYPE_AT = 18;
constexpr size_t DIRENT_NAME_AT = 19;
constexpr unsigned char DIRENT_TYPE_DIR = 4;  // DT_DIR

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void remove_below(int dir_fd, int depth);

void remove_entry_at(int dir_fd, const char* name, unsigned char type, int depth) {
  if (type == DIRENT_TYPE_DIR) {
    int sub = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) {
      remove_below(sub, depth + 1);
      close(sub);
    }
    unlinkat(dir_fd, name, AT_REMOVEDIR);
  } else {
    unlinkat(dir_fd, name, 0);
  }
}

// Entries removed while the folder is read may make the kernel skip others,
// so the folder is read again from its start until a whole pass finds nothing.
void remove_below(int dir_fd, int depth) {
  constexpr int DEEPEST = 16;  // the board's tree is a few levels deep
  if (depth > DEEPEST) return;
  alignas(8) char buf[2048];
  for (bool found = true; found;) {
    found = false;
    if (lseek(dir_fd, 0, SEEK_SET) != 0) return;
    long n;
    while ((n = syscall(SYS_getdents64, dir_fd, buf, sizeof buf)) > 0) {
      for (long at = 0; at < n;) {
        uint16_t reclen;
        std::memcpy(&reclen, buf + at + DIRENT_RECLEN_AT, sizeof reclen);
        const char* name = buf + at + DIRENT_NAME_AT;
        if (!is_dot_or_dot_dot(name)) {
          remove_entry_at(dir_fd, name, static_cast<unsigned char>(buf[at + DIRENT_TYPE_AT]), depth);
          found = true;
        }
        at += reclen;
      }
    }
    if (n < 0) return;
  }
}

}  // namespace

void remove_tree(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  remove_below(fd, 0);
  close(fd);
  rmdir(path);
}

}  // namespace hwsim
