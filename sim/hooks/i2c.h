// I2C (BSC1) for tests: the devices on the bus and the bus's events. One piece
// of the simulated board's interface for tests, which sim/sim.h gathers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/hooks/board.h"
#include "sim/devices/i2c_device.h"

namespace hwsim {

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

}  // namespace hwsim
