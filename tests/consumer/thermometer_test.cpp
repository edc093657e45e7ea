// The thermometer against a sensor of the test's own on the simulated I2C
// bus: the sensor answers a register read as the real one does.
#include <cstdio>
#include <map>
#include <memory>

#include "sim/sim.h"
#include "thermometer.h"

namespace {

// A sensor with byte registers: the first byte written after its address is
// the register pointer, and reads go on from there.
class Sensor : public hwsim::I2cDevice {
 public:
  // The temperature register, from sixteenths of a degree.
  void set_temperature(int sixteenths) {
    unsigned raw = static_cast<unsigned>(sixteenths) & 0xFFF;
    registers_[0x00] = static_cast<uint8_t>(raw >> 4);
    registers_[0x01] = static_cast<uint8_t>((raw & 0xF) << 4);
  }

  bool start(bool read) override {
    expect_pointer_ = !read;
    return true;
  }
  bool write(uint8_t byte) override {
    if (expect_pointer_) pointer_ = byte;
    expect_pointer_ = false;
    return true;
  }
  uint8_t read() override { return registers_[pointer_++]; }

 private:
  std::map<uint8_t, uint8_t> registers_;
  uint8_t pointer_ = 0;
  bool expect_pointer_ = false;
};

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

}  // namespace

int main() {
  constexpr unsigned char SENSOR = 0x48;
  hwsim::reset();
  auto sensor = std::make_shared<Sensor>();
  hwsim::i2c_attach(SENSOR, sensor);

  int sixteenths = 0;
  sensor->set_temperature(25 * 16);
  check(readTemperature(SENSOR, sixteenths) && sixteenths == 400, "25 degrees");
  sensor->set_temperature(-164);
  check(readTemperature(SENSOR, sixteenths) && sixteenths == -164, "-10.25 degrees");
  check(!readTemperature(SENSOR + 1, sixteenths), "no sensor at the next address");
  std::printf("thermometer: %d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
