// One program per serial port: the lock that terminal programs take on a
// port they open (flock), and a look through /proc for any other process
// that has the device open without locking it (a getty, a modem manager).
#pragma once

#include <sys/types.h>

namespace portlock {

// The process that holds a port; pid 0 when the lock is taken but its
// holder cannot be seen (its /proc entries are closed to this user).
struct Holder {
  pid_t pid = 0;
  char name[32] = {};
  int error = 0;  // the lock could not be taken at all (errno), held or not
};

// Locks the open port fd for this process (the lock goes when the process
// or the descriptor does). false, with the holder, when another process has
// the lock or has the device open. On a pty, a process that holds its master
// is the far end of the line, not a user of it. false with error set when
// the lock fails for another reason than a holder.
bool claim(int fd, Holder& holder);

}  // namespace portlock
