// The seam's clock on the simulated board: the board's one clock
// (sim/common/board_clock.h) behind the layer's readings, sleeps and busy
// polls, and the layer's threads taking part in virtual time.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "sim/board/seam.h"
#include "sim/common/board_clock.h"

namespace hwsim::seam {
namespace {

constexpr uint64_t EPOCH_NS = VIRTUAL_EPOCH_SECONDS * NS_PER_SECOND;

// Board time as a time of day, and back.
uint64_t day_ns(uint64_t board_ns) { return EPOCH_NS + board_ns; }
uint64_t board_ns_of(const struct timeval& day) {
  uint64_t ns = static_cast<uint64_t>(day.tv_sec) * NS_PER_SECOND + static_cast<uint64_t>(day.tv_usec) * NS_PER_US;
  return ns > EPOCH_NS ? ns - EPOCH_NS : 0;
}

bool readable(int fd) {
  // A poll also moves what the far end wrote into the pty's input, which
  // FIONREAD alone does not.
  struct pollfd entry = {fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
}

uint64_t ns_of(const struct timespec& t) {
  if (t.tv_sec < 0 || t.tv_nsec < 0) return 0;
  return static_cast<uint64_t>(t.tv_sec) * NS_PER_SECOND + static_cast<uint64_t>(t.tv_nsec);
}

// Where a wait on the board's clock is told that it is over. Shared with the
// clock's wake-up, which may still run a moment after the wait has returned.
struct WaitEnd {
  std::mutex lock;
  std::condition_variable over;
  bool ended = false;
};

struct Start {
  void* (*body)(void*);
  void* arg;
  uint64_t token;
};

void* start_taking_part(void* start) {
  Start s = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  clock_adopt(s.token);
  return s.body(s.arg);
}

}  // namespace

int board_time_of_day(struct timeval* now) {
  if (!clock_is_virtual()) return ::gettimeofday(now, nullptr);
  clock_count_read(CLOCK_POLL_MAX_STEP_NS);
  uint64_t ns = day_ns(clock_now_ns());
  now->tv_sec = static_cast<time_t>(ns / NS_PER_SECOND);
  now->tv_usec = static_cast<suseconds_t>(ns % NS_PER_SECOND / NS_PER_US);
  return 0;
}

int board_clock(clockid_t id, struct timespec* now) {
  if (!clock_is_virtual()) return ::clock_gettime(id, now);
  clock_count_read(CLOCK_POLL_MAX_STEP_NS);
  // Every clock of the process reads the board's time; the time of day
  // counts from the fixed start.
  uint64_t ns = id == CLOCK_REALTIME ? day_ns(clock_now_ns()) : clock_now_ns();
  now->tv_sec = static_cast<time_t>(ns / NS_PER_SECOND);
  now->tv_nsec = static_cast<long>(ns % NS_PER_SECOND);
  return 0;
}

int board_sleep(const struct timespec* want, struct timespec* left) {
  if (!clock_is_virtual()) return ::nanosleep(want, left);
  // What nanosleep refuses.
  if (want->tv_sec < 0 || want->tv_nsec < 0 || want->tv_nsec >= static_cast<long>(NS_PER_SECOND)) {
    errno = EINVAL;
    return -1;
  }
  clock_sleep_until(clock_now_ns() + static_cast<uint64_t>(want->tv_sec) * NS_PER_SECOND +
                    static_cast<uint64_t>(want->tv_nsec));
  if (left) *left = timespec{0, 0};
  return 0;
}

int board_usleep(useconds_t us) {
  if (!clock_is_virtual()) return ::usleep(us);
  clock_sleep_until(clock_now_ns() + static_cast<uint64_t>(us) * NS_PER_US);
  return 0;
}

void board_spin_until(const struct timeval& target, struct timeval& now) {
  if (clock_is_virtual()) {
    clock_sleep_until(board_ns_of(target));
    board_time_of_day(&now);
    return;
  }
  do {
    ::gettimeofday(&now, nullptr);
  } while (now.tv_sec < target.tv_sec || (now.tv_sec == target.tv_sec && now.tv_usec < target.tv_usec));
}

bool board_input_idle(int fd) {
  if (!clock_is_virtual()) return false;
  if (readable(fd)) return true;
  clock_poll([fd] { return readable(fd); });
  return readable(fd);
}

int board_wait_input(struct pollfd* entry, const struct timespec* left, const sigset_t* mask) {
  entry->events = POLLIN;
  entry->revents = 0;
  if (!clock_is_virtual()) return ::ppoll(entry, 1, left, mask);
  const int fd = entry->fd;
  if (!readable(fd)) {
    // The wait ends where a busy poll's look at the port would have fallen,
    // on a whole millisecond, so that a loop that now sleeps ends at the
    // very time it ended when it polled.
    const uint64_t deadline =
        left ? clock_whole_ms_from(clock_now_ns() + ns_of(*left)) : WAIT_FOREVER_NS;
    auto end = std::make_shared<WaitEnd>();
    sigset_t previous;
    if (mask) pthread_sigmask(SIG_SETMASK, mask, &previous);
    {
      ClockWait waiting(
          deadline,
          [end] {
            std::lock_guard<std::mutex> hold(end->lock);
            end->ended = true;
            end->over.notify_all();
          },
          [fd] { return readable(fd); });
      std::unique_lock<std::mutex> hold(end->lock);
      end->over.wait(hold, [&end] { return end->ended; });
    }
    if (mask) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  if (!readable(fd)) return 0;
  entry->revents = POLLIN;
  return 1;
}

int board_thread_start(pthread_t* thread, void* (*body)(void*), void* arg) {
  uint64_t token = clock_reserve();
  auto* start = new Start{body, arg, token};
  int failed = pthread_create(thread, nullptr, start_taking_part, start);
  if (failed) {
    delete start;
    clock_cancel_reservation(token);
  }
  return failed;
}

int board_thread_join(pthread_t thread) {
  // The joiner waits for as long as the thread takes.
  ClockWait waiting(WAIT_FOREVER_NS, nullptr);
  return pthread_join(thread, nullptr);
}

}  // namespace hwsim::seam
