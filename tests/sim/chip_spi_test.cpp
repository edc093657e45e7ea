// The SPI0 controller against references nobody here wrote: Linux's
// spi-bcm2835, which counts "9 cycles/byte" in polled and interrupt mode
// (eight clocks and an idle one) and none extra with DMA, and sets CSPOL
// (bit 6) beside CSPOLn for a chip select that is active high; the BCM2835
// peripherals documentation's DMA mode (with DMAEN the FIFO takes 32-bit
// words, the first written while TA is clear setting DLEN and CS's low
// byte). The accesses are raw register loads and stores.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "sim/chip/spi_registers.h"
#include "sim/sim.h"
#include "tests/support/child.h"

namespace {

using namespace hwsim::reg;

constexpr uint32_t DIVIDER = 16;  // 64 ns a clock at 250 MHz
constexpr uint64_t CLOCK_NS = DIVIDER * 4;

volatile uint32_t* spi(uint32_t offset) { return spi0 + offset / sizeof(uint32_t); }
uint32_t cs() { return ch_peri_read_nb(spi(SPI_CS)); }

class ChipSpi : public ::testing::Test {
 protected:
  void SetUp() override {
    hwsim::reset();
    SPI.begin();  // the pins to the controller; line 0 has the loopback
    SPI.setClockDivider(DIVIDER);
  }
  void TearDown() override { hwsim::reset(); }

  static void wait_done() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(cs() & SPI_CS_DONE)) ASSERT_LT(std::chrono::steady_clock::now(), until);
  }
  static std::vector<uint64_t> gaps() {
    std::vector<hwsim::SpiByte> got = hwsim::spi_received();
    std::vector<uint64_t> out;
    for (size_t i = 1; i < got.size(); ++i) out.push_back(got[i].t_ns - got[i - 1].t_ns);
    return out;
  }
};

TEST_F(ChipSpi, BytesQueuedTogetherTakeNineClocksEachInPolledMode) {
  // Queued before TA, so that the bytes follow each other at the
  // controller's pace, not at the writes'.
  for (uint8_t b : {0x11, 0x22, 0x33, 0x44}) ch_peri_write_nb(spi(SPI_FIFO), b);
  ch_peri_write_nb(spi(SPI_CS), SPI_CS_TA);
  wait_done();
  EXPECT_EQ(gaps(), std::vector<uint64_t>(3, 9 * CLOCK_NS));
}

TEST_F(ChipSpi, WithDmaenTheFifoTakesWordsAfterAFirstThatSetsDlenAndCs) {
  ch_peri_write_nb(spi(SPI_CS), SPI_CS_DMAEN);
  // DLEN 5, and TA: the transfer starts.
  ch_peri_write_nb(spi(SPI_FIFO), (5u << 16) | SPI_CS_TA);
  EXPECT_NE(cs() & SPI_CS_TA, 0u);
  ch_peri_write_nb(spi(SPI_FIFO), 0x44332211);  // low byte first
  ch_peri_write_nb(spi(SPI_FIFO), 0x88776655);  // only one byte left of DLEN
  wait_done();
  std::vector<uint8_t> sent;
  for (const hwsim::SpiByte& b : hwsim::spi_received()) sent.push_back(b.mosi);
  EXPECT_EQ(sent, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55}));
  // No idle clock between bytes with DMA (the fifth, of the next word,
  // follows when that word came).
  std::vector<uint64_t> between = gaps();
  ASSERT_EQ(between.size(), 4u);
  EXPECT_EQ(std::vector<uint64_t>(between.begin(), between.begin() + 3), std::vector<uint64_t>(3, 8 * CLOCK_NS));
  EXPECT_GE(between[3], 8 * CLOCK_NS);
  // The loopback's answers come back as words too.
  EXPECT_EQ(ch_peri_read_nb(spi(SPI_FIFO)), 0x44332211u);
  EXPECT_EQ(ch_peri_read_nb(spi(SPI_FIFO)), 0x55u);
}

TEST_F(ChipSpi, CspolMakesTheSelectedLineActiveHighBesideItsCspolBit) {
  const struct {
    const char* what;
    uint32_t polarity;
    int rest, active;
  } cases[] = {
      {"active low", 0, 1, 0},
      {"CSPOL0 alone", SPI_CS_CSPOL0, 0, 1},
      {"CSPOL and CSPOL0, as Linux sets for active high", SPI_CS_CSPOL | SPI_CS_CSPOL0, 0, 1},
      {"CSPOL alone: the line rests high and stays so", SPI_CS_CSPOL, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ch_peri_write_nb(spi(SPI_CS), c.polarity);
    EXPECT_EQ(hwsim::spi_chip_select_level(0), c.rest);
    ch_peri_write_nb(spi(SPI_CS), c.polarity | SPI_CS_TA);
    EXPECT_EQ(hwsim::spi_chip_select_level(0), c.active);
    EXPECT_EQ(hwsim::spi_chip_select_level(1), 1);  // line 1 is not selected
    ch_peri_write_nb(spi(SPI_CS), c.polarity);
  }
}

testsupport::ChildResult clock_probe(std::vector<std::pair<std::string, std::string>> env) {
  testsupport::ChildOptions options;
  options.env = std::move(env);
  return testsupport::run_child(testsupport::bin_path("bus_clock_probe"), {"bus_clock_probe"}, options);
}

// The BSC's and the SPI's bit times follow the core clock; the hardware
// layer's byte time is computed for 250 MHz whatever the board runs at.
TEST(ChipClock, TheControllersBitTimesFollowTheCoreClock) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    std::string out;
  } cases[] = {
      {"Pi 3 at rest", {}, "i2c-bit-ns 6000\nspi-byte-ns 288\nlayer-byte-us 54\n"},
      {"Pi 3 under load", {{"HWSIM_CORE_CLOCK", "400000000"}},
       "i2c-bit-ns 3750\nspi-byte-ns 180\nlayer-byte-us 54\n"},
      {"Pi 4", {{"HWSIM_REVISION", "c03111"}}, "i2c-bit-ns 3000\nspi-byte-ns 144\nlayer-byte-us 54\n"},
      {"Pi 4 at 250 MHz", {{"HWSIM_REVISION", "c03111"}, {"HWSIM_CORE_CLOCK", "250000000"}},
       "i2c-bit-ns 6000\nspi-byte-ns 288\nlayer-byte-us 54\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ChildResult r = clock_probe(c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  for (const char* bad : {"fast", "250MHz", "0", "-1", "99999999999"}) {
    SCOPED_TRACE(bad);
    testsupport::ChildResult r = clock_probe({{"HWSIM_CORE_CLOCK", bad}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("hwsim: HWSIM_CORE_CLOCK must be the core clock in Hz, from 1000000 to "
                                 "2000000000, not '") + bad + "'\n");
  }
}

}  // namespace
