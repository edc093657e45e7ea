// The simulated board's one clock, which the hardware layer's readings and
// sleeps, the UART's pacing, the virtual module's scheduler, the register
// models, the sysfs waits, the trace and the waveform file all read.
//
// HWSIM_CLOCK=real (the default) is the monotonic clock of the host, for
// whatever meets the outside world in real time. HWSIM_CLOCK=virtual is a
// clock that moves only when every taking-part thread waits: the program's
// main thread (the one that starts the board), its interrupt watchers, and
// the module's line thread. Then it jumps to the earliest time any of them
// waits for, so that a delay(50000) returns at once, 50000 ms later, and a
// run is the same every time.
//
// A busy poll (a look at the serial port that finds nothing) is a wait too:
// the first at a given time is free, the next one at the same time waits for
// the next thing due on the board, or for the next whole millisecond,
// whichever is first. So is a run of reads at one instant (registers, the
// clock) with no write between: a program that waits for a status bit, a pin
// or a time of the clock by reading it in a loop sees time step forward.
#pragma once

#include <cstdint>
#include <functional>

namespace hwsim {

constexpr uint64_t NS_PER_US = 1000;
constexpr uint64_t NS_PER_SECOND = 1000000000ull;
constexpr uint64_t WAIT_FOREVER_NS = UINT64_MAX;

// HWSIM_CLOCK, read once.
bool clock_is_virtual();

// Nanoseconds on the board's clock: CLOCK_MONOTONIC, or the virtual time.
uint64_t clock_now_ns();

// The time of day that the virtual clock's start stands for (seconds since
// the epoch): fixed, so that a run's readings are the same every time.
constexpr uint64_t VIRTUAL_EPOCH_SECONDS = 1767225600;  // 2026-01-01 00:00 UTC

// The calling thread takes part (virtual time waits for it), until it ends
// or leaves. A thread about to be started takes part from the moment its
// creator reserves a place for it: clock_reserve in the creator, then
// clock_adopt with the token in the new thread.
void clock_take_part();
void clock_leave();
uint64_t clock_reserve();
void clock_adopt(uint64_t token);
void clock_cancel_reservation(uint64_t token);

// Sleeps until the board's clock reads at least when.
void clock_sleep_until(uint64_t when);

// A busy poll's turn; has_work, if given, is asked before time moves and
// ends the wait once it says the poller has something to do.
void clock_poll(const std::function<bool()>& has_work = nullptr);

// The first whole millisecond of virtual time at or after when: where the
// looks of a busy poll that waits fall (see clock_poll).
uint64_t clock_whole_ms_from(uint64_t when);

// A read of the calling thread: a register's, or the clock's. A thread that
// only reads at one instant is polling for something only time brings: past
// a budget of reads time steps forward, by a step that grows with the run's
// length, up to max_step_ns. A write ends the run. On the real clock, and
// for a thread that does not take part, it does nothing.
void clock_count_read(uint64_t max_step_ns);
void clock_count_write();

// The largest steps of a run of reads: a register's (a bus byte at 400 kHz
// lasts 22.5 us) and the clock's.
constexpr uint64_t REGISTER_POLL_MAX_STEP_NS = 8 * NS_PER_US;
constexpr uint64_t CLOCK_POLL_MAX_STEP_NS = 1000 * NS_PER_US;

// What wakes a wait besides its deadline: the sysfs files' changes, or the
// module's line (the host's bytes, the module's own plans).
enum class ClockChannel { None, Sysfs, Line };

// A wait of the calling thread that ends by means of its own (a poll on a
// descriptor, a condition variable). Between construction and destruction
// the thread counts as waiting until deadline (WAIT_FOREVER_NS: none). When
// time reaches the deadline, when has_work says so before time would move,
// or when its channel is woken, the thread counts as running again and wake
// is called (outside the clock's lock) so that its own wait returns. On the
// real clock it does nothing.
class ClockWait {
 public:
  ClockWait(uint64_t deadline, std::function<void()> wake, std::function<bool()> has_work = nullptr,
            ClockChannel channel = ClockChannel::None);
  ~ClockWait();
  ClockWait(const ClockWait&) = delete;
  ClockWait& operator=(const ClockWait&) = delete;
  // Whether the clock has ended the wait.
  bool ended() const;

 private:
  uint64_t id_ = 0;  // the party, 0 on the real clock
};

// Every wait of the channel counts as running from now. The notifier is
// running itself, so time cannot move before the woken threads have looked.
void clock_wake_channel(ClockChannel channel);

}  // namespace hwsim
