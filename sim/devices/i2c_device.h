// A device on the simulated I2C bus (BSC1, GPIO 2 and 3): what a program's
// own tests implement to put a sensor of theirs on the board. The
// controller's model finds the device registered at the address it sends
// and moves the transfer's bytes to and from it, in time, as the bus does.
//
// A device is called with the board locked, from the thread whose register
// access brought the bus that far: it answers at once and does not call back
// into the board's register accesses.
#pragma once

#include <cstdint>
#include <memory>

namespace hwsim {

class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // Its address went out after a start or a repeated start; read: the master
  // reads next. false: the device does not acknowledge (the controller sets
  // ERR and stops the transfer).
  virtual bool start(bool read) {
    (void)read;
    return true;
  }
  // A byte the master wrote; false: not acknowledged (ERR, and a stop).
  virtual bool write(uint8_t byte) = 0;
  // The byte the master reads next.
  virtual uint8_t read() = 0;
  // A stop condition ended the transfer the device took part in.
  virtual void stop() {}
};

constexpr int I2C_ADDRESSES = 128;  // 7-bit addresses

// Puts device at a 7-bit address, in place of what was there (nullptr:
// nothing answers there, as at any address without a device). It stays until
// hwsim::reset(), which puts back the devices of reset: the converter at 0x08
// and the memory at 0x50. An address outside 0..127 ends the program.
void i2c_attach(int address, std::shared_ptr<I2cDevice> device);
// The device at an address, or nullptr.
std::shared_ptr<I2cDevice> i2c_device(int address);

}  // namespace hwsim
