// The kernel's devices of the board for tests: the GPIO character device,
// i2c-dev and spidev. One piece of the simulated board's interface for tests,
// which sim/sim.h gathers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/hooks/board.h"

namespace hwsim {

// ---- the GPIO character device, i2c-dev and spidev ------------------------
// dev/gpiochipN: the pin chip (pinctrl-bcm2835 with 54 lines, pinctrl-bcm2711
// with 58 on a Pi 4, pinctrl-rp1 with 54 on a Pi 5) and the firmware's other
// chips: on a Pi 2, 3 and 4 gpiochip0 is the pin chip and gpiochip1 the
// expander; on a Pi 5 the BCM2712's own four come first and the pin chip is
// gpiochip4. Line names as the boards' device trees give them (ID_SDA,
// SDA1, SPI_CE0_N, GPIO17, ... ; GPIO2 ... on a Pi 5). dev/i2c-1 (BSC1) and
// dev/spidev0.0, 0.1 (SPI0's CE0, CE1), driven through the register models as
// Linux's drivers drive them (sim/board/i2c_dev.cpp, spidev.cpp), so the bus
// devices, the bus log and the waveform are the register path's. Opening
// dev/i2c-1 hands GPIO 2 and 3 to BSC1, dev/spidev0.N GPIO 7 to 11 to SPI0, as
// the kernel's drivers take their pins. Refusals as the kernel's: EBUSY for a
// line requested already, EINVAL for a malformed request or an ioctl a GPIO
// chip lacks, ENOTTY for one i2c-dev or spidev lacks; with HWSIM_STRICT=1 a
// refusal that only a program's mistake brings ends the program, naming it.

// The pin chip's label and node ("/dev/gpiochip0").
std::string gpio_chip_label();
std::string gpio_chip_node();
// Another program holds the pin's line (its consumer named): a request of it
// gives EBUSY, and the line info names the consumer. release lets it go.
void gpio_line_hold(int pin, const std::string& consumer);
void gpio_line_release(int pin);
// The consumer of the pin's line ("" when free), and the flags of the
// request that holds it (GPIO_V2_LINE_FLAG_*, 0 when none does).
std::string gpio_line_consumer(int pin);
uint64_t gpio_line_flags(int pin);
// Edge events queued on the pin's request, not yet read.
size_t gpio_line_events_queued(int pin);
// Threads waiting on the pin's request now; with idle_only, those that began
// their wait with no event queued.
int gpio_line_waiters(int pin, bool idle_only = false);
// Waits until a thread waits on the pin's request with no event queued (so
// a watcher has handled every edge); false after timeout_ms of wall time.
bool gpio_line_wait_idle(int pin, int timeout_ms);
// Waits on a line request, since the start, that blocked with the caller's
// cancellation enabled (as sysfs_cancellable_waits). Faults (set_fault):
// line-poll (a wait on a request fails with ENOMEM), line-poll-eintr (the
// next wait returns EINTR, then the fault clears itself), line-read (a read
// of a request's events fails with EIO).
uint64_t gpio_line_cancellable_waits();

// Puts every register model back to its reset state and clears the traces.
void reset();

}  // namespace hwsim
