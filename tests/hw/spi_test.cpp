// The SPI master on the simulated SPI0 controller: the exact register accesses
// of each operation, read back from the access trace, and what the devices
// on the chip-select lines saw.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hw/hw.h"
#include "sim/chip/gpio_registers.h"
#include "sim/chip/spi_registers.h"
#include "sim/sim.h"
#include "tests/support/hw_paths.h"
#include "tests/support/child.h"

namespace {

using hwsim::Block;

// The register offsets and bits of the models.
using namespace hwsim::reg;
constexpr uint32_t SPI_CS_CSPOL_ALL = SPI_CS_CSPOL0 | SPI_CS_CSPOL1 | SPI_CS_CSPOL2;

constexpr uint8_t SPI_PINS[] = {7, 8, 9, 10, 11};

// 16 gives half a microsecond a byte, for cases where timing does not
// matter; 4096 gives about 131 us, long enough for the polls to be seen
// waiting.
constexpr uint16_t FAST_DIVIDER = 16;
constexpr uint16_t SLOW_DIVIDER = 4096;
// 0 counts as 65536: 2 ms a byte, whose answer is received (RXD) 131 us
// before the transfer is done (DONE).
constexpr uint16_t SLOWEST_DIVIDER = 0;

// delayMicroseconds(10) spins on the time of day, whose microsecond steps
// can make the pause as short as just over 9 us on the monotonic clock.
constexpr uint64_t MIN_POLL_PAUSE_NS = 9000;

std::string describe(const hwsim::Access& a) {
  char text[64];
  snprintf(text, sizeof text, "%s %s 0x%02x 0x%08x", hwsim::block_name(a.block),
           a.write ? "W" : "R", a.offset, a.value);
  return text;
}

// Walks a trace in the order an operation must make its accesses; the first
// access that differs is kept as the failure.
class TraceReader {
 public:
  explicit TraceReader(std::vector<hwsim::Access> trace) : trace_(std::move(trace)) {}

  uint32_t read(Block block, uint32_t offset) {
    const hwsim::Access* a = next(block, offset, false);
    return a ? a->value : 0;
  }

  void write(Block block, uint32_t offset, uint32_t value) {
    const hwsim::Access* a = next(block, offset, true);
    if (a && a->value != value) {
      char want[32];
      snprintf(want, sizeof want, "0x%08x", value);
      fail(describe(*a) + ", expected the value " + want);
    }
  }

  // Barrier read, the masked bits replaced, barrier write.
  void setBits(Block block, uint32_t offset, uint32_t value, uint32_t mask) {
    read(block, offset);
    uint32_t old = read(block, offset);
    uint32_t updated = (old & ~mask) | (value & mask);
    write(block, offset, updated);
    write(block, offset, updated);
  }

  void fsel(int pin, uint32_t code) {
    uint32_t shift = GPFSEL_BITS * (pin % GPFSEL_PINS);
    setBits(Block::GPIO, GPFSEL0 + sizeof(uint32_t) * (pin / GPFSEL_PINS), code << shift,
            GPFSEL_FIELD << shift);
  }

  // Barrier reads of CS until one shows flag, a pause between tries.
  // Returns how many tries failed.
  int pollBarrier(uint32_t flag) {
    for (int failed = 0;; ++failed) {
      read(Block::SPI0, SPI_CS);
      uint32_t status = read(Block::SPI0, SPI_CS);
      if (!ok() || (status & flag)) return failed;
      expectPauseBeforeNext();
    }
  }

  // Single reads of CS until one shows flag, a pause between tries.
  int pollSingle(uint32_t flag) {
    for (int failed = 0;; ++failed) {
      uint32_t status = read(Block::SPI0, SPI_CS);
      if (!ok() || (status & flag)) return failed;
      expectPauseBeforeNext();
    }
  }

  void end() {
    if (ok() && pos_ < trace_.size()) fail(describe(trace_[pos_]) + ", expected no more accesses");
  }

  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

 private:
  const hwsim::Access* next(Block block, uint32_t offset, bool write) {
    if (!ok()) return nullptr;
    char want[48];
    snprintf(want, sizeof want, "%s %s 0x%02x", hwsim::block_name(block), write ? "W" : "R",
             offset);
    if (pos_ >= trace_.size()) {
      fail(std::string("trace ended, expected ") + want);
      return nullptr;
    }
    const hwsim::Access& a = trace_[pos_++];
    if (a.block != block || a.offset != offset || a.write != write) {
      fail(describe(a) + ", expected " + want);
      return nullptr;
    }
    return &a;
  }

  void expectPauseBeforeNext() {
    if (pos_ >= trace_.size()) return;  // next() reports the missing access
    uint64_t gap = trace_[pos_].t_ns - trace_[pos_ - 1].t_ns;
    if (gap < MIN_POLL_PAUSE_NS) {
      fail(describe(trace_[pos_]) + " only " + std::to_string(gap) + " ns after a failed poll");
    }
  }

  void fail(const std::string& what) {
    if (ok()) failure_ = "access " + std::to_string(pos_ - 1) + ": " + what;
  }

  std::vector<hwsim::Access> trace_;
  size_t pos_ = 0;
  std::string failure_;
};

template <typename Operation>
TraceReader traceOf(Operation&& operation) {
  hwsim::trace_start();
  operation();
  return TraceReader(hwsim::trace_stop());
}

uint32_t reg(uint32_t offset) { return hwsim::peek_register(Block::SPI0, offset); }
uint32_t control() { return reg(SPI_CS) & ~SPI_CS_STATUS; }

std::vector<int> levels(int line) {
  std::vector<int> out;
  for (const auto& c : hwsim::spi_chip_select_trace(line)) out.push_back(c.level);
  return out;
}

class SpiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hwsim::reset();
    SPI.begin();
    SPI.setClockDivider(FAST_DIVIDER);
    hwsim::spi_clear_chip_select_trace();
  }
};

// ---- begin, end ----------------------------------------------------------

TEST_F(SpiTest, BeginResetsControlKeepsClockAndEmptiesFifos) {
  REGISTER_PATH_CASE();
  SPI.end();
  SPI.setClockDivider(SLOW_DIVIDER);
  // What an earlier user left: bytes in both FIFOs, every setting changed,
  // an exchange running on line 2.
  // The TX FIFO full: its bytes go out for 8 ms once TA is set, so some are
  // still there at begin even on a slow machine (or under emulation).
  for (uint32_t i = 0; i < SPI_FIFO_DEPTH; ++i) {
    ch_peri_write_nb(spi0 + SPI_FIFO / sizeof(uint32_t), 0x11 + i);
  }
  hwsim::poke_register(Block::SPI0, SPI_FIFO, 0x22);
  ASSERT_EQ(hwsim::spi_fifo_state().tx, SPI_FIFO_DEPTH);
  ASSERT_GT(hwsim::spi_fifo_state().rx, 0u);
  hwsim::poke_register(Block::SPI0, SPI_CS,
                       2 | SPI_CS_CPOL | SPI_CS_CPHA | SPI_CS_CSPOL_ALL | SPI_CS_TA);

  TraceReader t = traceOf([] { SPI.begin(); });
  for (uint8_t pin : SPI_PINS) t.fsel(pin, GPIO_FSEL_ALT0);
  t.write(Block::SPI0, SPI_CS, 0);
  t.write(Block::SPI0, SPI_CS, 0);
  t.write(Block::SPI0, SPI_CS, SPI_CS_CLEAR);
  t.end();
  EXPECT_EQ(t.failure(), "");

  EXPECT_EQ(reg(SPI_CS), SPI_CS_TXD) << "only the status flag of an empty TX FIFO";
  EXPECT_EQ(reg(SPI_CLK), SLOW_DIVIDER);
  hwsim::SpiFifoState fifos = hwsim::spi_fifo_state();
  EXPECT_EQ(fifos.tx, 0u);
  EXPECT_EQ(fifos.rx, 0u);
  EXPECT_FALSE(fifos.shifting);
  for (uint8_t pin : SPI_PINS) EXPECT_EQ(hwsim::pin_function(pin), GPIO_FSEL_ALT0) << int(pin);
  for (int line = 0; line < hwsim::SPI_CHIP_SELECT_LINES; ++line) {
    EXPECT_EQ(hwsim::spi_chip_select_level(line), HIGH) << "line " << line;
  }
}

TEST_F(SpiTest, EndReturnsPinsToInputWithoutTouchingTheController) {
  if (hwKernelPath()) {
    // The kernel's driver keeps its pins: end changes nothing, and an
    // exchange after it still reaches the device.
    EXPECT_EQ(SPI.transfer(0x11), 0x11);
    SPI.end();
    for (uint8_t pin : SPI_PINS) EXPECT_EQ(hwsim::pin_function(pin), GPIO_FSEL_ALT0) << int(pin);
    EXPECT_EQ(SPI.transfer(0x5A), 0x5A);
    return;
  }
  SPI.setDataMode(3);
  SPI.setChipSelectPolarity(0, 1);
  uint32_t cs = reg(SPI_CS);

  TraceReader t = traceOf([] { SPI.end(); });
  for (uint8_t pin : SPI_PINS) t.fsel(pin, GPIO_FSEL_INPUT);
  t.end();
  EXPECT_EQ(t.failure(), "");
  EXPECT_EQ(reg(SPI_CS), cs);
  EXPECT_EQ(reg(SPI_CLK), FAST_DIVIDER);
  for (uint8_t pin : SPI_PINS) EXPECT_EQ(hwsim::pin_function(pin), GPIO_FSEL_INPUT) << int(pin);

  // Cut off from the pins, the controller reaches no device: MISO's
  // pull-down answers, until begin brings the pins back.
  EXPECT_EQ(SPI.transfer(0x5A), 0);
  EXPECT_TRUE(hwsim::spi_received().empty());
  SPI.begin();
  EXPECT_EQ(SPI.transfer(0x5A), 0x5A);
}

// ---- settings ------------------------------------------------------------

struct ModeCase {
  unsigned char mode;
  uint32_t bits;  // CPOL and CPHA
};
void PrintTo(const ModeCase& c, std::ostream* out) { *out << "mode " << int(c.mode); }

class SpiDataMode : public SpiTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SpiDataMode, SetsCpolAndCphaAndNothingElse) {
  const ModeCase& c = GetParam();
  // Every other field set, and the mode bits the opposite of the outcome.
  // The kernel path reaches CE0 and CE1 only (spidev0.0, 0.1).
  const int line = hwKernelPath() ? 1 : 2;
  uint32_t others = static_cast<uint32_t>(line) | SPI_CS_CSPOL1;
  uint32_t opposite = ~c.bits & (SPI_CS_CPOL | SPI_CS_CPHA);
  hwsim::poke_register(Block::SPI0, SPI_CS, others | opposite);
  hwsim::spi_attach(line, hwsim::SpiSlave::Scripted);
  if (hwKernelPath()) {
    SPI.chipSelect(static_cast<unsigned char>(line));
    SPI.setChipSelectPolarity(1, 1);
  }

  TraceReader t = traceOf([&] { SPI.setDataMode(c.mode); });
  if (!hwKernelPath()) {
    t.setBits(Block::SPI0, SPI_CS, c.bits, SPI_CS_CPOL | SPI_CS_CPHA);
    t.end();
    EXPECT_EQ(t.failure(), "");
    EXPECT_EQ(control(), others | c.bits);
  }

  SPI.transfer(0x42);
  if (hwKernelPath()) {
    EXPECT_EQ(control() & ~SPI_CS_TA, others | c.bits);
  }
  std::vector<hwsim::SpiByte> got = hwsim::spi_received(line);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].mode, static_cast<int>(c.bits >> 2)) << "the mode the device was clocked in";
}

INSTANTIATE_TEST_SUITE_P(Modes, SpiDataMode,
                         ::testing::Values(ModeCase{0, 0}, ModeCase{1, SPI_CS_CPHA},
                                           ModeCase{2, SPI_CS_CPOL},
                                           ModeCase{3, SPI_CS_CPOL | SPI_CS_CPHA},
                                           ModeCase{4, 0}, ModeCase{5, SPI_CS_CPHA},
                                           ModeCase{255, SPI_CS_CPOL | SPI_CS_CPHA}),
                         [](const auto& info) { return "mode" + std::to_string(info.param.mode); });

struct ChipCase {
  unsigned char chip;
  int line;  // -1: the CS field's fourth value, no line
};
void PrintTo(const ChipCase& c, std::ostream* out) { *out << "chip " << int(c.chip); }

class SpiChipSelect : public SpiTest, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(SpiChipSelect, TheExchangeGoesToTheSelectedLineOnly) {
  const ChipCase& c = GetParam();
  uint32_t others = SPI_CS_CPOL | SPI_CS_CSPOL2;
  hwsim::poke_register(Block::SPI0, SPI_CS, others);
  const std::vector<uint8_t> answer[] = {{0xA0}, {0xA1}, {0xA2}};
  for (int line = 0; line < hwsim::SPI_CHIP_SELECT_LINES; ++line) {
    hwsim::spi_attach(line, hwsim::SpiSlave::Scripted);
    hwsim::spi_script(line, answer[line]);
  }

  // CE2 has no pin, and on the kernel path no spidev node: nothing is
  // exchanged there.
  const int reached = hwKernelPath() && c.line == 2 ? -1 : c.line;
  if (hwKernelPath()) {
    SPI.setDataMode(2);  // CPOL, as the register path's poked CS holds
    SPI.setChipSelectPolarity(2, 1);
  }
  testing::internal::CaptureStderr();
  TraceReader t = traceOf([&] { SPI.chipSelect(c.chip); });
  if (!hwKernelPath()) {
    t.setBits(Block::SPI0, SPI_CS, c.chip % 4, SPI_CS_CS);
    t.end();
    EXPECT_EQ(t.failure(), "");
    EXPECT_EQ(control(), others | (c.chip % 4));
  }

  hwsim::spi_clear_chip_select_trace();
  uint8_t got = SPI.transfer(0x99);
  testing::internal::GetCapturedStderr();
  std::vector<hwsim::SpiByte> seen = hwsim::spi_received();
  for (int line = 0; line < hwsim::SPI_CHIP_SELECT_LINES; ++line) {
    bool chosen = line == reached;
    int idle = line == 2 ? LOW : HIGH;  // CSPOL2: line 2 is active high
    std::vector<int> expected = chosen ? std::vector<int>{idle, 1 - idle, idle} : std::vector<int>{idle};
    EXPECT_EQ(levels(line), expected) << "line " << line;
  }
  if (reached < 0) {
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(got, 0);
  } else {
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].line, c.line);
    EXPECT_EQ(seen[0].mosi, 0x99);
    EXPECT_EQ(got, answer[c.line][0]);
  }
}

INSTANTIATE_TEST_SUITE_P(Chips, SpiChipSelect,
                         ::testing::Values(ChipCase{0, 0}, ChipCase{1, 1}, ChipCase{2, 2},
                                           ChipCase{3, -1}, ChipCase{5, 1}, ChipCase{6, 2},
                                           ChipCase{255, -1}),
                         [](const auto& info) { return "chip" + std::to_string(info.param.chip); });

struct PolarityCase {
  unsigned char chip;
  unsigned char level;
  uint32_t before;  // CSPOL bits before
  uint32_t after;
};
void PrintTo(const PolarityCase& c, std::ostream* out) {
  *out << "chip " << int(c.chip) << " level " << int(c.level);
}

class SpiPolarity : public SpiTest, public ::testing::WithParamInterface<PolarityCase> {};

TEST_P(SpiPolarity, SetsTheLinesActiveLevel) {
  const PolarityCase& c = GetParam();
  uint32_t others = c.chip | SPI_CS_CPHA;
  hwsim::poke_register(Block::SPI0, SPI_CS, others | c.before);
  hwsim::spi_attach(c.chip, hwsim::SpiSlave::Scripted);
  uint32_t bit = SPI_CS_CSPOL0 << c.chip;
  if (hwKernelPath()) {
    if (c.chip == 2) GTEST_SKIP() << "CE2 has no spidev node";
    SPI.chipSelect(c.chip);
    SPI.setDataMode(1);  // CPHA, as the register path's poked CS holds
  }

  TraceReader t = traceOf([&] { SPI.setChipSelectPolarity(c.chip, c.level); });
  if (!hwKernelPath()) {
    t.setBits(Block::SPI0, SPI_CS, c.after & bit, bit);
    t.end();
    EXPECT_EQ(t.failure(), "");
    EXPECT_EQ(control(), others | c.after);
  }

  // The line rests at the opposite level and goes to the active one for
  // the exchange; the device sees the same.
  int active = c.level & 1;
  hwsim::spi_clear_chip_select_trace();
  SPI.transfer(0x24);
  EXPECT_EQ(levels(c.chip), (std::vector<int>{1 - active, active, 1 - active}));
  std::vector<hwsim::SpiByte> seen = hwsim::spi_received(c.chip);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].active_level, active);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SpiPolarity,
    ::testing::Values(PolarityCase{1, 1, 0, SPI_CS_CSPOL1},
                      PolarityCase{1, 0, SPI_CS_CSPOL_ALL, SPI_CS_CSPOL0 | SPI_CS_CSPOL2},
                      PolarityCase{0, 2, SPI_CS_CSPOL0, 0},  // only bit 0 of the level counts
                      PolarityCase{0, 3, 0, SPI_CS_CSPOL0},
                      PolarityCase{2, 1, SPI_CS_CSPOL1, SPI_CS_CSPOL1 | SPI_CS_CSPOL2},
                      PolarityCase{2, 0, SPI_CS_CSPOL_ALL, SPI_CS_CSPOL0 | SPI_CS_CSPOL1}),
    [](const auto& info) {
      return "chip" + std::to_string(info.param.chip) + "level" + std::to_string(info.param.level);
    });

TEST_F(SpiTest, PolarityOfALineTheControllerLacksChangesNothing) {
  REGISTER_PATH_CASE();
  // Bit 24 and up hold other fields, and shifts of 32 or more are not
  // defined: a chip above 2 must reach none of them.
  hwsim::poke_register(Block::SPI0, SPI_CS, 1 | SPI_CS_CPOL | SPI_CS_CSPOL1);
  uint32_t cs = reg(SPI_CS);
  for (unsigned char chip : {3, 4, 10, 11, 31, 255}) {
    for (unsigned char level : {0, 1, 255}) {
      TraceReader t = traceOf([&] { SPI.setChipSelectPolarity(chip, level); });
      t.end();
      EXPECT_EQ(t.failure(), "") << "chip " << int(chip) << " level " << int(level);
      EXPECT_EQ(reg(SPI_CS), cs);
    }
  }
}

TEST_F(SpiTest, ClockDividerIsWrittenUnchanged) {
  if (hwKernelPath()) {
    // A rate for spidev, which the kernel's driver turns back into the same
    // divider up to about the square root of the core clock, and into one a
    // few steps smaller above (at most the divider's square over the clock).
    const struct {
      unsigned short divider;
      uint32_t written;
    } cases[] = {{2, 2}, {64, 64}, {0x1234, 0x1234}, {16000, 16000}, {0xFFFF, 65532}, {0, 65532}};
    for (const auto& c : cases) {
      SPI.setClockDivider(c.divider);
      SPI.transfer(0);
      EXPECT_EQ(reg(SPI_CLK), c.written) << c.divider;
    }
    return;
  }
  uint32_t cs = reg(SPI_CS);
  for (unsigned short divider : {0, 2, 64, 0x1234, 0xFFFF}) {
    TraceReader t = traceOf([&] { SPI.setClockDivider(divider); });
    t.write(Block::SPI0, SPI_CLK, divider);
    t.write(Block::SPI0, SPI_CLK, divider);
    t.end();
    EXPECT_EQ(t.failure(), "") << divider;
    EXPECT_EQ(reg(SPI_CLK), divider);
  }
  EXPECT_EQ(reg(SPI_CS), cs);
}

TEST_F(SpiTest, BitOrderTouchesNoRegister) {
  if (hwKernelPath()) {
    // Nor does it change anything on the kernel path: most significant bit
    // first whatever the order.
    SPI.setBitOrder(LSBFIRST);
    EXPECT_EQ(SPI.transfer(0x01), 0x01);
    ASSERT_EQ(hwsim::spi_received().size(), 1u);
    EXPECT_EQ(hwsim::spi_received()[0].mosi, 0x01);
    return;
  }
  SPI.setDataMode(1);
  uint32_t cs = reg(SPI_CS);
  for (int order : {int{LSBFIRST}, int{MSBFIRST}, 2, 255}) {
    TraceReader t = traceOf([&] { SPI.setBitOrder(static_cast<unsigned char>(order)); });
    t.end();
    EXPECT_EQ(t.failure(), "") << order;
  }
  EXPECT_EQ(reg(SPI_CS), cs);
  EXPECT_EQ(reg(SPI_CLK), FAST_DIVIDER);
}

// ---- exchanges -----------------------------------------------------------

TEST_F(SpiTest, TransferWaitsForDoneAndReturnsTheDevicesByte) {
  SPI.setClockDivider(SLOWEST_DIVIDER);
  SPI.chipSelect(1);
  hwsim::spi_attach(1, hwsim::SpiSlave::Scripted);
  hwsim::spi_script(1, {0xC3});
  hwsim::spi_clear_chip_select_trace();

  uint8_t got = 0;
  TraceReader t = traceOf([&] { got = SPI.transfer(0x3C); });
  if (!hwKernelPath()) {
    t.setBits(Block::SPI0, SPI_CS, SPI_CS_CLEAR, SPI_CS_CLEAR);
    t.setBits(Block::SPI0, SPI_CS, SPI_CS_TA, SPI_CS_TA);
    t.pollBarrier(SPI_CS_TXD);
    t.write(Block::SPI0, SPI_FIFO, 0x3C);
    int waited = t.pollSingle(SPI_CS_DONE);
    EXPECT_EQ(t.read(Block::SPI0, SPI_FIFO) & 0xFF, 0xC3u);
    t.setBits(Block::SPI0, SPI_CS, 0, SPI_CS_TA);
    t.end();
    EXPECT_EQ(t.failure(), "");
    EXPECT_GT(waited, 0) << "a byte of 2 ms is not done at the first look";
  }

  EXPECT_EQ(got, 0xC3);
  EXPECT_EQ(reg(SPI_CS) & SPI_CS_TA, 0u);
  std::vector<hwsim::SpiByte> seen = hwsim::spi_received();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].mosi, 0x3C);
  EXPECT_EQ(seen[0].line, 1);
  EXPECT_EQ(seen[0].mode, 0);
  EXPECT_EQ(seen[0].active_level, LOW);
  // Line 1 active for the whole byte.
  std::vector<hwsim::ChipSelectChange> line = hwsim::spi_chip_select_trace(1);
  ASSERT_EQ(line.size(), 3u);
  EXPECT_EQ(line[1].level, LOW);
  EXPECT_EQ(line[2].level, HIGH);
  EXPECT_LT(line[1].t_ns, seen[0].t_ns);
  EXPECT_LE(seen[0].t_ns, line[2].t_ns);
}

TEST_F(SpiTest, TransferReturnsEveryByteValue) {
  hwsim::spi_attach(0, hwsim::SpiSlave::Scripted);
  for (int value : {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF}) {
    uint8_t answer = static_cast<uint8_t>(~value);
    hwsim::spi_script(0, {answer});
    EXPECT_EQ(SPI.transfer(static_cast<unsigned char>(value)), answer) << value;
    EXPECT_EQ(hwsim::spi_received().back().mosi, value);
  }
}

TEST_F(SpiTest, TransferIgnoresWhatTheFifosHeldBefore) {
  // A byte queued and two received ones left behind: without emptying the
  // FIFOs the exchange would send the old byte first and read a stale one.
  if (!hwKernelPath()) ch_peri_write_nb(spi0 + SPI_FIFO / sizeof(uint32_t), 0x55);
  hwsim::poke_register(Block::SPI0, SPI_FIFO, 0x99);
  hwsim::poke_register(Block::SPI0, SPI_FIFO, 0x98);
  EXPECT_EQ(SPI.transfer(0x11), 0x11);
  std::vector<hwsim::SpiByte> seen = hwsim::spi_received();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].mosi, 0x11);
}

TEST_F(SpiTest, TransfernbOfNoBytesStillRunsAnExchange) {
  hwsim::poke_register(Block::SPI0, SPI_FIFO, 0x99);
  char tx[1] = {0x01};
  char rx[1] = {0x02};
  TraceReader t = traceOf([&] { SPI.transfernb(tx, rx, 0); });
  if (!hwKernelPath()) {
    t.setBits(Block::SPI0, SPI_CS, SPI_CS_CLEAR, SPI_CS_CLEAR);
    t.setBits(Block::SPI0, SPI_CS, SPI_CS_TA, SPI_CS_TA);
    t.pollSingle(SPI_CS_DONE);
    t.setBits(Block::SPI0, SPI_CS, 0, SPI_CS_TA);
    t.end();
    EXPECT_EQ(t.failure(), "");
  }
  EXPECT_EQ(rx[0], 0x02);
  EXPECT_TRUE(hwsim::spi_received().empty());
  EXPECT_EQ(hwsim::spi_fifo_state().rx, 0u);
  EXPECT_EQ(reg(SPI_CS) & SPI_CS_TA, 0u);
  EXPECT_EQ(levels(0), (std::vector<int>{HIGH, LOW, HIGH}));
}

struct BlockCase {
  unsigned len;
  uint16_t divider;
};
void PrintTo(const BlockCase& c, std::ostream* out) {
  *out << c.len << " bytes, divider " << c.divider;
}

class SpiTransfernb : public SpiTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(SpiTransfernb, KeepsOneByteInFlightUnderOneChipSelect) {
  const BlockCase& c = GetParam();
  SPI.setClockDivider(c.divider);
  std::vector<char> tx(c.len), rx(c.len, 0);
  std::vector<uint8_t> answers(c.len);
  for (unsigned i = 0; i < c.len; ++i) {
    tx[i] = static_cast<char>(i * 37 + 0x85);  // above 0x7F too
    answers[i] = static_cast<uint8_t>(0xF0 - i * 11);
  }
  hwsim::spi_attach(0, hwsim::SpiSlave::Scripted);
  hwsim::spi_script(0, answers);
  hwsim::spi_clear_chip_select_trace();

  TraceReader t = traceOf([&] { SPI.transfernb(tx.data(), rx.data(), c.len); });
  if (!hwKernelPath()) {
  t.setBits(Block::SPI0, SPI_CS, SPI_CS_CLEAR, SPI_CS_CLEAR);
  t.setBits(Block::SPI0, SPI_CS, SPI_CS_TA, SPI_CS_TA);
  int waited = 0;
  for (unsigned i = 0; i < c.len && t.ok(); ++i) {
    t.pollBarrier(SPI_CS_TXD);
    t.write(Block::SPI0, SPI_FIFO, static_cast<uint8_t>(tx[i]));
    waited += t.pollBarrier(SPI_CS_RXD);
    EXPECT_EQ(t.read(Block::SPI0, SPI_FIFO) & 0xFF, answers[i]) << "byte " << i;
  }
  t.pollSingle(SPI_CS_DONE);
  t.setBits(Block::SPI0, SPI_CS, 0, SPI_CS_TA);
  t.end();
  EXPECT_EQ(t.failure(), "");
  if (c.divider != FAST_DIVIDER) {
    EXPECT_GT(waited, 0) << "bytes of 131 us or more are not answered at the first look";
  }
  }

  for (unsigned i = 0; i < c.len; ++i) {
    EXPECT_EQ(static_cast<uint8_t>(rx[i]), answers[i]) << "byte " << i;
  }
  EXPECT_EQ(hwsim::spi_fifo_state().most_in_flight, 1u);
  EXPECT_EQ(reg(SPI_CS) & SPI_CS_TA, 0u);

  // The device got every byte in order, all under one active period of
  // line 0.
  std::vector<hwsim::SpiByte> seen = hwsim::spi_received();
  ASSERT_EQ(seen.size(), c.len);
  std::vector<hwsim::ChipSelectChange> line = hwsim::spi_chip_select_trace(0);
  ASSERT_EQ(line.size(), 3u);
  EXPECT_EQ(line[1].level, LOW);
  for (unsigned i = 0; i < c.len; ++i) {
    EXPECT_EQ(seen[i].mosi, static_cast<uint8_t>(tx[i])) << "byte " << i;
    EXPECT_EQ(seen[i].line, 0);
    EXPECT_GT(seen[i].t_ns, line[1].t_ns);
    EXPECT_LE(seen[i].t_ns, line[2].t_ns);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, SpiTransfernb,
                         // One byte of 131 us can be over before the first look
                         // when the machine is slow (or emulated); one of 2 ms is not.
                         ::testing::Values(BlockCase{1, SLOWEST_DIVIDER}, BlockCase{1, FAST_DIVIDER},
                                           BlockCase{100, FAST_DIVIDER},
                                           BlockCase{100, SLOW_DIVIDER}),
                         [](const auto& info) {
                           const uint16_t d = info.param.divider;
                           return std::to_string(info.param.len) + "bytes" +
                                  (d == FAST_DIVIDER ? "Fast" : d == SLOW_DIVIDER ? "Slow" : "Slowest");
                         });

// ---- start-up ------------------------------------------------------------

TEST(SpiStartUp, RefusedMappingEndsTheProcess) {
  REGISTER_PATH_CASE();
  testsupport::ChildOptions options;
  options.env = {{"HWSIM_FAIL", "spi0-mmap"}};
  testsupport::ChildResult r =
      testsupport::run_child(testsupport::bin_path("board_probe"), {"board_probe"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bcm2835_init: mmap failed (spi0): Operation not permitted\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
