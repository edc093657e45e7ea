// Removing the board's root folder, also from a signal handler.
#pragma once

namespace hwsim {

// Removes the folder at `path` and everything below it, without following
// links. Made of system calls only (no allocation, no stdio), so that the
// handler of SIGINT or SIGTERM may call it.
void remove_tree(const char* path);

}  // namespace hwsim
