// The common code under every register model: the masks of each register of
// a block's table (read-only, write-1-to-clear, write-only), the reset values,
// and what happens at an offset where a block has no register. The accesses
// are the system's own loads and stores through the mapped blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "hw/hw.h"
#include "sim/chip/bsc_registers.h"
#include "sim/chip/gpio_registers.h"
#include "sim/chip/spi_registers.h"
#include "sim/sim.h"
#include "tests/support/child.h"
#include "tests/support/files.h"

namespace {

using hwsim::Block;
using namespace hwsim::reg;

// Gives the mapped base address of a block. Block::Other yields null, and at() adds to the result
// without a check, so a table row may name only the three blocks handled here.
volatile uint32_t* base_of(Block block) {
  switch (block) {
    case Block::GPIO: return gpio.regs;
    case Block::BSC1: return bcm2835_bsc01;
    case Block::SPI0: return spi0;
    case Block::Other: break;
  }
  return nullptr;
}

// Register offsets are in bytes but the pointer steps by 32-bit words, so 0x24 becomes index 9.
// The division drops a remainder: a misaligned offset would land on the word below it.
volatile uint32_t* at(Block block, uint32_t offset) {
  return base_of(block) + offset / sizeof(uint32_t);
}

class RegisterTable : public ::testing::Test {
 protected:
  void SetUp() override { hwsim::reset(); }
  // Stopping the trace here keeps a test that leaves early from passing a running trace on to the
  // next one.
  void TearDown() override {
    hwsim::trace_stop();
    hwsim::reset();
  }
};

// The value in reads is the whole word expected back, so it also holds bits the model sets by
// itself.
struct MaskCase {
  const char* what;
  Block block;
  uint32_t offset;
  uint32_t written;
  uint32_t reads;
};

TEST_F(RegisterTable, AWriteChangesOnlyTheBitsThatAreNeitherReadOnlyNorWriteOnly) {
  // The rows share one reset state, so each register appears once. GPSET0 is written with 0
  // because a one would set a pin and spoil the pin check at the end. In 0x1EF, bits 0 to 8 give
  // 0x1FF, less 0x10 for GPIO 4. In the SPI CS row, REN is set at reset and goes because the write
  // leaves it 0, while TXD stays though it was not written.
  const MaskCase cases[] = {
      // Reserved bits 30 and 31 of a function select read 0.
      {"GPFSEL4 reserved", Block::GPIO, GPFSEL4, 0xFFFFFFFF, ~GPFSEL_RESERVED},
      // The level register shows the pins, whatever is written: at reset
      // GPIO 0-8 are pulled up, but GPIO 4 (held low by the module's key).
      {"GPLEV0 read-only", Block::GPIO, GPLEV0, 0xFFFFFFFF, 0x1EF},
      {"GPSET0 write-only", Block::GPIO, GPSET0, 0, 0},
      {"BSC A is 7 bits", Block::BSC1, BSC_A, 0xFFFFFFFF, BSC_A_ADDR},
      {"BSC C: ST and CLEAR act and read 0", Block::BSC1, BSC_C,
       BSC_C_I2CEN | BSC_C_CLEAR | BSC_C_READ, BSC_C_I2CEN | BSC_C_READ},
      {"BSC S: status bits are read-only", Block::BSC1, BSC_S, BSC_S_TA | BSC_S_RXD | BSC_S_RXF,
       BSC_S_TXD | BSC_S_TXE},
      {"SPI CS: status and CLEAR", Block::SPI0, SPI_CS,
       SPI_CS_CPOL | SPI_CS_CLEAR | SPI_CS_DONE | SPI_CS_RXF | SPI_CS_RESERVED,
       SPI_CS_CPOL | SPI_CS_TXD},
      {"SPI CLK is 16 bits", Block::SPI0, SPI_CLK, 0xABCD1234, 0x1234},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.what);
    ch_peri_write_nb(at(c.block, c.offset), c.written);
    EXPECT_EQ(ch_peri_read_nb(at(c.block, c.offset)), c.reads);
  }
  // Writing the level register moved no pin.
  EXPECT_TRUE(hwsim::pin_trace().empty());
}

TEST_F(RegisterTable, AOneWrittenToAWriteOneToClearBitClearsItAndAZeroKeepsIt) {
  const uint32_t sticky = BSC_S_CLKT | BSC_S_ERR | BSC_S_DONE;
  // The bits are poked in because a store through the mapping could only clear them.
  hwsim::poke_register(Block::BSC1, BSC_S, sticky);
  // The mask leaves out TXD and TXE, which also read 1 in an idle status register.
  auto sticky_bits = [&] { return ch_peri_read_nb(at(Block::BSC1, BSC_S)) & sticky; };

  ch_peri_write_nb(at(Block::BSC1, BSC_S), 0);
  EXPECT_EQ(sticky_bits(), sticky);
  // Only ERR goes: CLKT and DONE were written as 0, and TA is a read-only status bit.
  ch_peri_write_nb(at(Block::BSC1, BSC_S), BSC_S_ERR | BSC_S_TA);
  EXPECT_EQ(sticky_bits(), BSC_S_CLKT | BSC_S_DONE);
  ch_peri_write_nb(at(Block::BSC1, BSC_S), sticky);
  EXPECT_EQ(sticky_bits(), 0u);
}

TEST_F(RegisterTable, ResetGivesEveryRegisterItsResetValue) {
  struct {
    Block block;
    uint32_t offset;
    uint32_t reset;
  } registers[] = {
      {Block::GPIO, GPFSEL0, 0},
      // The firmware leaves GPIO 14 and 15 with the UART.
      {Block::GPIO, GPFSEL1, (GPFSEL_ALT0 << 12) | (GPFSEL_ALT0 << 15)},
      {Block::GPIO, GPFSEL5, 0},
      {Block::GPIO, GPREN0, 0},
      {Block::BSC1, BSC_C, 0},
      {Block::BSC1, BSC_S, BSC_S_TXD | BSC_S_TXE},
      {Block::BSC1, BSC_DLEN, 0},
      {Block::BSC1, BSC_A, 0},
      {Block::BSC1, BSC_DIV, BSC_DIV_RESET},
      {Block::BSC1, BSC_DEL, BSC_DEL_RESET},
      {Block::BSC1, BSC_CLKT, BSC_CLKT_RESET},
      {Block::SPI0, SPI_CS, SPI_CS_REN | SPI_CS_TXD},
      {Block::SPI0, SPI_CLK, 0},
      {Block::SPI0, SPI_DLEN, 0},
      // The datasheet's reset values (QEMU's bcm2835_spi has the same).
      {Block::SPI0, SPI_LTOH, 0x1},
      {Block::SPI0, SPI_DC, 0x30201020},
  };
  for (const auto& r : registers) {
    // Fills every register with a pattern first, so that one missed by the reset shows up instead
    // of passing on a value it already had.
    hwsim::poke_register(r.block, r.offset, 0x5A5A5A5A);
  }
  // Leaves a sticky bit set, which a plain write of 0 would not remove; the reset has to.
  hwsim::poke_register(Block::BSC1, BSC_S, BSC_S_ERR);
  hwsim::reset();
  for (const auto& r : registers) {
    // register_name returns null where no register exists, and a null must not be appended to a
    // std::string, so each row has to name a real register.
    SCOPED_TRACE(std::string(hwsim::block_name(r.block)) + " " +
                 hwsim::register_name(r.block, r.offset));
    EXPECT_EQ(hwsim::peek_register(r.block, r.offset), r.reset);
  }
}

TEST_F(RegisterTable, EachRegisterHasItsDatasheetName) {
  EXPECT_STREQ(hwsim::register_name(Block::GPIO, GPLEV1), "GPLEV1");
  EXPECT_STREQ(hwsim::register_name(Block::BSC1, BSC_DIV), "DIV");
  EXPECT_STREQ(hwsim::register_name(Block::SPI0, SPI_FIFO), "FIFO");
  // Gaps of the map, a misaligned offset, past the last register.
  EXPECT_EQ(hwsim::register_name(Block::GPIO, 0x18), nullptr);
  // The lookup must match the offset exactly and not round down to S, as the division in at()
  // would.
  EXPECT_EQ(hwsim::register_name(Block::BSC1, BSC_S + 1), nullptr);
  EXPECT_EQ(hwsim::register_name(Block::SPI0, SPI_DC + 4), nullptr);
}

TEST_F(RegisterTable, AnOffsetWithoutARegisterReadsZeroAndIsTracedAsUnknown) {
  constexpr uint32_t GAP = 0x24;  // between GPSET1 and GPCLR0
  hwsim::trace_start();
  ch_peri_write_nb(at(Block::GPIO, GAP), 0xFFFFFFFF);
  EXPECT_EQ(ch_peri_read_nb(at(Block::GPIO, GAP)), 0u);
  // A load from a real register is the control: its record must not be marked unknown.
  ch_peri_read_nb(at(Block::GPIO, GPLEV0));
  auto trace = hwsim::trace_stop();
  // Stops the test here on a wrong count, since the lines below index the records.
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_TRUE(trace[0].unknown && trace[0].write && trace[0].offset == GAP);
  EXPECT_TRUE(trace[1].unknown && !trace[1].write && trace[1].offset == GAP);
  EXPECT_FALSE(trace[2].unknown);
  EXPECT_TRUE(hwsim::pin_trace().empty());
}

// The probe runs as a child process because strict mode ends the whole program, which would take
// the test runner with it.
testsupport::ChildResult run_probe(std::vector<std::pair<std::string, std::string>> settings) {
  return testsupport::run_child(testsupport::bin_path("unknown_register"), {"unknown_register"},
                                {settings, "", false, 30});
}

TEST(RegisterTableStrict, AnOffsetWithoutARegisterEndsTheProgramNamingBlockAndOffset) {
  auto strict = run_probe({{"HWSIM_STRICT", "1"}});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.err,
            "hwsim: a read of BSC1 at offset 0x20, where the block has no register "
            "(HWSIM_STRICT=1)\n");
  // Empty output shows that the program ended at the read itself, before it could print the result
  // that the lenient run prints.
  EXPECT_EQ(strict.out, "");

  // mkstemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char trace[] = "/tmp/register-table-trace-XXXXXX";
  int fd = mkstemp(trace);
  ASSERT_GE(fd, 0);
  // Only the name is needed; the child gets it through HWSIM_TRACE.
  close(fd);
  auto lenient = run_probe({{"HWSIM_STRICT", "0"}, {"HWSIM_TRACE", trace}});
  EXPECT_EQ(lenient.status, 0) << lenient.err;
  EXPECT_EQ(lenient.out, "read 0\n");
  std::string log = testsupport::read_file(trace);
  // The log is already in memory, so the file can go before the checks.
  unlink(trace);
  EXPECT_NE(log.find(" BSC1 0x20 R 0x00000000 unknown\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" BSC1 0x20 W 0x00001234 unknown\n"), std::string::npos) << log;
}

}  // namespace
