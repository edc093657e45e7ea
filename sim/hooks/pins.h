// The board's pins for tests: levels driven from outside, the pin trace, and
// the kernel's sysfs GPIO files as the board keeps them. One piece of the
// simulated board's interface for tests, which sim/sim.h gathers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/hooks/board.h"

namespace hwsim {

// ---- GPIO ---------------------------------------------------------------

constexpr int GPIO_PINS = 54;

// Drives a pin from outside the chip (seen by an input); release lets it go.
// A pin that nothing drives shows its pull (from reset GPIO 0-8 up, 9-27
// down, ...; GPIO 4 is held low by the module's power-key input); GPIO 2 and
// 3, the I2C bus with the board's pull-ups, read 1 unless anyone (the pin's
// own output or a driver) pulls them low.
void drive_pin(int pin, int level);
void release_pin(int pin);
int pin_level(int pin);
int pin_function(int pin);  // the 3-bit function select code

struct PinChange {
  uint64_t t_ns;
  int pin;
  int level;
};
// Level changes of every pin since start (or since clear_pin_trace).
std::vector<PinChange> pin_trace(int pin = -1);
void clear_pin_trace();

// A device on the pins: called on every level change, from the thread that
// caused it, with the board locked.
using PinListener = std::function<void(int pin, int level, uint64_t t_ns)>;
int add_pin_listener(PinListener listener);
void remove_pin_listener(int id);

// ---- sysfs GPIO --------------------------------------------------------------
// sys/class/gpio/ in the root folder: export, unexport and, for each exported
// pin, gpioN/edge ("none" at export) and gpioN/value (the pin's level, "0\n"
// or "1\n"), where N is the pin's sysfs number: the base of the pin chip
// plus the pin's GPIO number. The chips are listed as gpiochipB/ with base,
// label and ngpio: the pin chip (label pinctrl-bcm2835 with 54 lines, or
// pinctrl-bcm2711 with 58 on a Pi 4) at base 512, and the firmware's
// expander (raspberrypi-exp-gpio, 8 lines) beside it. Environment:
//   HWSIM_GPIO_BASE  the pin chip's base (0 as on the Raspberry Pi kernels
//                    before 6.6, 1994 as on Debian's 6.1 armhf kernel)
//   HWSIM_GPIO_CHIP  bcm2835 or bcm2711 (default: the board's soc())
// export and unexport take the numbers of the pin chip's lines only and
// refuse any other with EINVAL.
// The files are plain files: the board takes in what the system
// wrote to them at the system's next lookup of a path there, at a pin change,
// or when a test asks one of the questions below. A file the system writes
// keeps the text of its last write. Faults: sysfs-export, sysfs-unexport,
// sysfs-edge (that file is missing), sysfs-value (gpioN/value is missing when
// the watcher looks it up), sysfs-value-read (reads of gpioN/value fail:
// EISDIR, at once if set before the lookup, else after the next wake-up),
// sysfs-poll (board_poll on gpioN/value fails with ENOMEM), sysfs-poll-eintr
// (the next board_poll on it returns EINTR, as after a signal handler; the
// fault then clears itself), sysfs-poll-lost-cancel (the wait does not act on
// a cancellation, as when the cancellation's signal never reaches the
// thread: only a wake-up ends it). The questions below name a pin by its GPIO
// number.

// The pin chip: its base, its label and its number of lines.
int sysfs_gpio_base();
std::string sysfs_gpio_label();
int sysfs_gpio_lines();
// The sysfs number of a GPIO: sysfs_gpio_base() + pin.
int sysfs_number(int pin);

struct SysfsWrite {
  std::string file;  // "export", "unexport", "gpio516/edge"
  std::string text;  // the bytes written
  // 0 when the kernel takes the write, else the error its write would have
  // returned: EBUSY for a pin already exported, EINVAL for a bad number or
  // one of no line of the pin chip, a pin not exported (unexport) or a bad
  // edge word. A refused write changes nothing.
  int error;
};
// Every write the system made to those files (to one of them, when named).
std::vector<SysfsWrite> sysfs_writes(const std::string& file = "");
void clear_sysfs_writes();

bool sysfs_exported(int pin);
// The pin's edge setting: "none", "rising", "falling", "both"; "" when the
// pin is not exported.
std::string sysfs_edge(int pin);
// Edges reported on gpioN/value since its export (those that match the edge).
uint64_t sysfs_edges_reported(int pin);
// Threads waiting in board_poll on gpioN/value now; with idle_only, only
// those with no reported edge left to take.
int sysfs_waiters(int pin, bool idle_only = false);
// Waits until a thread waits in board_poll on gpioN/value with every
// reported edge taken (so a watcher has handled them all); false after
// timeout_ms of wall time.
bool sysfs_wait_idle(int pin, int timeout_ms);
// Waits in board_poll on a value file, since the start, that blocked with the
// caller's cancellation enabled: the C library acts on a cancellation there
// from a signal, an unwinding that 32-bit ARM cannot always follow.
uint64_t sysfs_cancellable_waits();

}  // namespace hwsim
