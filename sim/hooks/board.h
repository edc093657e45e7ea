// The simulated board as a whole, for tests: its root folder, faults, its
// clock's time, the chip it is made of, the waveform file and the register
// blocks' access trace. One piece of the simulated board's interface for
// tests, which sim/sim.h gathers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hwsim {

// ---- the board ----------------------------------------------------------

// The board's root folder (proc/, dev/, sys/ inside it). Starts the board.
const std::string& root();

// Whether a fault is injected; set_fault changes it for later accesses.
bool fault(const std::string& name);
void set_fault(const std::string& name, bool on);

// Nanoseconds on the monotonic clock: the time base of every trace.
uint64_t now_ns();

// How many times the system looked a path up (board_path), e.g.
// "/proc/cpuinfo".
int path_lookups(const std::string& path);

// The chip the board is made of: the BCM2837 family (Pi 2, 3; the default),
// or the Pi 4's BCM2711 when HWSIM_REVISION is a new-style code whose
// processor field is 3 (c03111, b03112, ...). It sets the peripheral base
// (and the device tree's soc/ranges that gives it: 0x3F000000 or
// 0xFE000000), the cpuinfo, and the pin chip in sysfs.
// HWSIM_REVISION with processor field 4 (d04170, ...) makes it the Pi 5's
// BCM2712: its device tree (soc/ranges above 4 GB, compatible
// "brcm,bcm2712"), its cpuinfo, and its pin chip pinctrl-rp1 on the GPIO
// character device; its registers are not the BCM2835's, so the register
// path has nothing to map there.
enum class Soc { BCM2837, BCM2711, BCM2712 };
Soc soc();
// Where the register blocks answer in the stand-in /dev/mem.
uint32_t peripheral_base();
// The core clock (HWSIM_CORE_CLOCK) of the bus controllers' bit times.
uint64_t core_clock_hz();

// ---- the waveform file ----
// A value change dump (IEEE 1364) for GTKWave, PulseView or sigrok-cli: one
// wire per GPIO pin that changes (gpio4, gpio17, ...), times in nanoseconds
// on now_ns()'s clock, written as the program runs. The pins a peripheral
// owns (alternate function 0) show what it puts on them, bit by bit: BSC1's
// I2C transfers on GPIO 2 (SDA1) and 3 (SCL1), SPI0's on GPIO 11 (SCLK), 10
// (MOSI), 9 (MISO), 8 (CE0) and 7 (CE1), and the UART's 8N1 frames at the
// line rate on GPIO 14 (TXD0, toward the module) and 15 (RXD0, from it).
// vcd_start ends the file before it, if any; false (errno set) when the file
// cannot be made. vcd_stop completes the file; the end of the process does
// too (also by SIGINT, SIGTERM, SIGHUP).
bool vcd_start(const std::string& path);
void vcd_stop();

// ---- register blocks ----------------------------------------------------

enum class Block { GPIO, BSC1, SPI0, Other };
const char* block_name(Block block);

struct Access {
  uint64_t t_ns;
  Block block;
  uint32_t offset;  // byte offset inside the block
  bool write;
  uint32_t value;   // value written, or value the read returned
  // The block has no register at offset: the read gave 0, the write was
  // dropped (with HWSIM_STRICT=1 the program ends there instead).
  bool unknown = false;
  // Made by the kernel's pin driver for a line request (the kernel path),
  // not by the program's own loads and stores.
  bool kernel = false;
};

// The access trace records between trace_start and trace_stop. HWSIM_TRACE
// keeps a log of its own, of every access and pin change from the start.
void trace_start();               // clears and switches recording on
std::vector<Access> trace_stop();  // switches recording off, returns what it holds
std::vector<Access> trace();       // what it holds so far

// A register's value as the model holds it, without an access being traced
// or any side effect of a read; poke sets it the same way.
uint32_t peek_register(Block block, uint32_t offset);
void poke_register(Block block, uint32_t offset, uint32_t value);

// The datasheet's name of a block's register ("C", "GPFSEL1", "CS"), nullptr
// where the block has none at that offset. The offsets and bits of each
// block are in sim/chip/gpio_registers.h, bsc_registers.h, spi_registers.h.
const char* register_name(Block block, uint32_t offset);

}  // namespace hwsim
