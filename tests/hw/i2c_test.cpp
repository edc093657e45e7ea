// The I2C master against the simulated BSC1 controller: the register
// accesses it makes (the access trace) and what the devices on the bus see.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "hw/hw.h"
#include "sim/chip/bsc_registers.h"
#include "sim/sim.h"
#include "tests/support/hw_paths.h"

namespace {

// The register offsets and bits of the model.
using namespace hwsim::reg;

constexpr int MEMORY = hwsim::I2C_MEMORY_ADDRESS;
constexpr int NOBODY = 0x51;
// 1.6 us a bit: quick transfers, still slow enough to need FIFO refills.
constexpr uint32_t QUICK_DIV = 400;

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", v);
  return text;
}

const char* reg_name(uint32_t offset) {
  const char* name = hwsim::register_name(hwsim::Block::BSC1, offset);
  return name ? name : "?";
}

std::vector<hwsim::Access> bsc_only(const std::vector<hwsim::Access>& trace) {
  std::vector<hwsim::Access> out;
  for (const auto& a : trace) {
    if (a.block == hwsim::Block::BSC1) out.push_back(a);
  }
  return out;
}

// "R S", "W C 8080", "W FIFO 1F": reads without their value, which depends
// on timing; with collapse, every run of status reads (a spin, however
// long it took) becomes "R S*".
std::vector<std::string> render(const std::vector<hwsim::Access>& trace, bool collapse = true) {
  std::vector<std::string> out;
  for (const auto& a : trace) {
    std::string line = a.block == hwsim::Block::BSC1 ? "" : std::string(hwsim::block_name(a.block)) + " ";
    line += a.write ? "W " : "R ";
    line += a.block == hwsim::Block::BSC1 ? reg_name(a.offset) : hex(a.offset);
    if (a.write) line += " " + hex(a.value);
    if (collapse && line == "R S") {
      if (!out.empty() && out.back() == "R S*") continue;
      line = "R S*";
    }
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> strings(std::initializer_list<const char*> lines) {
  return {lines.begin(), lines.end()};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> PREPARE = strings({"R C", "R C", "W C 20", "W C 20", "W S 302"});

size_t index_of(const std::vector<hwsim::Access>& trace, uint32_t offset, uint32_t value) {
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].write && trace[i].offset == offset && trace[i].value == value) return i;
  }
  return trace.size();
}

uint32_t status() { return hwsim::peek_register(hwsim::Block::BSC1, BSC_S); }

std::string bus() { return hwsim::i2c_bus_text(hwsim::i2c_bus_log()); }

std::vector<uint8_t> counting(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

std::string written(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    char item[8];
    std::snprintf(item, sizeof item, " >%02X", b);
    text += item;
  }
  return text;
}

class I2c : public ::testing::Test {
 protected:
  void SetUp() override {
    hwsim::reset();
    hwsim::i2c_set_divider(QUICK_DIV);
    // As after start-up: nothing computed, nothing requested.
    Wire.byte_time_us = 0;
    Wire.read_count = 0;
  }
  void TearDown() override {
    for (int id : listeners_) hwsim::remove_i2c_listener(id);
    hwsim::trace_stop();
  }
  void listen(hwsim::I2cListener listener) { listeners_.push_back(hwsim::add_i2c_listener(listener)); }

  // Every transfer leaves DONE clear behind it.
  void expect_done_clear() { EXPECT_EQ(status() & BSC_S_DONE, 0u) << "status " << hex(status()); }

  std::vector<int> listeners_;
};

// ---- begin ------------------------------------------------------------------

TEST_F(I2c, BeginGivesPinsToTheControllerAndTimesAByteFromTheDivider) {
  if (hwKernelPath()) {
    // The kernel's driver has the pins (from the bus's first opening on) and
    // the rate: begin times nothing, and the divider stays the board's.
    Wire.begin();
    EXPECT_EQ(hwsim::pin_function(2), GPIO_FSEL_ALT0);
    EXPECT_EQ(hwsim::pin_function(3), GPIO_FSEL_ALT0);
    EXPECT_EQ(Wire.byte_time_us, 0);
    EXPECT_EQ(hwsim::peek_register(hwsim::Block::BSC1, BSC_DIV), QUICK_DIV);
    return;
  }
  struct Case {
    uint32_t divider;
    int byte_time_us;
  };
  for (Case c : {Case{1500, 54}, Case{2500, 90}, Case{626, 22}, Case{0, 0}, Case{61750, 2222},
                 Case{62750, 2258}, Case{63750, 2294}, Case{65535, 2359}}) {
    SCOPED_TRACE(c.divider);
    hwsim::reset();
    hwsim::i2c_set_divider(c.divider);
    hwsim::trace_start();
    Wire.begin();
    auto trace = hwsim::trace_stop();
    EXPECT_EQ(Wire.byte_time_us, c.byte_time_us);
    // Both pins through a read-modify-write of function select 0, then DIV
    // read with the barrier; DIV is never written.
    EXPECT_EQ(render(trace, false),
              strings({"GPIO R 0", "GPIO R 0", "GPIO W 0 100", "GPIO W 0 100", "GPIO R 0", "GPIO R 0",
                       "GPIO W 0 900", "GPIO W 0 900", "R DIV", "R DIV"}));
    EXPECT_EQ(hwsim::pin_function(2), 4);
    EXPECT_EQ(hwsim::pin_function(3), 4);
    EXPECT_EQ(hwsim::peek_register(hwsim::Block::BSC1, BSC_DIV), c.divider);
  }
}

TEST_F(I2c, ByteTimeIsNineDividerOver250SaveThreeSinglePrecisionRoundings) {
  REGISTER_PATH_CASE();
  std::vector<uint32_t> off_by_one;
  for (uint32_t d = 0; d <= 0xFFFF; ++d) {
    hwsim::i2c_set_divider(d);
    Wire.begin();
    int exact = static_cast<int>(9 * d / 250);
    if (Wire.byte_time_us == exact - 1) {
      off_by_one.push_back(d);
    } else {
      ASSERT_EQ(Wire.byte_time_us, exact) << "divider " << d;
    }
  }
  EXPECT_EQ(off_by_one, (std::vector<uint32_t>{61750, 62750, 63750}));
}

// ---- write --------------------------------------------------------------------

TEST_F(I2c, WriteOfFortyPrefillsSixteenAndRefillsTwentyFourAsTheFifoDrains) {
  Wire.begin();
  Wire.beginTransmission(MEMORY);
  auto bytes = counting(40, 0x20);  // the pointer 0x20, then 39 bytes for the cells from 0x20
  hwsim::trace_start();
  uint8_t reason = Wire.write(reinterpret_cast<const char*>(bytes.data()), 40);
  auto trace = bsc_only(hwsim::trace_stop());
  EXPECT_EQ(reason, I2C_OK);
  EXPECT_EQ(bus(), "S @50w" + written(bytes) + " P");
  auto memory = hwsim::i2c_memory();
  EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 0x20, memory.begin() + 0x20 + 39),
            std::vector<uint8_t>(bytes.begin() + 1, bytes.end()));
  // The rest is the register path's own feeding of the FIFO.
  if (hwKernelPath()) return;

  std::vector<std::string> expected = concat(PREPARE, strings({"W DLEN 28"}));
  for (int i = 0; i < 16; ++i) expected.push_back("W FIFO " + hex(bytes[i]));
  expected.push_back("W C 8080");
  // Each refill follows a status read that showed TXD, one byte at a time
  // as the controller takes them.
  for (int i = 16; i < 40; ++i) {
    expected.push_back("R S*");
    expected.push_back("W FIFO " + hex(bytes[i]));
  }
  expected = concat(expected, strings({"R S*", "W S 2", "W S 2"}));
  EXPECT_EQ(render(trace), expected);
  for (size_t i = index_of(trace, BSC_C, 0x8080); i < trace.size(); ++i) {
    if (trace[i].write && trace[i].offset == BSC_FIFO) {
      ASSERT_EQ(trace[i - 1].offset, BSC_S);
      EXPECT_TRUE(trace[i - 1].value & BSC_S_TXD);
    }
  }
  // The spin ended on DONE; then ERR and CLKT are each tested with the barrier.
  ASSERT_GE(trace.size(), 7u);
  EXPECT_TRUE(trace[trace.size() - 7].value & BSC_S_DONE);
  expect_done_clear();
}

TEST_F(I2c, WriteOfNothingAddressesTheSlaveWithoutTouchingTheFifo) {
  struct Case {
    int address;
    uint8_t reason;
    const char* bus;
  };
  for (Case c : {Case{MEMORY, I2C_OK, "S @50w P"}, Case{NOBODY, I2C_NACK, "S @51w! P"}}) {
    SCOPED_TRACE(c.bus);
    hwsim::reset();
    hwsim::i2c_set_divider(QUICK_DIV);
    Wire.beginTransmission(static_cast<unsigned char>(c.address));
    hwsim::trace_start();
    EXPECT_EQ(Wire.write("", 0), c.reason);
    auto lines = render(bsc_only(hwsim::trace_stop()));
    EXPECT_EQ(bus(), c.bus);
    if (hwKernelPath()) continue;  // a message of no bytes through i2c-dev
    EXPECT_EQ(lines, concat(PREPARE, strings({"W DLEN 0", "W C 8080", "R S*", "W S 2", "W S 2"})));
    expect_done_clear();
  }
}

TEST_F(I2c, WriteOfOneCharSendsItAndDropsTheReason) {
  Wire.beginTransmission(NOBODY);
  Wire.write('\x7E');
  Wire.beginTransmission(MEMORY);
  Wire.write('\x7E');
  EXPECT_EQ(bus(), "S @51w! P S @50w >7E P");
  expect_done_clear();
}

// ---- reason codes ---------------------------------------------------------------

enum class Op { Write, Read };

void PrintTo(Op op, std::ostream* os) { *os << (op == Op::Write ? "write" : "read"); }

// Twenty bytes, more than the FIFO holds, so that a write can be left with
// bytes it never put in.
constexpr int REASON_BYTES = 20;

struct ReasonCase {
  const char* name;
  int address;
  void (*fault)();
  uint8_t reason;
  int moved;       // data bytes that cross the bus
  bool clkt;       // the slave held the clock too long after them
  int flag_reads;  // barrier reads of status at the end: 2 when ERR decides
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

const ReasonCase REASON_CASES[] = {
    {"all moved", MEMORY, [] {}, I2C_OK, REASON_BYTES, false, 4},
    {"no acknowledge", NOBODY, [] {}, I2C_NACK, 0, false, 2},
    {"clock stretched too long", MEMORY, [] { hwsim::i2c_inject_clock_timeout(2); }, I2C_CLOCK_TIMEOUT, 2,
     true, 4},
    {"both flags", MEMORY, [] { hwsim::i2c_inject_clock_timeout(0, true); }, I2C_NACK, 0, true, 2},
    {"bytes left", MEMORY, [] { hwsim::i2c_inject_early_stop(2); }, I2C_DATA_LEFT, 2, false, 4},
};

std::string expected_bus(Op op, const ReasonCase& c, const std::vector<uint8_t>& bytes) {
  char address[8];
  std::snprintf(address, sizeof address, "@%02X%s%s", c.address, op == Op::Write ? "w" : "r",
                c.reason == I2C_NACK ? "!" : "");
  std::string text = std::string("S ") + address;
  for (int i = 0; i < c.moved; ++i) {
    char item[8];
    std::snprintf(item, sizeof item, " %s%02X", op == Op::Write ? ">" : "<", bytes[static_cast<size_t>(i)]);
    text += item;
  }
  if (c.clkt) text += " CLKT";
  return text + " P";
}

class I2cReason : public I2c, public ::testing::WithParamInterface<std::tuple<Op, ReasonCase>> {};

TEST_P(I2cReason, ErrBeforeClktBeforeBytesLeftThenDoneCleared) {
  auto [op, c] = GetParam();
  auto bytes = counting(REASON_BYTES, 0xA0);
  hwsim::i2c_memory_load(0, bytes);
  std::vector<char> out(bytes.begin(), bytes.end());
  std::vector<char> in(REASON_BYTES);
  Wire.requestFrom(static_cast<unsigned char>(c.address), REASON_BYTES);
  c.fault();
  hwsim::trace_start();
  uint8_t reason = op == Op::Write ? Wire.write(out.data(), REASON_BYTES) : Wire.read(in.data());
  auto trace = bsc_only(hwsim::trace_stop());
  // The kernel's driver reports a transfer cut short as it reports a clock
  // stretched too long (EIO).
  const uint8_t want = hwKernelPath() && c.reason == I2C_DATA_LEFT ? uint8_t{I2C_CLOCK_TIMEOUT} : c.reason;
  EXPECT_EQ(reason, want);
  EXPECT_EQ(bus(), expected_bus(op, c, bytes));
  if (op == Op::Read) {
    EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.begin() + c.moved),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.moved));
  }
  // The kernel's driver clears the flags behind it; the rest is the
  // register path's own tail.
  if (hwKernelPath()) return;

  // The tail: the flag tests with the barrier read, ERR first and CLKT only
  // when ERR is clear; then DONE cleared with the barrier write. Before them
  // a status read showed DONE.
  size_t tail = static_cast<size_t>(c.flag_reads) + 2;
  ASSERT_GT(trace.size(), tail);
  std::vector<hwsim::Access> last(trace.end() - static_cast<long>(tail), trace.end());
  std::vector<std::string> expected(static_cast<size_t>(c.flag_reads), "R S");
  expected = concat(expected, strings({"W S 2", "W S 2"}));
  EXPECT_EQ(render(last, false), expected);
  bool done_shown = false;
  for (size_t i = 0; i + tail < trace.size(); ++i) {
    if (!trace[i].write && trace[i].offset == BSC_S && (trace[i].value & BSC_S_DONE)) done_shown = true;
  }
  EXPECT_TRUE(done_shown);

  // DONE is cleared; ERR and CLKT keep the outcome until the next transfer.
  uint32_t s = status();
  EXPECT_EQ(s & BSC_S_DONE, 0u);
  EXPECT_EQ((s & BSC_S_ERR) != 0, c.reason == I2C_NACK);
  EXPECT_EQ((s & BSC_S_CLKT) != 0, c.clkt);
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, I2cReason, ::testing::Combine(::testing::Values(Op::Write, Op::Read), ::testing::ValuesIn(REASON_CASES)),
    [](const auto& info) {
      std::string name = std::get<0>(info.param) == Op::Write ? "Write_" : "Read_";
      for (const char* p = std::get<1>(info.param).name; *p; ++p) name += *p == ' ' ? '_' : *p;
      return name;
    });

// ---- read -----------------------------------------------------------------------

TEST_F(I2c, ReadOfOneByteLeavesTheCountAtOneForTheNextBlockRead) {
  REGISTER_PATH_CASE();
  hwsim::i2c_memory_load(0, {0x11, 0x22, 0x33});
  Wire.requestFrom(MEMORY, 3);
  hwsim::trace_start();
  EXPECT_EQ(Wire.read(), 0x11);
  char buf[3] = {'x', 'x', 'x'};
  EXPECT_EQ(Wire.read(buf), I2C_OK);
  auto trace = bsc_only(hwsim::trace_stop());
  EXPECT_EQ(buf[0], 0x22);
  EXPECT_EQ(buf[1], 'x');
  EXPECT_EQ(Wire.read_count, 1);
  EXPECT_EQ(bus(), "S @50r <11 P S @50r <22 P");
  // Both transfers asked for one byte, and nothing went into the FIFO.
  auto lines = render(trace);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "W DLEN 1"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "W C 8081"), 2);
  for (const auto& a : trace) EXPECT_FALSE(a.write && a.offset == BSC_FIFO);
  expect_done_clear();
}

TEST_F(I2c, ReadOfOneByteGivesZeroWhenNoByteArrives) {
  Wire.requestFrom(NOBODY, 1);
  EXPECT_EQ(Wire.read(), 0);
  EXPECT_EQ(bus(), "S @51r! P");
  expect_done_clear();
}

TEST_F(I2c, ReadOfFortyDrainsTheFifoWhileTheTransferRuns) {
  auto bytes = counting(40, 0x80);
  hwsim::i2c_memory_load(0, bytes);
  Wire.requestFrom(MEMORY, 40);
  std::vector<char> buf(40);
  hwsim::trace_start();
  EXPECT_EQ(Wire.read(buf.data()), I2C_OK);
  auto trace = bsc_only(hwsim::trace_stop());
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.end()), bytes);
  EXPECT_EQ(bus().substr(0, 14), "S @50r <80 <81");
  if (hwKernelPath()) return;  // the kernel's driver drains the FIFO its own way
  auto lines = render(trace);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7),
            concat(PREPARE, strings({"W DLEN 28", "W C 8081"})));
  // Forty bytes through a FIFO of sixteen: most were taken before DONE, each
  // right after a status read that showed RXD.
  size_t fifo_reads = 0, before_done = 0;
  bool done_seen = false;
  for (size_t i = 0; i < trace.size(); ++i) {
    if (!trace[i].write && trace[i].offset == BSC_S && (trace[i].value & BSC_S_DONE)) done_seen = true;
    if (trace[i].offset == BSC_FIFO && !trace[i].write) {
      ++fifo_reads;
      if (!done_seen) ++before_done;
      EXPECT_TRUE(trace[i - 1].value & BSC_S_RXD);
    }
  }
  EXPECT_EQ(fifo_reads, 40u);
  EXPECT_GT(before_done, 24u);
  expect_done_clear();
}

TEST_F(I2c, CountsOutsideTheSixteenBitsStartNothing) {
  char buf[4] = {};
  char cmd[1] = {0};
  struct Case {
    const char* name;
    uint8_t (*call)(char* buf, char* cmd);
  };
  const Case cases[] = {
      {"read before any requestFrom", [](char* b, char*) { return Wire.read(b); }},
      {"read of a negative count", [](char* b, char*) { Wire.requestFrom(MEMORY, -1); return Wire.read(b); }},
      {"read of 65536", [](char* b, char*) { Wire.requestFrom(MEMORY, 65536); return Wire.read(b); }},
      {"write of 65536", [](char* b, char*) { return Wire.write(b, 65536); }},
      {"read_rs of nothing", [](char* b, char* c) { return Wire.read_rs(c, b, 0); }},
      {"read_rs of 65536", [](char* b, char* c) { return Wire.read_rs(c, b, 65536); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wire.read_count = 0;
    hwsim::trace_start();
    EXPECT_EQ(c.call(buf, cmd), I2C_DATA_LEFT);
    auto lines = render(bsc_only(hwsim::trace_stop()));
    // Only requestFrom's address write, if any.
    for (const auto& line : lines) EXPECT_EQ(line, "W A 50");
    EXPECT_EQ(bus(), "");
  }
}

// ---- read_rs --------------------------------------------------------------------

const std::vector<std::string> READ_RS_START =
    concat(PREPARE, strings({"W DLEN 1", "W C 8000", "W FIFO 20", "W C 8080"}));

TEST_F(I2c, ReadRsSendsOnlyTheFirstCommandByteAndReadsAfterARepeatedStart) {
  // A slow bus (2.4 ms for the write phase), so the write phase is surely
  // still on when the read is set up.
  hwsim::i2c_set_divider(30000);
  hwsim::i2c_memory_load(0x20, {0x5A, 0xA5});
  Wire.begin();
  Wire.beginTransmission(MEMORY);
  char cmd[3] = {0x20, 0x77, 0x66};
  char buf[2] = {};
  hwsim::trace_start();
  EXPECT_EQ(Wire.read_rs(cmd, buf, 2), I2C_OK);
  auto trace = bsc_only(hwsim::trace_stop());
  EXPECT_EQ(bus(), "S @50w >20 Sr @50r <5A <A5 P");
  EXPECT_EQ(static_cast<uint8_t>(buf[0]), 0x5A);
  EXPECT_EQ(static_cast<uint8_t>(buf[1]), 0xA5);
  if (hwKernelPath()) return;  // one I2C_RDWR of a write and a read

  // The first poll already shows TA: one status read, then the read phase
  // is set up at once.
  auto lines = render(trace, false);
  auto expected = concat(READ_RS_START, strings({"R S", "W DLEN 2", "W C 8081"}));
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())),
            expected);
  EXPECT_TRUE(trace[READ_RS_START.size()].value & BSC_S_TA);
  // Three byte times (3 x 1080 us) pass before the drain starts.
  size_t start_read = index_of(trace, BSC_C, 0x8081);
  ASSERT_LT(start_read + 1, trace.size());
  EXPECT_GE(trace[start_read + 1].t_ns - trace[start_read].t_ns, 3u * 1080u * 1000u);
  expect_done_clear();
}

TEST_F(I2c, ReadRsWhosePollCatchesOnlyDoneReadsInATransferOfItsOwn) {
  REGISTER_PATH_CASE();
  hwsim::i2c_memory_load(0x20, {0x5A, 0xA5});
  Wire.begin();
  Wire.beginTransmission(MEMORY);
  // The thread is away while each transfer runs: the write phase is over
  // before the first poll, and the read is over before the drain.
  listen([](const hwsim::I2cBusEvent& e) {
    if (e.kind == hwsim::I2cEvent::Start) delayMicroseconds(2000);
  });
  char cmd[1] = {0x20};
  char buf[2] = {};
  hwsim::trace_start();
  EXPECT_EQ(Wire.read_rs(cmd, buf, 2), I2C_OK);
  auto trace = bsc_only(hwsim::trace_stop());
  EXPECT_EQ(bus(), "S @50w >20 P S @50r <5A <A5 P");
  EXPECT_EQ(static_cast<uint8_t>(buf[0]), 0x5A);
  EXPECT_EQ(static_cast<uint8_t>(buf[1]), 0xA5);
  // No TA, so DONE is asked with the barrier read, and shows.
  auto lines = render(trace, false);
  auto expected = concat(READ_RS_START, strings({"R S", "R S", "R S", "W DLEN 2", "W C 8081"}));
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())),
            expected);
  size_t poll = READ_RS_START.size();
  EXPECT_EQ(trace[poll].value & BSC_S_TA, 0u);
  EXPECT_TRUE(trace[poll + 2].value & BSC_S_DONE);
  expect_done_clear();
}

TEST_F(I2c, ReadRsBeforeBeginMakesNoPauseAndLeavesThePins) {
  REGISTER_PATH_CASE();
  // Before any begin the byte time is 0. The thread is away until the write
  // phase is over (4.8 ms at 240 us a bit), so the poll sees only DONE and
  // the read starts afresh; with no pause the drain finds that stale DONE
  // at once and ends before the read's first byte (4.6 ms later) arrives.
  hwsim::i2c_set_divider(60000);
  hwsim::i2c_memory_load(0x20, {0x5A, 0xA5});
  Wire.beginTransmission(MEMORY);
  bool first = true;
  listen([&first](const hwsim::I2cBusEvent& e) {
    if (e.kind == hwsim::I2cEvent::Start && first) {
      first = false;
      delayMicroseconds(6000);
    }
  });
  char cmd[1] = {0x20};
  char buf[2] = {'x', 'x'};
  hwsim::trace_start();
  EXPECT_EQ(Wire.read_rs(cmd, buf, 2), I2C_DATA_LEFT);
  auto trace = hwsim::trace_stop();
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(buf[1], 'x');
  for (const auto& a : trace) EXPECT_NE(a.block, hwsim::Block::GPIO);
  EXPECT_EQ(hwsim::pin_function(2), 0);
  EXPECT_EQ(hwsim::pin_function(3), 0);
  expect_done_clear();

  // The read goes on without anyone draining it.
  delayMicroseconds(15000);
  EXPECT_TRUE(status() & BSC_S_DONE);
  EXPECT_EQ(bus(), "S @50w >20 P S @50r <5A <A5 P");
  auto bsc = bsc_only(trace);
  size_t start_read = index_of(bsc, BSC_C, 0x8081);
  ASSERT_LT(start_read + 1, bsc.size());
  uint64_t first_byte = 0;
  for (const auto& e : hwsim::i2c_bus_log()) {
    if (e.kind == hwsim::I2cEvent::Read) {
      first_byte = e.t_ns;
      break;
    }
  }
  EXPECT_LT(bsc.back().t_ns, first_byte);
}

// ---- the transmission -------------------------------------------------------------

TEST_F(I2c, EndTransmissionReleasesThePinsAndBeginReachesTheSameSlaveAgain) {
  Wire.begin();
  Wire.beginTransmission(MEMORY);
  EXPECT_EQ(Wire.write("\x10\x01", 2), I2C_OK);
  if (hwKernelPath()) {
    // The kernel's driver keeps its pins; the slave stays chosen.
    Wire.endTransmission();
    EXPECT_EQ(hwsim::pin_function(2), GPIO_FSEL_ALT0);
    EXPECT_EQ(hwsim::pin_function(3), GPIO_FSEL_ALT0);
    Wire.begin();
    EXPECT_EQ(Wire.write("\x11\x02", 2), I2C_OK);
    EXPECT_EQ(bus(), "S @50w >10 >01 P S @50w >11 >02 P");
    EXPECT_EQ(hwsim::i2c_memory()[0x11], 0x02);
    return;
  }
  hwsim::trace_start();
  Wire.endTransmission();
  auto trace = hwsim::trace_stop();
  EXPECT_EQ(hwsim::pin_function(2), 0);
  EXPECT_EQ(hwsim::pin_function(3), 0);
  for (const auto& a : trace) EXPECT_EQ(a.block, hwsim::Block::GPIO);

  hwsim::trace_start();
  Wire.begin();
  EXPECT_EQ(Wire.write("\x11\x02", 2), I2C_OK);
  trace = bsc_only(hwsim::trace_stop());
  for (const auto& a : trace) EXPECT_FALSE(a.write && a.offset == BSC_A);
  EXPECT_EQ(bus(), "S @50w >10 >01 P S @50w >11 >02 P");
  EXPECT_EQ(hwsim::i2c_memory()[0x11], 0x02);
}

TEST_F(I2c, BeginTransmissionWritesTheAddressTwiceUnmasked) {
  REGISTER_PATH_CASE();
  hwsim::trace_start();
  Wire.beginTransmission(0xD0);
  Wire.requestFrom(0x50, 7);
  EXPECT_EQ(render(bsc_only(hwsim::trace_stop())), strings({"W A D0", "W A D0", "W A 50", "W A 50"}));
  EXPECT_EQ(Wire.read_count, 7);
  EXPECT_EQ(bus(), "");
}

// ---- wait_i2c_done --------------------------------------------------------------------

TEST_F(I2c, WaitForDoneGivesUpAfterFiftyReadsAndFortyNinePauses) {
  REGISTER_PATH_CASE();
  hwsim::trace_start();
  testing::internal::CaptureStdout();
  Wire.wait_i2c_done();
  std::string out = testing::internal::GetCapturedStdout();
  auto trace = hwsim::trace_stop();
  EXPECT_EQ(out, "wait_i2c_done() timeout. Something went wrong.\n");
  ASSERT_EQ(trace.size(), 50u);
  for (size_t i = 0; i < trace.size(); ++i) {
    EXPECT_EQ(trace[i].block, hwsim::Block::BSC1);
    EXPECT_EQ(trace[i].offset, BSC_S);
    EXPECT_FALSE(trace[i].write);
    if (i > 0) {
      EXPECT_GE(trace[i].t_ns - trace[i - 1].t_ns, 1000000u) << "pause " << i;
    }
  }
}

TEST_F(I2c, WaitForDoneReturnsAtOnceOnTheKernelPath) {
  KERNEL_PATH_CASE();
  testing::internal::CaptureStdout();
  Wire.wait_i2c_done();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "every transfer has ended when its call returns";
}

TEST_F(I2c, WaitForDoneReturnsOnTheFirstReadThatShowsIt) {
  REGISTER_PATH_CASE();
  hwsim::poke_register(hwsim::Block::BSC1, BSC_S, BSC_S_DONE);
  hwsim::trace_start();
  testing::internal::CaptureStdout();
  Wire.wait_i2c_done();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(render(hwsim::trace_stop(), false), strings({"R S"}));
}

// ---- the simulated controller itself ------------------------------------------------

volatile uint32_t* bsc_reg(uint32_t offset) { return bcm2835_bsc01 + offset / 4; }

TEST_F(I2c, ControllerFlagsFifoAndDividerBehaveAsTheChips) {
  REGISTER_PATH_CASE();
  hwsim::reset();
  EXPECT_EQ(ch_peri_read_nb(bsc_reg(BSC_DIV)), 1500u);
  // DONE, ERR and CLKT are cleared by writing 1, each on its own.
  hwsim::poke_register(hwsim::Block::BSC1, BSC_S, BSC_S_DONE | BSC_S_ERR | BSC_S_CLKT);
  ch_peri_write_nb(bsc_reg(BSC_S), BSC_S_DONE);
  EXPECT_EQ(ch_peri_read_nb(bsc_reg(BSC_S)) & (BSC_S_DONE | BSC_S_ERR | BSC_S_CLKT), BSC_S_ERR | BSC_S_CLKT);
  ch_peri_write_nb(bsc_reg(BSC_S), BSC_S_TA);  // read-only: no effect
  ch_peri_write_nb(bsc_reg(BSC_S), BSC_S_ERR | BSC_S_CLKT);
  EXPECT_EQ(ch_peri_read_nb(bsc_reg(BSC_S)) & (BSC_S_DONE | BSC_S_ERR | BSC_S_CLKT | BSC_S_TA), 0u);
  // Sixteen bytes fill the FIFO; CLEAR empties it, and ST and CLEAR read as 0.
  for (int i = 0; i < 16; ++i) {
    EXPECT_TRUE(ch_peri_read_nb(bsc_reg(BSC_S)) & BSC_S_TXD) << i;
    ch_peri_write_nb(bsc_reg(BSC_FIFO), static_cast<uint32_t>(i));
  }
  EXPECT_EQ(ch_peri_read_nb(bsc_reg(BSC_S)) & (BSC_S_TXD | BSC_S_RXD), BSC_S_RXD);
  ch_peri_write_nb(bsc_reg(BSC_C), 0x8000 | 0x20);
  EXPECT_EQ(ch_peri_read_nb(bsc_reg(BSC_C)), 0x8000u);
  EXPECT_EQ(ch_peri_read_nb(bsc_reg(BSC_S)) & (BSC_S_TXD | BSC_S_RXD), BSC_S_TXD);
}

TEST_F(I2c, ControllerMovesBytesAtTheDividersRateAndWaitsForData) {
  REGISTER_PATH_CASE();
  hwsim::i2c_set_divider(1000);  // 4 us a bit, 36 us a byte
  ch_peri_write_nb(bsc_reg(BSC_A), MEMORY);
  ch_peri_write_nb(bsc_reg(BSC_DLEN), 4);
  ch_peri_write_nb(bsc_reg(BSC_FIFO), 0x00);
  ch_peri_write_nb(bsc_reg(BSC_FIFO), 0x01);
  ch_peri_write_nb(bsc_reg(BSC_C), 0x8080);
  delayMicroseconds(5000);
  // Two bytes out, two owed: the controller holds the bus.
  uint32_t s = ch_peri_read_nb(bsc_reg(BSC_S));
  EXPECT_EQ(s & (BSC_S_TA | BSC_S_DONE), BSC_S_TA);
  EXPECT_EQ(ch_peri_read_nb(bsc_reg(BSC_DLEN)), 2u);
  uint64_t refill_start = hwsim::now_ns();
  ch_peri_write_nb(bsc_reg(BSC_FIFO), 0x02);
  ch_peri_write_nb(bsc_reg(BSC_FIFO), 0x03);
  uint64_t refill_end = hwsim::now_ns();
  delayMicroseconds(5000);
  EXPECT_EQ(ch_peri_read_nb(bsc_reg(BSC_S)) & (BSC_S_TA | BSC_S_DONE), BSC_S_DONE);
  auto log = hwsim::i2c_bus_log();
  EXPECT_EQ(hwsim::i2c_bus_text(log), "S @50w >00 >01 >02 >03 P");
  // Start and address take ten bits, each byte nine.
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[1].t_ns - log[0].t_ns, 10u * 4000u);
  EXPECT_EQ(log[2].t_ns - log[1].t_ns, 9u * 4000u);
  EXPECT_EQ(log[3].t_ns - log[2].t_ns, 9u * 4000u);
  EXPECT_GT(log[4].t_ns - log[3].t_ns, 4000000u);  // waited for the refill
  if (refill_end - refill_start < 9u * 4000u) {
    EXPECT_EQ(log[5].t_ns - log[4].t_ns, 9u * 4000u);
  } else {
    // A busy machine (or an emulated one) wrote 0x03 after 0x02 had gone
    // out: it follows no sooner than a byte later.
    EXPECT_GE(log[5].t_ns - log[4].t_ns, 9u * 4000u);
  }
}

}  // namespace
