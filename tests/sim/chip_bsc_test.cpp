// The BSC (I2C) controller against references nobody here wrote: the BCM2835
// peripherals documentation (TXW "FIFO needs writing" below 1/4 full while a
// write is under way, RXR "FIFO needs reading" from 3/4 full while a read
// is; clearing the FIFO during a transfer aborts the transfer) and Linux's
// i2c-bcm2835, which fills the FIFO on TXW and drains it on RXR without
// prefilling, and whose
// CLKT comment reads "the number of SCL cycles to wait after rising SCL
// before deciding the slave is not responding. 0 disables the timeout
// detection". The accesses are raw register loads and stores, as a driver
// other than the hardware layer makes them.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "hw/hw.h"
#include "sim/chip/bsc_registers.h"
#include "sim/sim.h"

namespace {

using namespace hwsim::reg;

constexpr uint8_t MEMORY = hwsim::I2C_MEMORY_ADDRESS;
constexpr uint64_t BIT_NS = 6000;  // DIV 1500 at 250 MHz
// Long enough for any of these transfers on a loaded machine, under the
// sanitizers too; a transfer that ends returns at once.
constexpr auto PATIENCE = std::chrono::seconds(60);

volatile uint32_t* bsc(uint32_t offset) { return bcm2835_bsc01 + offset / sizeof(uint32_t); }
uint32_t status() { return ch_peri_read_nb(bsc(BSC_S)); }

class ChipBsc : public ::testing::Test {
 protected:
  void SetUp() override {
    hwsim::reset();
    Wire.begin();
  }
  void TearDown() override { hwsim::reset(); }

  static void start(uint8_t address, uint32_t length, bool read) {
    ch_peri_write_nb(bsc(BSC_C), BSC_C_CLEAR);
    ch_peri_write_nb(bsc(BSC_S), BSC_S_CLKT | BSC_S_ERR | BSC_S_DONE);
    ch_peri_write_nb(bsc(BSC_A), address);
    ch_peri_write_nb(bsc(BSC_DLEN), length);
    ch_peri_write_nb(bsc(BSC_C), BSC_C_I2CEN | BSC_C_ST | (read ? BSC_C_READ : 0));
  }

  // Polls until a status bit shows, for at most PATIENCE.
  static bool wait_for(uint32_t bit) {
    auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (!(status() & bit)) {
      if (std::chrono::steady_clock::now() > until) return false;
    }
    return true;
  }

  static uint64_t duration(const std::vector<hwsim::I2cBusEvent>& log) {
    return log.back().t_ns - log.front().t_ns;
  }
};

TEST_F(ChipBsc, AWriteFilledOnlyOnTxwMovesEveryByte) {
  std::vector<uint8_t> bytes = {0x10};  // the memory's pointer, then 19 bytes
  for (uint8_t b = 0; b < 19; ++b) bytes.push_back(static_cast<uint8_t>(0xA0 + b));
  EXPECT_EQ(status() & BSC_S_TXW, 0u);  // no transfer, nothing needed
  start(MEMORY, static_cast<uint32_t>(bytes.size()), false);
  size_t next = 0, fills = 0;
  auto until = std::chrono::steady_clock::now() + PATIENCE;
  uint32_t s;
  while (!((s = status()) & BSC_S_DONE)) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "stalled after " << next << " bytes";
    if (!(s & BSC_S_TXW)) continue;
    ASSERT_LT(next, bytes.size()) << "TXW with every byte given";
    ++fills;
    while (next < bytes.size() && (status() & BSC_S_TXD)) ch_peri_write_nb(bsc(BSC_FIFO), bytes[next++]);
    // The rest of the write is in the FIFO, or it is 1/4 full or more.
    if (next == bytes.size()) {
      EXPECT_EQ(status() & BSC_S_TXW, 0u);
    }
  }
  EXPECT_GE(fills, 2u);
  EXPECT_EQ(s & (BSC_S_ERR | BSC_S_CLKT), 0u);
  std::vector<uint8_t> memory = hwsim::i2c_memory();
  EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 0x10, memory.begin() + 0x10 + 19),
            std::vector<uint8_t>(bytes.begin() + 1, bytes.end()));
}

TEST_F(ChipBsc, AReadDrainedOnlyOnRxrAndAtDoneGetsEveryByte) {
  std::vector<uint8_t> bytes;
  for (uint8_t b = 0; b < 40; ++b) bytes.push_back(static_cast<uint8_t>(b * 7));
  hwsim::i2c_memory_load(0, bytes);
  start(MEMORY, static_cast<uint32_t>(bytes.size()), true);
  std::vector<uint8_t> got;
  size_t drains = 0;
  auto until = std::chrono::steady_clock::now() + PATIENCE;
  uint32_t s;
  while (!((s = status()) & BSC_S_DONE)) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "stalled after " << got.size() << " bytes";
    if (!(s & BSC_S_RXR)) continue;
    ++drains;
    // RXR means 3/4 of the 16-byte FIFO, or more.
    size_t before = got.size();
    while (status() & BSC_S_RXD) got.push_back(static_cast<uint8_t>(ch_peri_read_nb(bsc(BSC_FIFO))));
    EXPECT_GE(got.size() - before, 12u);
  }
  while (status() & BSC_S_RXD) got.push_back(static_cast<uint8_t>(ch_peri_read_nb(bsc(BSC_FIFO))));
  EXPECT_GE(drains, 2u);
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(status() & BSC_S_RXR, 0u);
}

TEST_F(ChipBsc, ClearDuringAReadAbortsItWithAStop) {
  // A read that nobody drains: the master holds the clock once the FIFO is
  // full, so the transfer is still under way when CLEAR comes, however
  // slowly this runs.
  constexpr uint32_t LENGTH = 40;
  hwsim::i2c_memory_load(0, std::vector<uint8_t>(LENGTH, 0x42));
  start(MEMORY, LENGTH, true);
  ASSERT_TRUE(wait_for(BSC_S_RXF));
  EXPECT_NE(status() & BSC_S_TA, 0u);
  ch_peri_write_nb(bsc(BSC_C), BSC_C_I2CEN | BSC_C_READ | BSC_C_CLEAR);
  ASSERT_TRUE(wait_for(BSC_S_DONE));
  std::vector<hwsim::I2cBusEvent> log = hwsim::i2c_bus_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().kind, hwsim::I2cEvent::Stop);
  int reads = 0;
  for (const auto& e : log) reads += e.kind == hwsim::I2cEvent::Read;
  EXPECT_EQ(reads, static_cast<int>(BSC_FIFO_DEPTH));
  EXPECT_EQ(ch_peri_read_nb(bsc(BSC_DLEN)), LENGTH - BSC_FIFO_DEPTH);  // bytes never moved
  EXPECT_EQ(status() & (BSC_S_TA | BSC_S_RXD), 0u);  // stopped, the FIFO emptied
}

TEST_F(ChipBsc, ClearDuringAReadBytesClockRefusesThatByteAndStops) {
  // The slave stretches the third byte's clock for 1.8 s (CLKT 0: the
  // master waits), so CLEAR comes while that byte is on the bus.
  constexpr uint64_t STRETCH = 300000;  // SCL cycles of 6 us
  hwsim::i2c_memory_load(0, std::vector<uint8_t>(10, 0x42));
  ch_peri_write_nb(bsc(BSC_CLKT), 0);
  hwsim::i2c_inject_clock_stretch(2, STRETCH);
  start(MEMORY, 10, true);
  auto reads = [] {
    int n = 0;
    for (const auto& e : hwsim::i2c_bus_log()) n += e.kind == hwsim::I2cEvent::Read;
    return n;
  };
  auto until = std::chrono::steady_clock::now() + PATIENCE;
  while (reads() < 2) {
    status();  // brings the bus up to now
    ASSERT_LT(std::chrono::steady_clock::now(), until);
  }
  ch_peri_write_nb(bsc(BSC_C), BSC_C_I2CEN | BSC_C_READ | BSC_C_CLEAR);
  ASSERT_TRUE(wait_for(BSC_S_DONE));
  std::vector<hwsim::I2cBusEvent> log = hwsim::i2c_bus_log();
  ASSERT_EQ(hwsim::i2c_bus_text(log), "S @50r <42 <42 <42 P");
  EXPECT_TRUE(log[2].ack);
  EXPECT_TRUE(log[3].ack);
  EXPECT_FALSE(log[4].ack);  // the master refused the byte it was reading
  EXPECT_EQ(ch_peri_read_nb(bsc(BSC_DLEN)), 7u);
}

TEST_F(ChipBsc, ClktCountsTheSclCyclesOfAStretchedClockAndZeroWaitsForEver) {
  constexpr uint32_t TOUT = 64;  // the reset value
  char buf[2];
  Wire.requestFrom(MEMORY, 2);
  hwsim::i2c_clear_bus_log();
  ASSERT_EQ(Wire.read(buf), I2C_OK);
  const uint64_t plain = duration(hwsim::i2c_bus_log());

  const struct {
    const char* what;
    uint32_t tout;
    uint64_t stretch;
    uint8_t reason;
    uint64_t longer_by;  // than the plain read, in SCL cycles
  } cases[] = {
      {"a stretch within TOUT is waited out", TOUT, 10, I2C_OK, 10},
      {"a stretch of exactly TOUT too", TOUT, TOUT, I2C_OK, TOUT},
      {"a longer one ends at TOUT with CLKT", TOUT, TOUT + 1, I2C_CLOCK_TIMEOUT, 0},
      {"TOUT 0 waits out any stretch", 0, 1000, I2C_OK, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ch_peri_write_nb(bsc(BSC_CLKT), c.tout);
    hwsim::i2c_clear_bus_log();
    hwsim::i2c_inject_clock_stretch(1, c.stretch);  // on the second data byte
    EXPECT_EQ(Wire.read(buf), c.reason);
    std::vector<hwsim::I2cBusEvent> log = hwsim::i2c_bus_log();
    if (c.reason == I2C_OK) {
      EXPECT_EQ(duration(log), plain + c.longer_by * BIT_NS);
    } else {
      // The second byte's clock held for TOUT cycles.
      ASSERT_EQ(log.size(), 5u);
      EXPECT_EQ(hwsim::i2c_bus_text(log), "S @50r <00 CLKT P");
      EXPECT_EQ(log[3].t_ns - log[2].t_ns, (9 + TOUT) * BIT_NS);
    }
  }

  // With TOUT 0 a slave that never lets go holds the transfer for good.
  ch_peri_write_nb(bsc(BSC_CLKT), 0);
  hwsim::i2c_inject_clock_timeout(0);
  start(MEMORY, 2, true);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(status() & (BSC_S_DONE | BSC_S_CLKT), 0u);
  }
  EXPECT_NE(status() & BSC_S_TA, 0u);
}

}  // namespace
