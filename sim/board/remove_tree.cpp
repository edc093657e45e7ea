// The walk holds one folder open at a time and climbs back through "..",
// so a tree of any depth takes one descriptor; each folder's entries are
// listed before any is removed (a folder read while entries go may skip
// others), and each is tried once, so the walk ends whatever it cannot
// remove.
#include "sim/board/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace hwsim {
namespace {

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Level {
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> folders;  // below it, still to walk
  size_t next = 0;
};

class Walk {
 public:
  explicit Walk(RemoveFailure* failure) : failure_(failure) {}

  void left(const std::string& path, int error) {
    if (!ok_) return;
    ok_ = false;
    if (failure_) *failure_ = {path, error};
  }
  bool ok() const { return ok_; }

  // Removes what is not a folder at fd, and lists the folders to walk.
  Level read(int fd, const std::string& where, dev_t file_system) {
    Level level;
    struct stat self {};
    if (fstat(fd, &self) == 0) {
      level.device = self.st_dev;
      level.inode = self.st_ino;
    }
    int listing = dup(fd);
    DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
    if (!dir) {
      if (listing >= 0) close(listing);
      left(where, errno);
      return level;
    }
    std::vector<std::string> files;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat status {};
        if (fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) type = DT_DIR;
      }
      (type == DT_DIR ? level.folders : files).push_back(name);
    }
    closedir(dir);
    for (const std::string& name : files) {
      if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) left(where + "/" + name, errno);
    }
    // A mount point is another file system's: neither walked nor removed.
    for (size_t i = level.folders.size(); i-- > 0;) {
      struct stat status {};
      if (fstatat(fd, level.folders[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          status.st_dev != file_system) {
        left(where + "/" + level.folders[i], EXDEV);
        level.folders.erase(level.folders.begin() + static_cast<long>(i));
      }
    }
    return level;
  }

 private:
  RemoveFailure* failure_;
  bool ok_ = true;
};

}  // namespace

bool remove_tree(const std::string& path, RemoveFailure* failure) {
  Walk walk(failure);
  int fd = open(path.c_str(), DIRECTORY_FLAGS);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    walk.left(path, errno);
    return false;
  }
  struct stat top {};
  fstat(fd, &top);
  std::vector<Level> levels;
  std::vector<std::string> names;  // of each folder below path, on the way down
  std::string where = path;
  levels.push_back(walk.read(fd, where, top.st_dev));
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next < level.folders.size()) {
      const std::string name = level.folders[level.next++];
      int below = openat(fd, name.c_str(), DIRECTORY_FLAGS);
      if (below < 0) {
        if (errno != ENOENT) walk.left(where + "/" + name, errno);
        continue;
      }
      close(fd);
      fd = below;
      names.push_back(name);
      where += "/" + name;
      levels.push_back(walk.read(fd, where, top.st_dev));
      continue;
    }
    levels.pop_back();
    if (levels.empty()) break;
    // Back up to the parent; it must be the folder the walk came from.
    int parent = openat(fd, "..", DIRECTORY_FLAGS);
    close(fd);
    fd = parent;
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0 || status.st_dev != levels.back().device ||
        status.st_ino != levels.back().inode) {
      walk.left(where, fd < 0 ? errno : ESTALE);
      if (fd >= 0) close(fd);
      return false;
    }
    if (unlinkat(fd, names.back().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) walk.left(where, errno);
    where.erase(where.size() - names.back().size() - 1);
    names.pop_back();
  }
  close(fd);
  if (rmdir(path.c_str()) != 0 && errno != ENOENT) walk.left(path, errno);
  return walk.ok();
}

}  // namespace hwsim
