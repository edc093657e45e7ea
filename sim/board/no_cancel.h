// Holds off the calling thread's cancellation while the board does its own
// work for a system call it stands in for (a sysfs file, a GPIO line
// request): a watcher thread that calls into the board acts on its
// cancellation only where the kernel's call would, in the wait itself,
// never half-way through the board's state.
#pragma once

#include <pthread.h>

namespace hwsim {

class NoCancel {
 public:
  NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
  ~NoCancel() { pthread_setcancelstate(old_, nullptr); }
  // Lets the caller's own setting act for a while (the wait).
  void allow() { pthread_setcancelstate(old_, nullptr); }
  void forbid() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr); }
  bool caller_cancellable() const { return old_ == PTHREAD_CANCEL_ENABLE; }
  NoCancel(const NoCancel&) = delete;
  NoCancel& operator=(const NoCancel&) = delete;

 private:
  int old_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace hwsim
