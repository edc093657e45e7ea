// What the board records for a person to read afterwards: the access trace
// file (HWSIM_TRACE) and the waveform file (HWSIM_VCD, vcd_start). The
// models report to them through these few calls; each is cheap while
// nothing is recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "sim/sim.h"

namespace hwsim {

// At the board's start: opens the files that HWSIM_TRACE and HWSIM_VCD name,
// or ends the process with a message naming the variable.
void start_recordings();

// ---- the access trace file ----
void start_trace_file();
extern std::atomic<bool> trace_file_recording;
void trace_file_access(const Access& access);

// ---- the waveform file ----
namespace vcd {

void start_vcd_file();
extern std::atomic<bool> recording;

// Starts a file (ending the one before); false with errno when it cannot be
// made. stop completes it.
bool start(const std::string& path);
void stop();

// A pin's function select code changed (the GPIO model, board locked).
void pin_function(int pin, int function);

// SPI0's lines at rest after a register write (board locked): whether a
// transfer is active, the clock's rest level (CPOL), each chip-select
// line's level.
void spi_lines(uint64_t t_ns, bool active, int clock_rest, const int* chip_select_levels);
// A byte shifted on SPI0 from start_ns for byte_ns (its eight clocks), in
// mode CPOL * 2 + CPHA; reported once its last bit is sampled.
void spi_byte(uint64_t start_ns, uint64_t byte_ns, int mode, uint8_t mosi, uint8_t miso);

// A byte put on the UART line (the serving thread): toward the module on
// TXD0, or from it on RXD0, at baud.
void uart_byte(bool to_module, uint8_t byte, unsigned baud);

}  // namespace vcd
}  // namespace hwsim
