// The simulated board, for tests and tools in the same process.
//
// The board starts itself the first time it is used (the hardware layer's
// start-up does that before main). Environment, read once at that start:
//   HWSIM_REVISION  code on the Revision line of proc/cpuinfo and in the
//                   device tree (default a02082); a Pi 4 code (c03111) makes
//                   the board a Pi 4 (see soc())
//   HWSIM_CPUINFO   a file to serve as /proc/cpuinfo instead
//   HWSIM_DEVICE_TREE  none: no proc/device-tree
//   HWSIM_GPIO_BASE, HWSIM_GPIO_CHIP  the pin chip in sysfs (see below)
//   HWSIM_FAIL      comma-separated faults: cpuinfo, devmem, gpio-mmap,
//                   bsc1-mmap, spi0-mmap, tty (no dev/ttyAMA0), the
//                   sysfs-* faults of sysfs GPIO (below), gpiochip (no
//                   dev/gpiochipN), i2c-dev (no dev/i2c-1), spidev (no
//                   dev/spidev0.N)
//   HWSIM_MODEM*    the virtual GSM module (see sim/modem/gsm_module.h)
//   HWSIM_TTY       a serial device of the host to link at dev/ttyAMA0 instead
//                   of the virtual module (which is then not started: modem()
//                   and the uart_ functions end the process)
//   HWSIM_TRACE     a file that receives the access and pin trace, written as
//                   the program runs (see README)
//   HWSIM_VCD       a waveform file of the pins, the same way (vcd_start)
//   HWSIM_CORE_CLOCK  the core (VPU) clock in Hz that the BSC and SPI
//                   dividers divide (default 250000000, on a Pi 4 500000000)
//   HWSIM_STRICT    1: an access to an offset that a block has no register
//                   at ends the program with a message naming both
// A setting that is not understood, or a file that cannot be made, ends the
// program at start with a message "hwsim: <VARIABLE> ..." and exit status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/devices/i2c_device.h"
#include "sim/devices/spi_device.h"
#include "sim/modem/gsm_module.h"
#include "sim/modem/modem_events.h"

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

// ---- UART ----------------------------------------------------------------
// The far end of dev/ttyAMA0. Normally the virtual GSM module sits there; a
// test can take its place and speak for the module itself.

// Detaches the virtual module (if any) and puts the test at the far end:
// from now on what the system writes is collected, and nothing answers.
void uart_attach_test_end();
// Bytes from the far end to the system. With pace_us > 0 one byte goes every
// pace_us microseconds (115200 baud is about 87 us a byte); the call returns
// once all are sent.
void uart_send(const std::string& bytes, unsigned pace_us = 0);
// Everything the system has written since the test end was attached (or
// since the last uart_clear_received).
std::string uart_received();
void uart_clear_received();
// Waits until what was received contains text, at most timeout_ms.
bool uart_wait_for(const std::string& text, int timeout_ms);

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

// ---- SPI0 ----------------------------------------------------------------
// The devices on SPI0's three chip-select lines (CE0 on GPIO 8, CE1 on
// GPIO 7, CE2 without a pin). At reset line 0 has a loopback (MISO wired to
// MOSI) and lines 1 and 2 nothing, which reads 0 (MISO's pull-down). A byte
// reaches a device only while GPIO 9 to 11, and the pin of lines 0 and 1,
// are in alternate function 0. A byte takes 8 SPI clocks and an idle one
// (none with DMAEN), each the core clock (core_clock_hz()) divided by CLK (0
// counts as 65536), so polls see time pass; its answer is received (RXD)
// with its last bit sampled (with CPHA 0 half a clock before the eighth
// clock ends), DONE once its slot is over.
// poke_register(Block::SPI0, 0x04, b) puts b into the receive FIFO as if it
// had been received. reset() restores the devices of reset. A device of the
// test's own goes on a line with spi_attach (sim/devices/spi_device.h); the
// board's own are these:

enum class SpiSlave {
  None,      // nothing on the line
  Loopback,  // answers each byte with the byte itself
  Scripted,  // answers the bytes given by spi_script
};
void spi_attach(int line, SpiSlave slave);

// Answers of a scripted device, one per byte, in order; then fill.
void spi_script(int line, const std::vector<uint8_t>& answers, uint8_t fill = 0);

// A byte as the device saw it.
struct SpiByte {
  uint64_t t_ns;     // when its last bit was sampled
  int line;          // the chip-select line that selected the device
  int active_level;  // that line's active level (its CSPOL bit) during the byte
  int mode;          // CPOL * 2 + CPHA during the byte
  uint8_t mosi;      // what the device received
  uint8_t miso;      // what it answered
};
// Bytes that reached a device, of one line or all (-1), since reset or the
// last spi_clear_received (the first 2^20 of them).
std::vector<SpiByte> spi_received(int line = -1);
void spi_clear_received();

// Levels of the chip-select outputs over time: the first entries give each
// line's level at reset (or at spi_clear_chip_select_trace), then every
// change (up to 2^20 entries).
struct ChipSelectChange {
  uint64_t t_ns;
  int line;
  int level;
};
std::vector<ChipSelectChange> spi_chip_select_trace(int line = -1);
void spi_clear_chip_select_trace();
int spi_chip_select_level(int line);

struct SpiFifoState {
  size_t tx;              // bytes waiting in the transmit FIFO
  size_t rx;              // bytes waiting in the receive FIFO
  bool shifting;          // a byte is on the wire
  size_t most_in_flight;  // since reset: most bytes at once written whose
                          // answer had not yet been read from the FIFO
};
SpiFifoState spi_fifo_state();

// ---- the virtual GSM module ----
// Off at start unless HWSIM_MODEM=on; its power key is GPIO 4 (high:
// pressed). The GsmModule methods set it up and look inside: power,
// registration, reports, what it received, the SIM store, sent messages,
// calls, timing and burst mode.

constexpr int MODEM_POWER_KEY_PIN = 4;

// The module at the far end of dev/ttyAMA0 (also while a test end is
// attached, when it hears and says nothing). Events from the network while
// a program runs: hwsim::run_event(modem(), "sms +1555 Hi") and the other
// lines of sim/modem/modem_events.h, as modem-sim's control socket takes.
GsmModule& modem();
// Puts the module back at the far end after uart_attach_test_end.
void uart_attach_module();

// ---- I2C (BSC1) and the devices on its bus ------------------------------
// A transfer moves bytes at the rate of the divider (DIV: one bit every
// CDIV cycles of the core clock, core_clock_hz(); nine bits a byte; 1500
// after reset)
// to and from the devices on the bus:
//   0x08  the 8-channel 12-bit converter: the command byte's bits 6..4 select
//         the input; a read answers its value left-aligned in two bytes
//   0x50  a 256-byte memory: the first byte written sets its pointer,
//         further bytes are written or read there, the pointer moving on
// Nothing answers at any other address (ERR). A device of the test's own goes
// at an address with i2c_attach (sim/devices/i2c_device.h); reset() puts back
// these two. Environment, read once at the board's start and taken again at
// each reset:
//   HWSIM_ADC  the converter's 12-bit inputs, e.g. 0:4095,1:2048 (default 0;
//              analogRead gives them scaled to 0..1023)

constexpr int I2C_ADC_ADDRESS = 0x08;
constexpr int I2C_MEMORY_ADDRESS = 0x50;
constexpr int ADC_CHANNELS = 8;

// A converter input (0 to 4095). trailing_bits go out in the low four bits
// of the second answer byte, which carry no part of the value.
void adc_set(int channel, int value, int trailing_bits = 0);
int adc_value(int channel);
// A converter that is not there acknowledges nothing (until reset).
void adc_set_present(bool present);

void i2c_set_divider(uint32_t cdiv);

// One-shot faults for the next transfer that starts. A clock stretch:
// after after_bytes data bytes (0: at the address) the slave holds the clock
// low for scl_cycles bit times. The controller waits up to CLKT's TOUT SCL
// cycles (0: for ever); a longer stretch makes it set CLKT (and ERR with
// nack_too) and stop. A clock-stretch timeout is a stretch that never ends
// (with TOUT 0 the transfer then never ends either). An early stop: the
// transfer ends after after_bytes data bytes with no flag set, as when
// another user of the controller cuts it short.
constexpr uint64_t I2C_STRETCH_FOREVER = UINT64_MAX;
void i2c_inject_clock_stretch(int after_bytes, uint64_t scl_cycles, bool nack_too = false);
void i2c_inject_clock_timeout(int after_bytes = 0, bool nack_too = false);
void i2c_inject_early_stop(int after_bytes);

// The memory device at 0x50.
std::vector<uint8_t> i2c_memory();
void i2c_memory_load(int at, const std::vector<uint8_t>& bytes);

// The slaves' view of the bus.
enum class I2cEvent { Start, RepeatedStart, Address, Write, Read, ClockTimeout, Stop };
struct I2cBusEvent {
  uint64_t t_ns;    // when it happened on the bus
  I2cEvent kind;
  uint8_t value;    // Address: the 7-bit address; Write, Read: the byte
  bool read;        // Address: a read follows
  bool ack;         // Address, Write: the slave acknowledged; Read: the master did
};
std::vector<I2cBusEvent> i2c_bus_log();  // since reset or the last clear
void i2c_clear_bus_log();
// Compact text: "S @08w >DC Sr @08r <12 <30 P"; "!" marks a missing
// acknowledge ("@51w!"), CLKT a clock-stretch timeout.
std::string i2c_bus_text(const std::vector<I2cBusEvent>& events);
// Called on every bus event, with the board locked, from the thread whose
// register access brought the bus that far.
using I2cListener = std::function<void(const I2cBusEvent& event)>;
int add_i2c_listener(I2cListener listener);
void remove_i2c_listener(int id);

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
