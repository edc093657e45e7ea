// The board's clock: the host's monotonic clock, or virtual time that moves
// when every taking-part thread waits.
#include "sim/common/board_clock.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace hwsim {
namespace {

constexpr uint64_t NS_PER_MS = 1000000;
// Where virtual time starts: not 0, so that no reading is mistaken for
// "never".
constexpr uint64_t VIRTUAL_START_NS = NS_PER_SECOND;

uint64_t host_monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * NS_PER_SECOND + static_cast<uint64_t>(t.tv_nsec);
}

bool choose_virtual() {
  const char* value = std::getenv("HWSIM_CLOCK");
  if (!value || !*value || std::strcmp(value, "real") == 0) return false;
  if (std::strcmp(value, "virtual") == 0) return true;
  std::fprintf(stderr, "hwsim: HWSIM_CLOCK must be real or virtual, not '%s'\n", value);
  std::exit(1);
}

// A thread that takes part, or one that waits on the virtual clock without
// holding it back (holds false: a test's own thread).
struct Party {
  bool holds = true;
  bool waiting = false;
  bool ended = false;  // the clock ended its latest wait
  uint64_t deadline = WAIT_FOREVER_NS;
  ClockChannel channel = ClockChannel::None;
  std::function<void()> wake;
  std::function<bool()> has_work;
  // The busy-poll rule: when it last polled, and whether that poll waited.
  uint64_t last_poll = WAIT_FOREVER_NS;
  bool last_poll_waited = false;
};

struct Clock {
  const bool is_virtual = choose_virtual();
  std::mutex lock;
  std::condition_variable moved;  // time moved, or a wait was ended
  std::atomic<uint64_t> now{VIRTUAL_START_NS};
  std::map<uint64_t, Party> parties;
  uint64_t next_id = 1;
};

Clock& clk() {
  static auto* c = new Clock;  // never destroyed: threads may outlive main
  return *c;
}

thread_local uint64_t my_party = 0;

// Leaves when the thread ends, however it ends.
struct Leaver {
  ~Leaver() {
    if (my_party != 0) clock_leave();
  }
};
thread_local Leaver leaver;

using Wakes = std::vector<std::function<void()>>;

// The clock's own work is no place for a thread to be cancelled: the polls
// of has_work, the wakes and the condition waits are cancellation points,
// and a watcher cancelled there would leave the clock's state half done.
// A cancelled thread acts on it at its next point outside the clock.
class NoCancelHere {
 public:
  NoCancelHere() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
  ~NoCancelHere() { pthread_setcancelstate(old_, nullptr); }
  NoCancelHere(const NoCancelHere&) = delete;
  NoCancelHere& operator=(const NoCancelHere&) = delete;

 private:
  int old_ = PTHREAD_CANCEL_ENABLE;
};

void end_wait(Clock& c, Party& p, Wakes& wakes) {
  p.waiting = false;
  p.ended = true;
  if (p.wake) wakes.push_back(p.wake);
  c.moved.notify_all();
}

// With the lock held: if every party that holds time waits, and none has
// work, time moves to the earliest deadline and the waits due end.
void try_advance(Clock& c, Wakes& wakes) {
  bool any_holder = false;
  for (auto& [id, p] : c.parties) {
    if (!p.holds) continue;
    any_holder = true;
    if (!p.waiting) return;
  }
  if (!any_holder) return;
  bool work = false;
  for (auto& [id, p] : c.parties) {
    if (p.waiting && p.has_work && p.has_work()) {
      end_wait(c, p, wakes);
      work = true;
    }
  }
  if (work) return;
  uint64_t due = WAIT_FOREVER_NS;
  for (auto& [id, p] : c.parties) {
    if (p.waiting) due = std::min(due, p.deadline);
  }
  if (due == WAIT_FOREVER_NS) return;
  c.now = std::max(c.now.load(), due);
  for (auto& [id, p] : c.parties) {
    if (p.waiting && p.deadline <= c.now) end_wait(c, p, wakes);
  }
}

void run(const Wakes& wakes) {
  for (const auto& wake : wakes) wake();
}

// Waits on the condition until the party's wait is ended, lock held.
void wait_ended(Clock& c, std::unique_lock<std::mutex>& hold, Party& p) {
  while (p.waiting) c.moved.wait(hold);
}

// The calling party waits until deadline (or until has_work ends the wait),
// lock held on entry and on return.
void wait_as_party(Clock& c, std::unique_lock<std::mutex>& hold, Party& p, uint64_t deadline,
                   const std::function<bool()>& has_work) {
  Wakes wakes;
  p.waiting = true;
  p.ended = false;
  p.deadline = deadline;
  p.has_work = has_work;
  try_advance(c, wakes);
  hold.unlock();
  run(wakes);
  hold.lock();
  wait_ended(c, hold, p);
  p.deadline = WAIT_FOREVER_NS;
  p.has_work = nullptr;
}

uint64_t next_whole_ms(uint64_t now) {
  return VIRTUAL_START_NS + ((now - VIRTUAL_START_NS) / NS_PER_MS + 1) * NS_PER_MS;
}

// A run of reads with no write between: the reads allowed at one instant,
// and the steps time takes when they are spent: one microsecond, then an
// eighth of how long the run has lasted (a loop waiting for a time ends no
// more than an eighth late, and a long wait takes few steps).
constexpr unsigned POLL_READ_BUDGET = 64;
constexpr uint64_t POLL_FIRST_STEP_NS = NS_PER_US;
constexpr uint64_t POLL_STEP_FRACTION = 8;

struct ReadRun {
  uint64_t at = WAIT_FOREVER_NS;     // the instant of its last read
  uint64_t began = WAIT_FOREVER_NS;  // the instant of its first
  unsigned reads = 0;
  uint64_t max_step = WAIT_FOREVER_NS;
};
thread_local ReadRun read_run;

}  // namespace

bool clock_is_virtual() { return clk().is_virtual; }

uint64_t clock_now_ns() {
  Clock& c = clk();
  return c.is_virtual ? c.now.load() : host_monotonic_ns();
}

void clock_take_part() {
  Clock& c = clk();
  if (!c.is_virtual || my_party != 0) return;
  NoCancelHere hold_off;
  std::lock_guard<std::mutex> hold(c.lock);
  my_party = c.next_id++;
  c.parties[my_party] = Party{};
  (void)&leaver;
}

void clock_leave() {
  Clock& c = clk();
  if (!c.is_virtual || my_party == 0) return;
  NoCancelHere hold_off;
  Wakes wakes;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    c.parties.erase(my_party);
    my_party = 0;
    try_advance(c, wakes);
  }
  run(wakes);
}

uint64_t clock_reserve() {
  Clock& c = clk();
  if (!c.is_virtual) return 0;
  NoCancelHere hold_off;
  std::lock_guard<std::mutex> hold(c.lock);
  uint64_t id = c.next_id++;
  c.parties[id] = Party{};
  return id;
}

void clock_adopt(uint64_t token) {
  if (token == 0) return;
  my_party = token;
  (void)&leaver;
}

void clock_cancel_reservation(uint64_t token) {
  if (token == 0) return;
  NoCancelHere hold_off;
  Clock& c = clk();
  Wakes wakes;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    c.parties.erase(token);
    try_advance(c, wakes);
  }
  run(wakes);
}

void clock_sleep_until(uint64_t when) {
  Clock& c = clk();
  if (!c.is_virtual) {
    timespec t{static_cast<time_t>(when / NS_PER_SECOND), static_cast<long>(when % NS_PER_SECOND)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
    }
    return;
  }
  NoCancelHere hold_off;
  std::unique_lock<std::mutex> hold(c.lock);
  if (c.now >= when) return;
  if (my_party == 0) {
    while (c.now < when) c.moved.wait(hold);
    return;
  }
  wait_as_party(c, hold, c.parties[my_party], when, nullptr);
}

void clock_poll(const std::function<bool()>& has_work) {
  Clock& c = clk();
  if (!c.is_virtual || my_party == 0) return;
  NoCancelHere hold_off;
  std::unique_lock<std::mutex> hold(c.lock);
  Party& p = c.parties[my_party];
  const uint64_t now = c.now;
  if (p.last_poll != now || p.last_poll_waited) {
    p.last_poll = now;
    p.last_poll_waited = false;
    return;
  }
  wait_as_party(c, hold, p, next_whole_ms(now), has_work);
  p.last_poll = c.now;
  p.last_poll_waited = true;
}

uint64_t clock_whole_ms_from(uint64_t when) {
  if (when <= VIRTUAL_START_NS) return VIRTUAL_START_NS;
  return next_whole_ms(when - 1);
}

void clock_count_read(uint64_t max_step_ns) {
  Clock& c = clk();
  if (!c.is_virtual || my_party == 0) return;
  ReadRun& streak = read_run;
  const uint64_t now = c.now.load();
  // Time moved since the run's last read: the thread waited, so a fresh streak.
  if (streak.at != now) streak = ReadRun{now, now};
  streak.max_step = std::min(streak.max_step, max_step_ns);
  if (++streak.reads < POLL_READ_BUDGET) return;
  const uint64_t step =
      std::min(std::max(POLL_FIRST_STEP_NS, (now - streak.began) / POLL_STEP_FRACTION), streak.max_step);
  clock_sleep_until(now + step);
  // The run goes on at the new instant: the next read is free, the one after
  // it steps again.
  streak.at = c.now.load();
  streak.reads = POLL_READ_BUDGET - 2;
}

void clock_count_write() { read_run = ReadRun{}; }

ClockWait::ClockWait(uint64_t deadline, std::function<void()> wake, std::function<bool()> has_work,
                     ClockChannel channel) {
  Clock& c = clk();
  if (!c.is_virtual) return;
  NoCancelHere hold_off;
  Wakes wakes;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    if (my_party != 0) {
      id_ = my_party;
    } else {
      id_ = c.next_id++;
      c.parties[id_].holds = false;
    }
    Party& p = c.parties[id_];
    p.waiting = true;
    p.ended = false;
    p.deadline = deadline;
    p.wake = std::move(wake);
    p.has_work = std::move(has_work);
    p.channel = channel;
    if (deadline <= c.now) {
      end_wait(c, p, wakes);
    } else {
      try_advance(c, wakes);
    }
  }
  run(wakes);
}

ClockWait::~ClockWait() {
  if (id_ == 0) return;
  NoCancelHere hold_off;
  Clock& c = clk();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.parties.find(id_);
  if (it == c.parties.end()) return;
  Party& p = it->second;
  if (!p.holds) {
    c.parties.erase(it);
    return;
  }
  p.waiting = false;
  p.deadline = WAIT_FOREVER_NS;
  p.wake = nullptr;
  p.has_work = nullptr;
  p.channel = ClockChannel::None;
}

bool ClockWait::ended() const {
  if (id_ == 0) return false;
  NoCancelHere hold_off;
  Clock& c = clk();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.parties.find(id_);
  return it == c.parties.end() || it->second.ended;
}

void clock_wake_channel(ClockChannel channel) {
  Clock& c = clk();
  if (!c.is_virtual) return;
  NoCancelHere hold_off;
  Wakes wakes;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    for (auto& [id, p] : c.parties) {
      if (p.waiting && p.channel == channel) end_wait(c, p, wakes);
    }
  }
  run(wakes);
}

}  // namespace hwsim
