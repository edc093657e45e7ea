// A device on one of SPI0's chip-select lines: what a program's own tests
// implement to put a device of theirs on the simulated board. The
// controller's model exchanges each byte with the device on the selected
// line when its last bit is sampled, at the rate of the clock divider.
//
// A device is called with the board locked, from the thread whose register
// access brought the transfer that far: it answers at once and does not call
// back into the board's register accesses.
#pragma once

#include <cstdint>
#include <memory>

namespace hwsim {

class SpiDevice {
 public:
  virtual ~SpiDevice() = default;
  // Its chip-select line went to its active level (TA set with the line
  // selected) and back to rest.
  virtual void select() {}
  virtual void deselect() {}
  // One byte: mosi is what the master sent; the result is what the device
  // drove on MISO meanwhile. On a real wire the answer goes out while mosi
  // comes in, so a device answers from the bytes before (a loopback wire is
  // the exception).
  virtual uint8_t exchange(uint8_t mosi) = 0;
};

constexpr int SPI_CHIP_SELECT_LINES = 3;

// Puts device on chip-select line 0, 1 or 2, in place of what was there
// (nullptr: nothing, and MISO reads 0). It stays until hwsim::reset(), which
// puts back the devices of reset: a loopback on line 0. A line outside 0..2
// ends the program.
void spi_attach(int line, std::shared_ptr<SpiDevice> device);
// The device on a line, or nullptr.
std::shared_ptr<SpiDevice> spi_device(int line);

}  // namespace hwsim
