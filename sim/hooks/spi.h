// SPI0 for tests: its bytes both ways, its chip selects, its FIFOs and the
// devices on its chip selects. One piece of the simulated board's interface
// for tests, which sim/sim.h gathers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/hooks/board.h"
#include "sim/devices/spi_device.h"

namespace hwsim {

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

}  // namespace hwsim
