// Which device sits at each I2C address and on each SPI chip-select line.
#include <array>
#include <cstdio>
#include <cstdlib>

#include "sim/board/register_block.h"
#include "sim/devices/default_devices.h"

namespace hwsim {
namespace {

// Keeps the two tables that say which device sits at an I2C address or on an SPI chip-select line.
// An attach overwrites one slot, a lookup hands out a shared_ptr from it, and a restore puts both
// tables back to the devices of reset. All of them work on the one object behind devices() and
// take board_lock before they touch it.
struct BusDevices {
  std::array<std::shared_ptr<I2cDevice>, I2C_ADDRESSES> i2c;
  std::array<std::shared_ptr<SpiDevice>, SPI_CHIP_SELECT_LINES> spi;
};

void put_defaults(BusDevices& d) {
  // Empties every slot first, so a device that a test attached does not survive the reset.
  d = BusDevices{};
  d.i2c[I2C_ADC_ADDRESS] = converter_at_reset();
  d.i2c[I2C_MEMORY_ADDRESS] = memory_at_reset();
  d.spi[0] = loopback_at_reset();
}

BusDevices& devices() {
  // Built on first use and never destroyed, so a thread still running at exit can use it.
  static auto* d = [] {
    auto* made = new BusDevices;
    put_defaults(*made);
    return made;
  }();
  return *d;
}

[[noreturn]] void out_of_range(const char* call, const char* what, int value, int last) {
  std::fprintf(stderr, "hwsim: %s: %s %d is not one of 0 to %d\n", call, what, value, last);
  std::exit(1);
}

}  // namespace

void restore_bus_devices() {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  put_defaults(devices());
}

void i2c_attach(int address, std::shared_ptr<I2cDevice> device) {
  if (address < 0 || address >= I2C_ADDRESSES) {
    out_of_range("i2c_attach", "address", address, I2C_ADDRESSES - 1);
  }
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  devices().i2c[address] = std::move(device);
}

std::shared_ptr<I2cDevice> i2c_device(int address) {
  if (address < 0 || address >= I2C_ADDRESSES) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  // The copy shares ownership, so the device outlives a later attach to this address while the
  // caller holds it.
  return devices().i2c[address];
}

void spi_attach(int line, std::shared_ptr<SpiDevice> device) {
  if (line < 0 || line >= SPI_CHIP_SELECT_LINES) {
    out_of_range("spi_attach", "chip-select line", line, SPI_CHIP_SELECT_LINES - 1);
  }
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  devices().spi[line] = std::move(device);
}

std::shared_ptr<SpiDevice> spi_device(int line) {
  if (line < 0 || line >= SPI_CHIP_SELECT_LINES) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  return devices().spi[line];
}

}  // namespace hwsim
