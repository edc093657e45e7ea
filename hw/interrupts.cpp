// Pin-change interrupts: the pin is handed to the kernel's sysfs GPIO
// interface (exported, its edge chosen), and a watcher thread waits on the
// pin's value file and calls the handler after every edge the kernel
// reports. On the kernel path the pin's line request reports the edges
// instead (hw/gpio_kernel.cpp), and the watcher reads its edge events; the
// rest is the same.
#include "hw/interrupts.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/clock.h"
#include "hw/gpio.h"
#include "hw/hw_path.h"
#include "hw/kernel_devices.h"
#include "hw/platform.h"

pthread_t idThread2 = 0;
pthread_t idThread3 = 0;
pthread_t idThread4 = 0;
pthread_t idThread5 = 0;
pthread_t idThread6 = 0;
pthread_t idThread7 = 0;
pthread_t idThread8 = 0;
pthread_t idThread9 = 0;
pthread_t idThread10 = 0;
pthread_t idThread11 = 0;
pthread_t idThread12 = 0;
pthread_t idThread13 = 0;

namespace {

constexpr int FIRST_SLOT_PIN = 2;
constexpr int LAST_SLOT_PIN = 13;

const char* const EXPORT_PATH = "/sys/class/gpio/export";
const char* const UNEXPORT_PATH = "/sys/class/gpio/unexport";
const char* const EDGE_PATH_FORMAT = "/sys/class/gpio/gpio%d/edge";
const char* const VALUE_PATH_FORMAT = "/sys/class/gpio/gpio%d/value";

// The kernel makes gpioN/ while the export is written, but udev may still be
// giving its files their owner and mode.
constexpr long EXPORT_SETTLE_MS = 1;

constexpr size_t EDGE_PATH_SIZE = 64;
constexpr size_t VALUE_PATH_SIZE = 32;
constexpr size_t VALUE_PATH_LIMIT = 31;  // the terminating zero included
constexpr size_t NUMBER_SIZE = 16;
// The level is read only to take the edge off the file; it is not used.
constexpr size_t VALUE_BUFFER_SIZE = 5;
constexpr size_t VALUE_READ_SIZE = 4;
constexpr int WAIT_FOREVER = -1;
constexpr int NO_WAIT = 0;
// Edge events taken in one read; those that came meanwhile make one call of
// the handler, as one wake-up of the value file does.
constexpr size_t EVENTS_PER_READ = 16;

constexpr int SLOT_COUNT = LAST_SLOT_PIN - FIRST_SLOT_PIN + 1;

bool hasSlot(int pin) { return pin >= FIRST_SLOT_PIN && pin <= LAST_SLOT_PIN; }

// Each watcher also waits on an eventfd of its slot, which the stopper
// signals after the cancellation. The watcher waits with cancellation held
// off (see threadFunction), so the wake-up is what ends its wait; woken, it
// meets the cancellation at once.
// The slot owns the descriptor; -1 while it has no watcher.
int wakeFds[SLOT_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

int& wakeFdOf(int pin) { return wakeFds[pin - FIRST_SLOT_PIN]; }

void refusePin(const char* operation, int pin) {
  fprintf(stderr, "%s: GPIO %d has no interrupt slot; use GPIO 2 to 13\n", operation, pin);
}

const char* edgeWord(Digivalue mode) {
  switch (mode) {
    case RISING:
      return "rising";
    case FALLING:
      return "falling";
    default:
      return "both";
  }
}

// Opens a sysfs file for writing and writes text into it. False only when
// the file cannot be opened: what the kernel makes of the write (it refuses
// to export a pin twice) does not matter here.
bool writeSysfs(const char* path, const char* text) {
  // Truncating is what a shell's "echo > file" does too; sysfs ignores it.
  int fd = open(board_path(path).c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return false;
  [[maybe_unused]] ssize_t written = write(fd, text, strlen(text));
  close(fd);
  return true;
}

bool writePinNumber(const char* path, int n) {
  char number[NUMBER_SIZE];
  snprintf(number, sizeof number, "%d", n);
  return writeSysfs(path, number);
}

// Set on a watcher thread whose handler stopped its own watcher; the
// descriptor is its slot's wake-up, closed once the handler has returned.
thread_local bool stopAfterHandler = false;
thread_local int wakeFdAfterHandler = -1;

// Cancels the watcher of the pin, wakes its wait, waits until it has
// released what it holds, and clears the slot.
void stopWatcher(int pin) {
  pthread_t* slot = getThreadIdFromPin(pin);
  int& wakeFd = wakeFdOf(pin);
  if (*slot == 0) return;
  pthread_t watcher = *slot;
  int wake = wakeFd;
  *slot = 0;
  wakeFd = -1;
  if (pthread_equal(watcher, pthread_self())) {
    // A handler stopping its own watcher: cancelled, it would end inside the
    // operation that stops it. It ends once the handler returns, and nobody
    // is left to join it.
    stopAfterHandler = true;
    wakeFdAfterHandler = wake;
    pthread_detach(watcher);
    return;
  }
  pthread_cancel(watcher);
  if (wake >= 0) board_wake(wake);
  board_thread_join(watcher);
  if (wake >= 0) close(wake);
}

// Starts the pin's watcher in its slot, with a wake-up of its own. The
// watcher owns arg from its start, and may free it at once.
void startWatcher(int pin, pthread_t* slot, ThreadArg* arg) {
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  arg->wakeFd = wakeFd;
  if (board_thread_start(slot, threadFunction, arg) != 0) {
    *slot = 0;
    if (wakeFd >= 0) close(wakeFd);
    delete arg;
    return;
  }
  wakeFdOf(pin) = wakeFd;
}

// The watcher's wait: the value file's edge, or its slot's wake-up.
enum WaitEntry { VALUE_ENTRY, WAKE_ENTRY, WAIT_ENTRIES };

// What a watcher holds, released by its cleanup handler when it is
// cancelled.
struct Watch {
  ThreadArg* arg;
  int fd;
};

void releaseWatch(void* watch) {
  auto* w = static_cast<Watch*>(watch);
  if (w->fd >= 0) close(w->fd);
  delete w->arg;
}

// Takes the edge events the line holds; false when the read fails.
bool takeEvents(int lineFd) {
  gpio_v2_line_event events[EVENTS_PER_READ];
  return board_device_read(lineFd, events, sizeof events) >= 0;
}

// The kernel path's watcher: as the sysfs one below, on the line request's
// edge events. Never returns: it ends by cancellation, or ends the process
// when the line fails it.
[[noreturn]] void watchLineEvents(ThreadArg* arg, int cancelState) {
  struct pollfd entries[WAIT_ENTRIES] = {{arg->lineFd, POLLIN, 0}, {arg->wakeFd, POLLIN, 0}};
  // Events still held from before the attach are not this handler's.
  while (board_poll(entries, 1, NO_WAIT) > 0 && (entries[0].revents & POLLIN)) {
    if (!takeEvents(arg->lineFd)) break;
  }
  for (;;) {
    if (arg->wakeFd < 0) pthread_setcancelstate(cancelState, nullptr);
    const int waited = board_poll(entries, WAIT_ENTRIES, WAIT_FOREVER);
    pthread_setcancelstate(cancelState, nullptr);
    pthread_testcancel();
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    if (waited < 0) {
      if (errno == EINTR) continue;
      perror("Error waiting for interrupt\n");
      exit(1);
    }
    if (entries[WAKE_ENTRY].revents & POLLIN) pthread_exit(nullptr);
    if (!(entries[VALUE_ENTRY].revents & POLLIN)) continue;
    if (!takeEvents(arg->lineFd)) {
      perror("Error reading interrupt events\n");
      exit(1);
    }
    pthread_setcancelstate(cancelState, nullptr);
    arg->handler();
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    if (stopAfterHandler) {
      if (wakeFdAfterHandler >= 0) close(wakeFdAfterHandler);
      pthread_exit(nullptr);
    }
  }
}

}  // namespace

pthread_t* getThreadIdFromPin(int pin) {
  static pthread_t* const slots[] = {&idThread2,  &idThread3,  &idThread4, &idThread5,
                                     &idThread6,  &idThread7,  &idThread8, &idThread9,
                                     &idThread10, &idThread11, &idThread12, &idThread13};
  return hasSlot(pin) ? slots[pin - FIRST_SLOT_PIN] : nullptr;
}

void attachInterrupt(int pin, void (*handler)(), Digivalue mode) {
  if (!hasSlot(pin)) {
    refusePin("attachInterrupt", pin);
    return;
  }
  int n = raspberryPinNumber(pin);
  pthread_t* slot = getThreadIdFromPin(pin);
  if (hwKernelPath()) {
    // The watcher goes before the line changes its edges.
    stopWatcher(pin);
    const int lineFd = kernel_path::watchEdges(n, mode);
    if (lineFd < 0) return;
    startWatcher(pin, slot, new ThreadArg{handler, n, -1, lineFd});
    return;
  }
  auto* arg = new ThreadArg{handler, n};
  const int number = sysfsPinBase() + n;

  if (!writePinNumber(EXPORT_PATH, number)) {
    fprintf(stderr, "Unable to export pin %d for interrupt\n", pin);
    exit(1);
  }
  delay(EXPORT_SETTLE_MS);

  char edgePath[EDGE_PATH_SIZE];
  snprintf(edgePath, sizeof edgePath, EDGE_PATH_FORMAT, number);
  if (!writeSysfs(edgePath, edgeWord(mode))) {
    fprintf(stderr, "Unable to set detection type on pin %d\n", pin);
    exit(1);
  }

  stopWatcher(pin);
  startWatcher(pin, slot, arg);
}

void detachInterrupt(int pin) {
  if (!hasSlot(pin)) {
    refusePin("detachInterrupt", pin);
    return;
  }
  int n = raspberryPinNumber(pin);
  // The watcher goes first: once the pin is unexported, its value file
  // reports an error to every poll and fails every read, which would end
  // the process from a watcher still running.
  stopWatcher(pin);
  if (hwKernelPath()) {
    kernel_path::stopEdges(n);
    return;
  }
  if (!writePinNumber(UNEXPORT_PATH, sysfsPinBase() + n)) {
    fprintf(stderr, "Unable to unexport pin %d for interrupt\n", pin);
    exit(1);
  }
}

void* threadFunction(void* arg) {
  Watch watch{static_cast<ThreadArg*>(arg), -1};
  pthread_cleanup_push(releaseWatch, &watch);

  // The watcher's own calls run with cancellation held off; it acts on a
  // cancellation right after each wait (the stopper wakes the wait) and in
  // the handler. Inside a blocking call the C library acts on it at once,
  // from a signal, and on 32-bit ARM that signal may land where the unwind
  // tables do not describe the frame (a function's first instruction): the
  // unwinding then stops short of this frame, and the descriptor, the
  // argument and any lock the call held are never released. From a
  // pthread_testcancel the unwinding starts at a call and is exact.
  // (open in particular acts on a cancellation even after the descriptor is
  // made, which would lose it.)
  int cancelState;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
  if (watch.arg->lineFd >= 0) watchLineEvents(watch.arg, cancelState);
  int pin = watch.arg->pin;
  char path[VALUE_PATH_SIZE];
  memset(path, 0, sizeof path);
  snprintf(path, VALUE_PATH_LIMIT, VALUE_PATH_FORMAT, sysfsPinBase() + pin);
  watch.fd = open(board_path(path).c_str(), O_RDONLY);
  if (watch.fd < 0) {
    perror(path);
    exit(1);
  }

  // sysfs signals an edge as priority data on the value file. Without a
  // wake-up (none could be made) the watcher relies on the cancellation
  // alone: poll passes over a negative descriptor.
  struct pollfd entries[WAIT_ENTRIES] = {{watch.fd, POLLPRI, 0}, {watch.arg->wakeFd, POLLIN, 0}};
  char value[VALUE_BUFFER_SIZE];
  memset(value, 0, sizeof value);
  // Reading takes the pending state off the file, so that the first wait
  // waits for an edge still to come.
  if (read(watch.fd, value, VALUE_READ_SIZE) < 0) {
    perror("Error reading interrupt file\n");
    exit(1);
  }

  for (;;) {
    memset(value, 0, sizeof value);
    lseek(watch.fd, 0, SEEK_SET);
    // Without a wake-up, the wait itself has to be where a cancellation
    // acts.
    if (watch.arg->wakeFd < 0) pthread_setcancelstate(cancelState, nullptr);
    const int waited = board_poll(entries, WAIT_ENTRIES, WAIT_FOREVER);
    pthread_setcancelstate(cancelState, nullptr);
    pthread_testcancel();
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    if (waited < 0) {
      // A signal handler that ran on this thread is no reason to stop.
      if (errno == EINTR) continue;
      perror("Error waiting for interrupt\n");
      close(watch.fd);
      watch.fd = -1;
      exit(1);
    }
    if (entries[WAKE_ENTRY].revents & POLLIN) {
      // Only a stopper signals the wake-up, right after its cancellation;
      // a cancellation lost on its way ends the watcher all the same.
      pthread_exit(nullptr);
    }
    if (read(watch.fd, value, VALUE_READ_SIZE) < 0) {
      perror("Error reading interrupt file\n");
      exit(1);
    }
    // The handler runs as the program set it: a detach stops it at its next
    // cancellation point.
    pthread_setcancelstate(cancelState, nullptr);
    watch.arg->handler();
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    if (stopAfterHandler) {
      if (wakeFdAfterHandler >= 0) close(wakeFdAfterHandler);
      pthread_exit(nullptr);
    }
  }

  pthread_cleanup_pop(1);
  return nullptr;
}
