// Removing a folder and everything below it: the board's root folder at
// exit, and the root folders of boards whose process was killed.
#pragma once

#include <string>

namespace hwsim {

// What could not be removed: the first such entry and why (errno).
struct RemoveFailure {
  std::string path;
  int error = 0;
};

// Removes the folder at path and everything below it, however deep, without
// following links and without crossing into another file system (a mount
// point inside is left, with what is below it). An entry that cannot be
// removed is left and the walk goes on with the others; false, with the
// first such entry in failure, when anything was left. A folder already gone
// is removed.
bool remove_tree(const std::string& path, RemoveFailure* failure = nullptr);

}  // namespace hwsim
