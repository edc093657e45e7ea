// Devices of a test's own on the simulated buses, reached through the
// hardware layer's Wire and SPI as a program reaches a device on the Pi.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "sim/sim.h"
#include "tests/support/death_tests.h"

namespace {

// A sensor with byte registers: the first byte written after its address
// is the register pointer; reads and further writes go on from there.
class Sensor : public hwsim::I2cDevice {
 public:
  explicit Sensor(std::map<uint8_t, uint8_t> registers) : registers_(std::move(registers)) {}

  bool start(bool read) override {
    events += read ? "Sr " : "Sw ";
    expect_pointer_ = !read;
    return true;
  }
  bool write(uint8_t byte) override {
    if (expect_pointer_) {
      pointer_ = byte;
      expect_pointer_ = false;
    } else {
      registers_[pointer_++] = byte;
    }
    return true;
  }
  uint8_t read() override { return registers_[pointer_++]; }
  void stop() override { events += "P "; }

  uint8_t reg(uint8_t r) { return registers_[r]; }
  std::string events;

 private:
  std::map<uint8_t, uint8_t> registers_;
  uint8_t pointer_ = 0;
  bool expect_pointer_ = false;
};

// Refuses its address, as a device that is busy or asleep does.
class Asleep : public hwsim::I2cDevice {
 public:
  bool start(bool) override { return false; }
  bool write(uint8_t) override { return true; }
  uint8_t read() override { return 0xFF; }
};

class BusDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    hwsim::reset();
    // A slow bus (2.4 ms for a write phase of two bytes), so the write phase
    // of read_rs is surely still on when the read is set up, however slow the
    // machine: then the read follows with a repeated start.
    hwsim::i2c_set_divider(30000);
    Wire.begin();
  }
  void TearDown() override { hwsim::reset(); }

  static std::string bus() { return hwsim::i2c_bus_text(hwsim::i2c_bus_log()); }
};

constexpr uint8_t SENSOR = 0x48;
constexpr uint8_t OTHER_SENSOR = 0x49;
constexpr uint8_t WHO_AM_I = 0x0F;
constexpr uint8_t TEMPERATURE = 0x20;

TEST_F(BusDevices, ADeviceOfTheTestsOwnAnswersARegisterReadAndTakesARegisterWrite) {
  auto sensor = std::make_shared<Sensor>(std::map<uint8_t, uint8_t>{
      {WHO_AM_I, 0x6A}, {TEMPERATURE, 0x19}, {TEMPERATURE + 1, 0x80}});
  hwsim::i2c_attach(SENSOR, sensor);
  EXPECT_EQ(hwsim::i2c_device(SENSOR), sensor);

  Wire.beginTransmission(SENSOR);
  char pointer = static_cast<char>(TEMPERATURE);
  char reading[2] = {0, 0};
  EXPECT_EQ(Wire.read_rs(&pointer, reading, 2), I2C_OK);
  EXPECT_EQ(static_cast<uint8_t>(reading[0]), 0x19);
  EXPECT_EQ(static_cast<uint8_t>(reading[1]), 0x80);
  EXPECT_EQ(bus(), "S @48w >20 Sr @48r <19 <80 P");
  EXPECT_EQ(sensor->events, "Sw Sr P ");

  const char setting[] = {static_cast<char>(WHO_AM_I + 1), 0x11, 0x22};
  EXPECT_EQ(Wire.write(setting, 3), I2C_OK);
  EXPECT_EQ(sensor->reg(WHO_AM_I + 1), 0x11);
  EXPECT_EQ(sensor->reg(WHO_AM_I + 2), 0x22);
}

TEST_F(BusDevices, TwoDevicesAtDifferentAddressesEachAnswerTheirOwn) {
  auto first = std::make_shared<Sensor>(std::map<uint8_t, uint8_t>{{WHO_AM_I, 0x6A}});
  auto second = std::make_shared<Sensor>(std::map<uint8_t, uint8_t>{{WHO_AM_I, 0xB4}});
  hwsim::i2c_attach(SENSOR, first);
  hwsim::i2c_attach(OTHER_SENSOR, second);
  char pointer = static_cast<char>(WHO_AM_I);
  for (auto [address, answer] : {std::pair<uint8_t, uint8_t>{SENSOR, 0x6A}, {OTHER_SENSOR, 0xB4}}) {
    SCOPED_TRACE(address);
    char reading = 0;
    Wire.beginTransmission(address);
    EXPECT_EQ(Wire.read_rs(&pointer, &reading, 1), I2C_OK);
    EXPECT_EQ(static_cast<uint8_t>(reading), answer);
  }
  EXPECT_EQ(first->events, "Sw Sr P ");
  EXPECT_EQ(second->events, "Sw Sr P ");
}

TEST_F(BusDevices, AnAddressWithoutADeviceOrWhoseDeviceRefusesIsNotAcknowledged) {
  const char byte = 0x01;
  // 0x51: nothing there, as at reset.
  Wire.beginTransmission(0x51);
  EXPECT_EQ(Wire.write(&byte, 1), I2C_NACK);
  EXPECT_EQ(bus(), "S @51w! P");

  hwsim::i2c_clear_bus_log();
  hwsim::i2c_attach(SENSOR, std::make_shared<Asleep>());
  Wire.beginTransmission(SENSOR);
  EXPECT_EQ(Wire.write(&byte, 1), I2C_NACK);
  EXPECT_EQ(bus(), "S @48w! P");

  // A device taken away leaves its address silent.
  hwsim::i2c_clear_bus_log();
  hwsim::i2c_attach(hwsim::I2C_MEMORY_ADDRESS, nullptr);
  Wire.beginTransmission(hwsim::I2C_MEMORY_ADDRESS);
  EXPECT_EQ(Wire.write(&byte, 1), I2C_NACK);
  EXPECT_EQ(bus(), "S @50w! P");
}

// A stand-in for the converter at address 8 that always reads 0x800:
// analogRead reads it.
class FixedConverter : public hwsim::I2cDevice {
 public:
  bool start(bool) override {
    answered_ = 0;
    return true;
  }
  bool write(uint8_t byte) override {
    commands.push_back(byte);
    return true;
  }
  uint8_t read() override { return answered_++ == 0 ? 0x80 : 0x00; }
  std::vector<uint8_t> commands;

 private:
  int answered_ = 0;
};

TEST_F(BusDevices, ADeviceInThePlaceOfTheConverterAnswersAnalogReadUntilReset) {
  auto converter = std::make_shared<FixedConverter>();
  hwsim::i2c_attach(hwsim::I2C_ADC_ADDRESS, converter);
  hwsim::adc_set(3, 4095);  // the board's own converter, now off the bus
  EXPECT_EQ(analogRead(3), 0x800 * 1023 / 4095);
  EXPECT_EQ(converter->commands, (std::vector<uint8_t>{0x8C, 0x8C}));

  hwsim::reset();
  EXPECT_EQ(hwsim::i2c_device(hwsim::I2C_ADC_ADDRESS) == converter, false);
  hwsim::adc_set(3, 4095);
  EXPECT_EQ(analogRead(3), 1023);
}

TEST(BusDevicesDeath, AnAddressOrLineOutsideTheBusEndsTheProgram) {
  // The message is the first line; a child under LeakSanitizer may add
  // lines of its own after it.
  testsupport::use_death_test_children_of_their_own();
  EXPECT_EXIT(hwsim::i2c_attach(128, nullptr), ::testing::ExitedWithCode(1),
              "^hwsim: i2c_attach: address 128 is not one of 0 to 127\n");
  EXPECT_EXIT(hwsim::spi_attach(3, std::shared_ptr<hwsim::SpiDevice>()),
              ::testing::ExitedWithCode(1),
              "^hwsim: spi_attach: chip-select line 3 is not one of 0 to 2\n");
}

// Answers each byte with the one it received before, and counts its
// selections.
class Echo : public hwsim::SpiDevice {
 public:
  void select() override { events += "select "; }
  void deselect() override { events += "deselect "; }
  uint8_t exchange(uint8_t mosi) override {
    uint8_t answer = last_;
    last_ = mosi;
    received.push_back(mosi);
    return answer;
  }
  std::string events;
  std::vector<uint8_t> received;

 private:
  uint8_t last_ = 0xA5;
};

TEST_F(BusDevices, AnSpiDeviceOfTheTestsOwnAnswersTransfersOnItsLineOnly) {
  auto echo = std::make_shared<Echo>();
  hwsim::spi_attach(1, echo);
  EXPECT_EQ(hwsim::spi_device(1), echo);
  SPI.begin();
  SPI.setClockDivider(16);

  SPI.chipSelect(1);
  EXPECT_EQ(SPI.transfer(0x3C), 0xA5);
  char tx[3] = {0x01, 0x02, 0x03};
  char rx[3] = {};
  SPI.transfernb(tx, rx, 3);
  EXPECT_EQ(std::vector<char>(rx, rx + 3), (std::vector<char>{0x3C, 0x01, 0x02}));
  EXPECT_EQ(echo->events, "select deselect select deselect ");

  // Line 0 keeps its loopback; the device on line 1 hears nothing of it.
  SPI.chipSelect(0);
  EXPECT_EQ(SPI.transfer(0x77), 0x77);
  EXPECT_EQ(echo->received, (std::vector<uint8_t>{0x3C, 0x01, 0x02, 0x03}));
  EXPECT_EQ(echo->events, "select deselect select deselect ");
  SPI.end();
}

}  // namespace
