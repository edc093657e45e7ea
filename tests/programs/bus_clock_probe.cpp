// The bus controllers' timing on the board's core clock (HWSIM_CORE_CLOCK),
// one "name value" line each: an I2C bit at the reset divider, the slot of
// an SPI byte at divider 8, and the hardware layer's own I2C byte time.
#include <cstdio>
#include <vector>

#include "hw/hw.h"
#include "sim/chip/bsc_registers.h"
#include "sim/chip/spi_registers.h"
#include "sim/sim.h"

namespace {

using namespace hwsim::reg;

constexpr uint32_t SPI_DIVIDER = 8;
constexpr unsigned START_AND_ADDRESS_BITS = 10;

volatile uint32_t* spi_register(uint32_t offset) { return spi0 + offset / sizeof(uint32_t); }

}  // namespace

int main() {
  Wire.begin();
  Wire.requestFrom(hwsim::I2C_MEMORY_ADDRESS, 1);
  char byte;
  Wire.read(&byte);
  std::vector<hwsim::I2cBusEvent> log = hwsim::i2c_bus_log();
  std::printf("i2c-bit-ns %llu\n",
              static_cast<unsigned long long>((log.at(1).t_ns - log.at(0).t_ns) / START_AND_ADDRESS_BITS));

  SPI.begin();
  SPI.setClockDivider(SPI_DIVIDER);
  // Both bytes queued before TA: they follow each other at the controller's
  // pace.
  for (uint8_t b : {0x01, 0x02}) ch_peri_write_nb(spi_register(SPI_FIFO), b);
  ch_peri_write_nb(spi_register(SPI_CS), SPI_CS_TA);
  while (!(ch_peri_read_nb(spi_register(SPI_CS)) & SPI_CS_DONE)) {
  }
  ch_peri_write_nb(spi_register(SPI_CS), 0);
  std::vector<hwsim::SpiByte> bytes = hwsim::spi_received();
  std::printf("spi-byte-ns %llu\n", static_cast<unsigned long long>(bytes.at(1).t_ns - bytes.at(0).t_ns));
  std::printf("layer-byte-us %d\n", Wire.byte_time_us);
  return 0;
}
