// The devices on the simulated buses at reset, for the board's own use.
#pragma once

#include <memory>

#include "sim/devices/i2c_device.h"
#include "sim/devices/spi_device.h"

namespace hwsim {

// The devices of reset, each made once and put back to its state of reset
// (the converter takes HWSIM_ADC again).
std::shared_ptr<I2cDevice> converter_at_reset();
std::shared_ptr<I2cDevice> memory_at_reset();
std::shared_ptr<SpiDevice> loopback_at_reset();

// Puts the devices of reset back on both buses, in place of any other.
// Called at the board's start (so that HWSIM_ADC is checked there) and by
// hwsim::reset().
void restore_bus_devices();

}  // namespace hwsim
