// The hardware layer's I2C and SPI against the devices of an emulated Pi
// (QEMU: a tmp105 at 0x48 and a 256-byte at24c EEPROM at 0x50 on BSC1, a
// w25q32 flash on SPI0), one "name value" line each. A step that may hang on
// a controller that departs from the chip runs in a child given two seconds,
// and prints "hangs" when it does not end.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "hw/hw.h"

namespace {

constexpr unsigned char TMP105 = 0x48;
constexpr unsigned char EEPROM = 0x50;
constexpr unsigned char NOBODY = 0x51;
constexpr unsigned STEP_LIMIT_S = 2;
constexpr unsigned SPI_DIVIDER = 64;
constexpr char JEDEC_ID = static_cast<char>(0x9F);
constexpr char READ_DATA = 0x03;

// BSC registers and bits, for the write made as QEMU's model takes it.
constexpr unsigned C = 0x00 / 4, S = 0x04 / 4, DLEN = 0x08 / 4, A = 0x0C / 4, FIFO = 0x10 / 4;
constexpr uint32_t C_I2CEN = 0x8000, C_ST = 0x80, C_CLEAR = 0x30, S_DONE = 0x2, S_STICKY = 0x302;

void bytes(const char* name, unsigned reason, const char* buf, unsigned n) {
  std::printf("%s reason %u bytes", name, reason);
  for (unsigned i = 0; i < n; ++i) std::printf(" %02x", static_cast<unsigned char>(buf[i]));
  std::printf("\n");
}

// Runs step in a child; "NAME hangs" when it has not ended in time.
void bounded(const char* name, const std::function<void()>& step) {
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    alarm(STEP_LIMIT_S);
    step();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) std::printf("%s hangs\n", name);
}

// A write with ST first and each byte after it (what QEMU's model takes).
uint32_t write_st_first(unsigned char address, const char* buf, unsigned n) {
  ch_peri_write_nb(bcm2835_bsc01 + C, C_CLEAR);
  ch_peri_write_nb(bcm2835_bsc01 + S, S_STICKY);
  ch_peri_write_nb(bcm2835_bsc01 + A, address);
  ch_peri_write_nb(bcm2835_bsc01 + DLEN, n);
  ch_peri_write_nb(bcm2835_bsc01 + C, C_I2CEN | C_ST);
  for (unsigned i = 0; i < n; ++i) ch_peri_write_nb(bcm2835_bsc01 + FIFO, static_cast<unsigned char>(buf[i]));
  while (!(ch_peri_read_nb(bcm2835_bsc01 + S) & S_DONE)) {
  }
  return ch_peri_read_nb(bcm2835_bsc01 + S) & S_STICKY;
}

}  // namespace

int main() {
  char buf[8] = {};
  Wire.begin();
  Wire.requestFrom(TMP105, 2);
  bytes("i2c-tmp105", Wire.read(buf), buf, 2);
  Wire.requestFrom(NOBODY, 1);
  std::printf("i2c-nobody reason %u\n", Wire.read(buf));

  // The EEPROM written ST first, its pointer set back the same way, read
  // back with the layer.
  const char data[] = {0x10, 'p', 'i', 'g'};
  std::printf("i2c-eeprom-write-st-first status 0x%03x\n", write_st_first(EEPROM, data, 4));
  std::printf("i2c-eeprom-pointer-st-first status 0x%03x\n", write_st_first(EEPROM, data, 1));
  Wire.requestFrom(EEPROM, 3);
  bytes("i2c-eeprom-read", Wire.read(buf), buf, 3);

  // The layer's own write (bytes into the FIFO, then ST): once with the
  // control register as after a reset, once as the transfers before left it.
  const char again[] = {0x20, 'g', 's', 'm'};
  bounded("i2c-write-after-reset", [&] {
    ch_peri_write_nb(bcm2835_bsc01 + C, 0);
    Wire.beginTransmission(EEPROM);
    std::printf("i2c-write-after-reset reason %u\n", Wire.write(again, 4));
  });
  Wire.requestFrom(EEPROM, 1);
  Wire.read(buf);  // leaves the controller enabled, as any transfer does
  bounded("i2c-write", [&] {
    Wire.beginTransmission(EEPROM);
    std::printf("i2c-write reason %u\n", Wire.write(again, 4));
  });
  std::printf("i2c-eeprom-pointer-st-first status 0x%03x\n", write_st_first(EEPROM, again, 1));
  Wire.requestFrom(EEPROM, 3);
  bytes("i2c-eeprom-read-after-write", Wire.read(buf), buf, 3);
  // The register read (a repeated start).
  bounded("i2c-read-rs", [] {
    char cmd[] = {0x10};
    char got[3] = {};
    Wire.beginTransmission(EEPROM);
    bytes("i2c-read-rs", Wire.read_rs(cmd, got, 3), got, 3);
  });
  Wire.endTransmission();

  SPI.begin();
  SPI.setClockDivider(SPI_DIVIDER);
  // The ID; the zeros after it also end a longer ID than three bytes.
  char tx[9] = {JEDEC_ID};
  char rx[9] = {};
  SPI.transfernb(tx, rx, sizeof tx);
  bytes("spi-jedec", 0, rx + 1, 3);
  char read_tx[8] = {READ_DATA, 0, 0, 0};
  char read_rx[8] = {};
  SPI.transfernb(read_tx, read_rx, sizeof read_tx);
  bytes("spi-read", 0, read_rx + 4, 4);
  SPI.end();
  std::printf("bus done\n");
  return 0;
}
