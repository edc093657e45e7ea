/*
 * Claims an open descriptor in two steps: a flock that does not wait, then, for a character
 * device, a walk through the /proc/PID/fd folders for another process with the same device number
 * open. When the lock is refused the walk still runs, but only to put a name to the refusal.
 * Processes whose descriptors cannot be listed are passed over, so a successful claim means that
 * no other user could be seen, not that there is none.
 */
#include "hw/port_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace portlock {
namespace {

// The first major of the Unix 98 pty slaves, /dev/pts/N (N is the minor).
constexpr unsigned PTY_SLAVE_MAJOR = 136;
constexpr int NO_PTY = -1;
constexpr char TTY_INDEX[] = "tty-index:";

// Digits only, which leaves out ".", ".." and entries such as self; usesDevice sifts descriptor
// numbers with it too.
bool isProcessFolder(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// Whether /proc/PID/fd/FD is a pty master whose slave is number index.
bool isMasterOf(long pid, long fd, int index) {
  char path[64], target[64];
  snprintf(path, sizeof path, "/proc/%ld/fd/%ld", pid, fd);
  // readlink adds no terminating zero, so one byte is kept back for it.
  ssize_t length = readlink(path, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  if (strcmp(target, "/dev/ptmx") != 0 && strcmp(target, "/dev/pts/ptmx") != 0) return false;
  snprintf(path, sizeof path, "/proc/%ld/fdinfo/%ld", pid, fd);
  FILE* info = fopen(path, "re");
  if (!info) return false;
  char line[128];
  bool found = false;
  while (!found && fgets(line, sizeof line, info)) {
    // atoi skips the white space after the colon: "tty-index:\t3" gives 3.
    if (strncmp(line, TTY_INDEX, strlen(TTY_INDEX)) == 0) found = atoi(line + strlen(TTY_INDEX)) == index;
  }
  fclose(info);
  return found;
}

void readName(long pid, Holder& holder) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/comm", pid);
  FILE* comm = fopen(path, "re");
  holder.name[0] = '\0';
  if (comm) {
    if (!fgets(holder.name, sizeof holder.name, comm)) holder.name[0] = '\0';
    fclose(comm);
  }
  holder.name[strcspn(holder.name, "\n")] = '\0';
  if (holder.name[0] == '\0') snprintf(holder.name, sizeof holder.name, "?");
}

// Whether the process pid has the device open, not as the far end of its
// pty.
bool usesDevice(long pid, dev_t device, int ptyIndex) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/fd", pid);
  DIR* fds = opendir(path);
  if (!fds) return false;  // gone, or not ours to look at
  bool opened = false, farEnd = false;
  while (dirent* entry = readdir(fds)) {
    if (!isProcessFolder(entry->d_name)) continue;
    const long fd = atol(entry->d_name);
    char fdPath[64];
    snprintf(fdPath, sizeof fdPath, "/proc/%ld/fd/%ld", pid, fd);
    struct stat status {};
    // stat follows the link to the device itself, and st_rdev is compared instead of a path, so
    // another name for the same port matches too.
    if (stat(fdPath, &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == device) {
      opened = true;
    } else if (ptyIndex != NO_PTY && isMasterOf(pid, fd, ptyIndex)) {
      farEnd = true;
    }
  }
  closedir(fds);
  // A master outweighs an open slave in whichever order they turn up, so the loop has to see every
  // descriptor before this is decided.
  return opened && !farEnd;
}

// The first other process that has the device open, if any.
bool findUser(dev_t device, Holder& holder) {
  // /dev/pts/3 is device 136:3 and gives index 3; with any other major the master test is skipped.
  const int ptyIndex = major(device) == PTY_SLAVE_MAJOR ? static_cast<int>(minor(device)) : NO_PTY;
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  const pid_t self = getpid();
  bool found = false;
  while (!found) {
    dirent* entry = readdir(proc);
    if (!entry) break;
    if (!isProcessFolder(entry->d_name)) continue;
    const long pid = atol(entry->d_name);
    // The caller has the device open through its own fd and would find itself.
    if (pid == self) continue;
    if (usesDevice(pid, device, ptyIndex)) {
      holder.pid = static_cast<pid_t>(pid);
      readName(pid, holder);
      found = true;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace

bool claim(int fd, Holder& holder) {
  holder = Holder{};
  struct stat status {};
  const bool device = fstat(fd, &status) == 0 && S_ISCHR(status.st_mode);
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno == EWOULDBLOCK) {
    // The refusal stands whatever the walk finds; without a match pid stays 0.
    if (device) findUser(status.st_rdev, holder);
    return false;
  }
  if (locked != 0) {
    holder.error = errno;
    return false;
  }
  if (device && findUser(status.st_rdev, holder)) {
    // The descriptor is still open after a refusal, and would otherwise go on holding the lock
    // against others.
    flock(fd, LOCK_UN);
    return false;
  }
  return true;
}

}  // namespace portlock
