// The I2C master through i2c-dev (/dev/i2c-1, the kernel's driver of BSC1).
// Every transfer is one I2C_RDWR: a write, a read, or a write and a read
// with a repeated start between them. The bus rate is the device tree's
// (clock-frequency of i2c1), which the program does not change.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hw/i2c.h"
#include "hw/kernel_devices.h"
#include "hw/platform.h"

namespace kernel_path {
namespace {

const char* const I2C_BUS = "/dev/i2c-1";
// The largest count that the register path's DLEN carries; i2c-dev itself
// takes at most 8192 bytes a message (larger: EINVAL).
constexpr unsigned LARGEST_COUNT = 0xFFFF;

int bus = -1;
bool opened = false;
uint16_t slave = 0;

bool openBus() {
  if (opened) return bus >= 0;
  opened = true;
  bus = board_device_open(I2C_BUS, O_RDWR);
  if (bus < 0) {
    fprintf(stderr,
            "Wire: cannot open %s: %s (the kernel's I2C driver comes with dtparam=i2c_arm=on in "
            "config.txt; a user in the group i2c may open it)\n",
            I2C_BUS, strerror(errno));
    return false;
  }
  unsigned long functions = 0;
  if (board_device_ioctl(bus, I2C_FUNCS, &functions) != 0 || !(functions & I2C_FUNC_I2C)) {
    fprintf(stderr, "Wire: %s takes no plain I2C messages (I2C_FUNC_I2C)\n", I2C_BUS);
    board_device_close(bus);
    bus = -1;
    return false;
  }
  return true;
}

// The reason code of a refused transfer, from what the kernel's BSC driver
// answers: EREMOTEIO a missing acknowledge; EIO a clock-stretch timeout or a
// transfer cut short (the driver tells them apart to nobody); ETIMEDOUT the
// adapter's own time limit; EINVAL a count that i2c-dev does not take.
uint8_t reasonOf(int error) {
  switch (error) {
    case EREMOTEIO:
    case ENXIO:
      return I2C_NACK;
    case EIO:
    case ETIMEDOUT:
      return I2C_CLOCK_TIMEOUT;
    case EINVAL:
    case EOPNOTSUPP:
      return I2C_DATA_LEFT;
    default:
      return I2C_NACK;
  }
}

uint8_t transfer(i2c_msg* messages, unsigned count) {
  if (!openBus()) return I2C_NACK;
  i2c_rdwr_ioctl_data data = {messages, count};
  if (board_device_ioctl(bus, I2C_RDWR, &data) < 0) return reasonOf(errno);
  return I2C_OK;
}

bool countFits(unsigned count) { return count >= 1 && count <= LARGEST_COUNT; }

i2c_msg message(uint16_t flags, const char* bytes, unsigned len) {
  return i2c_msg{slave, flags, static_cast<uint16_t>(len),
                 reinterpret_cast<uint8_t*>(const_cast<char*>(bytes))};
}

}  // namespace

void i2cBegin() { openBus(); }

void i2cAddress(unsigned char address) { slave = address; }

uint8_t i2cWrite(const char* buf, unsigned int len) {
  if (len > LARGEST_COUNT) return I2C_DATA_LEFT;
  i2c_msg write = message(0, buf, len);
  return transfer(&write, 1);
}

uint8_t i2cRead(char* buf, int count) {
  if (count < 1 || !countFits(static_cast<unsigned>(count))) return I2C_DATA_LEFT;
  i2c_msg read = message(I2C_M_RD, buf, static_cast<unsigned>(count));
  return transfer(&read, 1);
}

uint8_t i2cReadRs(const char* cmd, char* buf, unsigned int len) {
  if (!countFits(len)) return I2C_DATA_LEFT;
  i2c_msg both[] = {message(0, cmd, 1), message(I2C_M_RD, buf, len)};
  return transfer(both, 2);
}

}  // namespace kernel_path
