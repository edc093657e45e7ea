// The waveform file of the simulated board, read back as a logic analyser's
// user reads it: sigrok-cli's I2C, SPI and UART decoders give back what the
// program exchanged; the bit timing is the models' own; the writer keeps
// time order and a whole file; the files survive the end of the process by
// a signal. One file, longer than most, because every part reads the dumps
// back with the same small reader and asks sigrok-cli the same way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "sim/board/vcd_writer.h"
#include "sim/chip/spi_registers.h"
#include "sim/sim.h"
#include "tests/support/files.h"
#include "tests/support/child.h"

namespace {

using testsupport::read_file;

// ---- reading a dump back ---------------------------------------------------

struct Wave {
  uint64_t start_ns = 0;
  std::map<std::string, int> initial;
  std::map<std::string, std::vector<std::pair<uint64_t, int>>> changes;
  size_t size = 0;

  int level_at(const std::string& wire, uint64_t t) const {
    auto init = initial.find(wire);
    int level = init == initial.end() ? 0 : init->second;
    auto it = changes.find(wire);
    if (it == changes.end()) return level;
    for (const auto& [when, l] : it->second) {
      if (when > t) break;
      level = l;
    }
    return level;
  }

  // Times at which the wire went to level.
  std::vector<uint64_t> edges(const std::string& wire, int level) const {
    std::vector<uint64_t> out;
    auto it = changes.find(wire);
    if (it == changes.end()) return out;
    for (const auto& [t, l] : it->second) {
      if (l == level) out.push_back(t);
    }
    return out;
  }
};

// Reads the subset of IEEE 1364 that the board writes; a failure is a test
// failure.
Wave read_vcd(const std::string& path) {
  Wave wave;
  std::string text = read_file(path);
  wave.size = text.size();
  std::stringstream in(text);
  std::map<std::string, std::string> name_of;
  std::string token;
  bool body = false, first_time = true;
  uint64_t now = 0;
  while (in >> token) {
    if (!body) {
      if (token == "$var") {
        std::string type, width, id, name, end;
        in >> type >> width >> id >> name >> end;
        name_of[id] = name;
      } else if (token == "$enddefinitions") {
        in >> token;
        body = true;
      }
      continue;
    }
    if (token == "$dumpvars" || token == "$end") continue;
    if (token[0] == '#') {
      now = std::stoull(token.substr(1));
      if (first_time) wave.start_ns = now;
      first_time = false;
      continue;
    }
    std::string id = token.substr(1);
    EXPECT_TRUE(name_of.count(id)) << "undeclared wire " << token;
    int level = token[0] - '0';
    const std::string& name = name_of[id];
    if (now == wave.start_ns && !wave.changes.count(name)) {
      wave.initial[name] = level;
    } else {
      wave.changes[name].push_back({now, level});
    }
  }
  EXPECT_TRUE(body) << "no $enddefinitions in " << path;
  return wave;
}

std::string temp_vcd(const std::string& name) {
  return "/tmp/hwsim-vcd-test-" + std::to_string(getpid()) + "-" + name + ".vcd";
}

// A recording into a file of the test's own.
class Recording {
 public:
  explicit Recording(const std::string& name) : path_(temp_vcd(name)) {
    EXPECT_TRUE(hwsim::vcd_start(path_)) << path_;
  }
  ~Recording() {
    hwsim::vcd_stop();
    std::remove(path_.c_str());
  }
  const std::string& stop() {
    hwsim::vcd_stop();
    return path_;
  }

 private:
  std::string path_;
};

// ---- sigrok-cli ------------------------------------------------------------

bool have_sigrok() { return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0; }

#define NEED_SIGROK()                                                                  \
  do {                                                                                 \
    if (!have_sigrok()) {                                                              \
      GTEST_SKIP() << "sigrok-cli is not installed (apt-get install sigrok-cli): the " \
                      "waveform files are not decoded";                                \
    }                                                                                  \
  } while (0)

// The annotations of one decoder, without the decoder's name in front.
std::vector<std::string> decode(const std::string& path, const std::string& decoder,
                                const std::string& annotations) {
  std::string command =
      "sigrok-cli -I vcd -i '" + path + "' -P " + decoder + " -A " + annotations + " 2>&1";
  std::vector<std::string> lines;
  FILE* out = popen(command.c_str(), "r");
  if (!out) return lines;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::string name = decoder.substr(0, decoder.find(':'));
    size_t colon = text.find(": ");
    if (colon != std::string::npos && text.compare(0, name.size(), name) == 0) {
      text = text.substr(colon + 2);
    }
    lines.push_back(text);
  }
  int status = pclose(out);
  EXPECT_EQ(status, 0) << command;
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += (text.empty() ? "" : " | ") + l;
  return text;
}

std::string hex2(int value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

// What sigrok's I2C decoder says for the bus as the model's devices saw it.
std::string sigrok_words(const std::vector<hwsim::I2cBusEvent>& events) {
  std::vector<std::string> words;
  for (const auto& e : events) {
    switch (e.kind) {
      case hwsim::I2cEvent::Start:
        words.push_back("Start");
        break;
      case hwsim::I2cEvent::RepeatedStart:
        words.push_back("Start repeat");
        break;
      case hwsim::I2cEvent::Stop:
        words.push_back("Stop");
        break;
      case hwsim::I2cEvent::ClockTimeout:
        break;
      case hwsim::I2cEvent::Address:
        words.push_back(std::string(e.read ? "Address read: " : "Address write: ") + hex2(e.value));
        words.push_back(e.ack ? "ACK" : "NACK");
        break;
      case hwsim::I2cEvent::Write:
      case hwsim::I2cEvent::Read:
        words.push_back(
            std::string(e.kind == hwsim::I2cEvent::Read ? "Data read: " : "Data write: ") +
            hex2(e.value));
        words.push_back(e.ack ? "ACK" : "NACK");
        break;
    }
  }
  return joined(words);
}

const char* const I2C_DECODER = "i2c:scl=gpio3:sda=gpio2";
const char* const I2C_WORDS =
    "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write";

class Waveforms : public ::testing::Test {
 protected:
  void SetUp() override { hwsim::reset(); }
};

// ---- I2C -----------------------------------------------------------------------

struct I2cCase {
  const char* name;
  std::function<void()> run;
  const char* expected;  // as sigrok-cli says it; "" to take the bus log's
};

TEST_F(Waveforms, SigrokDecodesTheI2cTransfers) {
  NEED_SIGROK();
  const I2cCase cases[] = {
      {"write",
       [] {
         Wire.begin();
         Wire.beginTransmission(0x50);
         char bytes[] = {0x10, static_cast<char>(0xAA), 0x55};
         Wire.write(bytes, 3);
         Wire.endTransmission();
       },
       "Start | Address write: 50 | ACK | Data write: 10 | ACK | Data write: AA | ACK | "
       "Data write: 55 | ACK | Stop"},
      {"read",
       [] {
         hwsim::i2c_memory_load(0x20, {0xDE, 0xAD});
         Wire.begin();
         Wire.beginTransmission(0x50);
         Wire.write(static_cast<char>(0x20));
         Wire.requestFrom(0x50, 2);
         char got[2];
         Wire.read(got);
         Wire.endTransmission();
       },
       "Start | Address write: 50 | ACK | Data write: 20 | ACK | Stop | Start | "
       "Address read: 50 | ACK | Data read: DE | ACK | Data read: AD | NACK | Stop"},
      {"repeated start",
       [] {
         // A slow bus (120 us a bit), so that the write phase is surely still
         // on when read_rs sets up the read, however busy the machine.
         hwsim::i2c_set_divider(30000);
         hwsim::i2c_memory_load(0x40, {0x12, 0x34, 0x56});
         Wire.begin();
         Wire.beginTransmission(0x50);
         char cmd[] = {0x40};
         char got[3];
         Wire.read_rs(cmd, got, 3);
         Wire.endTransmission();
       },
       "Start | Address write: 50 | ACK | Data write: 40 | ACK | Start repeat | "
       "Address read: 50 | ACK | Data read: 12 | ACK | Data read: 34 | ACK | "
       "Data read: 56 | NACK | Stop"},
      {"nobody there",
       [] {
         Wire.begin();
         Wire.beginTransmission(0x51);
         char bytes[] = {0x01, 0x02};
         Wire.write(bytes, 2);
         Wire.endTransmission();
       },
       "Start | Address write: 51 | NACK | Stop"},
      {"slow divider",
       [] {
         hwsim::i2c_set_divider(5000);
         Wire.begin();
         Wire.beginTransmission(0x50);
         char bytes[] = {0x00, 0x7F};
         Wire.write(bytes, 2);
         Wire.endTransmission();
       },
       "Start | Address write: 50 | ACK | Data write: 00 | ACK | Data write: 7F | ACK | Stop"},
      {"analogRead",
       [] {
         hwsim::adc_set(5, 0x9C4);
         analogRead(5);
       },
       ""},
  };
  for (const I2cCase& c : cases) {
    SCOPED_TRACE(c.name);
    hwsim::reset();
    hwsim::i2c_clear_bus_log();
    Recording recording(std::string("i2c-") + std::to_string(&c - cases));
    c.run();
    std::vector<std::string> said = decode(recording.stop(), I2C_DECODER, I2C_WORDS);
    // The R/W bit is also named on its own; the address line says it.
    std::vector<std::string> words;
    for (const auto& w : said) {
      if (w != "Write" && w != "Read") words.push_back(w);
    }
    std::string bus = sigrok_words(hwsim::i2c_bus_log());
    EXPECT_EQ(joined(words), bus);
    if (*c.expected) {
      EXPECT_EQ(joined(words), c.expected);
    }
  }
}

// ---- SPI -----------------------------------------------------------------------

TEST_F(Waveforms, SigrokDecodesSpiBytesBothWaysInEveryModeAndPolarity) {
  NEED_SIGROK();
  const std::vector<uint8_t> out = {0xA5, 0x3C, 0x81, 0x00, 0xFF, 0x01};
  const std::vector<uint8_t> back = {0x5A, 0xC3, 0x7E, 0xFF, 0x00, 0x80};
  std::string out_text, back_text;
  for (size_t i = 0; i < out.size(); ++i) {
    out_text += (i ? " | " : "") + hex2(out[i]);
    back_text += (i ? " | " : "") + hex2(back[i]);
  }
  for (int mode = 0; mode < 4; ++mode) {
    for (int line = 0; line < 2; ++line) {
      for (int active_high = 0; active_high < 2; ++active_high) {
        // The controller shifts most significant bit first whatever the
        // program asks (setBitOrder does nothing on SPI0).
        for (unsigned char order : {MSBFIRST, LSBFIRST}) {
          std::string name = "mode" + std::to_string(mode) + "-ce" + std::to_string(line) +
                             (active_high ? "-high" : "-low") +
                             (order == MSBFIRST ? "-msb" : "-lsb");
          SCOPED_TRACE(name);
          hwsim::reset();
          hwsim::spi_attach(line, hwsim::SpiSlave::Scripted);
          hwsim::spi_script(line, back);
          Recording recording(name);
          SPI.begin();
          SPI.setClockDivider(64);
          SPI.setDataMode(static_cast<unsigned char>(mode));
          SPI.setBitOrder(order);
          SPI.chipSelect(static_cast<unsigned char>(line));
          SPI.setChipSelectPolarity(static_cast<unsigned char>(line),
                                    static_cast<unsigned char>(active_high));
          std::vector<char> tx(out.begin(), out.end()), rx(out.size());
          SPI.transfernb(tx.data(), rx.data(), static_cast<unsigned>(tx.size()));
          SPI.end();
          const std::string& path = recording.stop();
          std::string decoder = std::string("spi:clk=gpio11:mosi=gpio10:miso=gpio9:cs=") +
                                (line == 0 ? "gpio8" : "gpio7") +
                                ":cpol=" + std::to_string(mode >> 1) +
                                ":cpha=" + std::to_string(mode & 1) +
                                ":cs_polarity=" + (active_high ? "active-high" : "active-low");
          EXPECT_EQ(joined(decode(path, decoder, "spi=mosi-data")), out_text);
          EXPECT_EQ(joined(decode(path, decoder, "spi=miso-data")), back_text);
        }
      }
    }
  }
}

// shiftOut and shiftIn clock bits out on plain pins, in the order asked for.
TEST_F(Waveforms, SigrokDecodesShiftedBytesInEitherBitOrder) {
  NEED_SIGROK();
  constexpr int DATA = 17, CLOCK = 18;
  const std::vector<uint8_t> bytes = {0xC4, 0x01, 0x80, 0x5A};
  for (bcm2835SPIBitOrder order : {MSBFIRST, LSBFIRST}) {
    std::string order_name = order == MSBFIRST ? "msb-first" : "lsb-first";
    SCOPED_TRACE(order_name);
    std::string expected;
    for (size_t i = 0; i < bytes.size(); ++i) expected += (i ? " | " : "") + hex2(bytes[i]);
    std::string decoder = "spi:clk=gpio18:mosi=gpio17:cpol=0:cpha=0:bitorder=" + order_name;
    {
      hwsim::reset();
      Recording recording("shift-out-" + order_name);
      pinMode(DATA, OUTPUT);
      pinMode(CLOCK, OUTPUT);
      for (uint8_t b : bytes) shiftOut(DATA, CLOCK, order, b);
      EXPECT_EQ(joined(decode(recording.stop(), decoder, "spi=mosi-data")), expected);
    }
    {
      // A shift register on the pins: the next bit comes out on each
      // falling clock edge, as the data pin is sampled while the clock is high.
      hwsim::reset();
      std::vector<int> bits;
      for (uint8_t b : bytes) {
        for (int i = 0; i < 8; ++i) bits.push_back((b >> (order == MSBFIRST ? 7 - i : i)) & 1);
      }
      size_t next = 0;
      hwsim::drive_pin(DATA, bits[next++]);
      int id = hwsim::add_pin_listener([&](int pin, int level, uint64_t) {
        if (pin == CLOCK && level == 0 && next < bits.size()) hwsim::drive_pin(DATA, bits[next++]);
      });
      Recording recording("shift-in-" + order_name);
      pinMode(DATA, INPUT);
      pinMode(CLOCK, OUTPUT);
      std::string got;
      for (size_t i = 0; i < bytes.size(); ++i)
        got += (i ? " | " : "") + hex2(shiftIn(DATA, CLOCK, order));
      hwsim::remove_pin_listener(id);
      EXPECT_EQ(got, expected);
      EXPECT_EQ(joined(decode(recording.stop(), decoder, "spi=mosi-data")), expected);
    }
  }
}

// ---- UART ----------------------------------------------------------------------

TEST_F(Waveforms, SigrokDecodesTheUartBytesBothWaysAtTheLineRate) {
  NEED_SIGROK();
  hwsim::uart_attach_test_end();
  const std::string sent("AT\r\x00\xFF\x55", 6), answered("\r\nOK\r\n\x1A", 7);
  for (int baud : {115200, 9600}) {
    SCOPED_TRACE(baud);
    Recording recording("uart-" + std::to_string(baud));
    Serial.begin(baud);
    hwsim::uart_clear_received();
    Serial.write(const_cast<char*>(sent.data()), static_cast<int>(sent.size()));
    ASSERT_TRUE(hwsim::uart_wait_for(sent, 5000));
    hwsim::uart_send(answered);
    std::string got;
    while (got.size() < answered.size()) got += static_cast<char>(Serial.read());
    EXPECT_EQ(got, answered);
    // The last frame has gone out at the line rate before the file ends.
    delay(static_cast<long>(20 * 10 * 1000 / baud + 5));
    const std::string& path = recording.stop();
    std::string decoder = "uart:tx=gpio14:rx=gpio15:baudrate=" + std::to_string(baud);
    auto hex_of = [](const std::string& s) {
      std::string text;
      for (size_t i = 0; i < s.size(); ++i)
        text += (i ? " | " : "") + hex2(static_cast<uint8_t>(s[i]));
      return text;
    };
    EXPECT_EQ(joined(decode(path, decoder, "uart=tx-data")), hex_of(sent));
    EXPECT_EQ(joined(decode(path, decoder, "uart=rx-data")), hex_of(answered));
    Serial.end();
  }
}

// ---- timing: the models' own -----------------------------------------------------

TEST_F(Waveforms, I2cBytesEndWhereTheModelMovesThem) {
  constexpr uint32_t DIVIDER = 2500;  // 10 us a bit
  constexpr uint64_t BIT_NS = DIVIDER * 4;
  hwsim::i2c_set_divider(DIVIDER);
  hwsim::i2c_memory_load(0x00, {1, 2, 3});
  Recording recording("i2c-timing");
  Wire.begin();
  Wire.beginTransmission(0x50);
  char cmd[] = {0x00};
  char got[3];
  Wire.read_rs(cmd, got, 3);
  Wire.endTransmission();
  Wave wave = read_vcd(recording.stop());
  std::vector<uint64_t> falls = wave.edges("gpio3", 0), rises = wave.edges("gpio3", 1);
  // Each byte ends with SCL falling after its acknowledge, at the time the
  // model moved it.
  int bytes = 0;
  for (const auto& e : hwsim::i2c_bus_log()) {
    if (e.kind != hwsim::I2cEvent::Address && e.kind != hwsim::I2cEvent::Write &&
        e.kind != hwsim::I2cEvent::Read)
      continue;
    ++bytes;
    EXPECT_NE(std::find(falls.begin(), falls.end(), e.t_ns), falls.end()) << e.t_ns;
  }
  EXPECT_EQ(bytes, 6);  // two addresses, the command, three bytes read
  // The clock's period is the divider's (the first rise is the pin's
  // hand-over to the controller).
  ASSERT_GE(rises.size(), 3u);
  EXPECT_EQ(rises[2] - rises[1], BIT_NS);
}

TEST_F(Waveforms, SpiClockRunsAtTheDividersRate) {
  constexpr uint16_t DIVIDER = 128;  // 512 ns a clock
  Recording recording("spi-timing");
  SPI.begin();
  SPI.setClockDivider(DIVIDER);
  SPI.transfer(0x55);
  SPI.end();
  Wave wave = read_vcd(recording.stop());
  std::vector<uint64_t> rises = wave.edges("gpio11", 1);
  ASSERT_EQ(rises.size(), 8u);
  for (size_t i = 1; i < rises.size(); ++i) EXPECT_EQ(rises[i] - rises[i - 1], DIVIDER * 4u);
  // The chip select is active (low) over all eight clocks, and not before or
  // after them.
  for (uint64_t t : rises) EXPECT_EQ(wave.level_at("gpio8", t), 0) << t;
  // GPIO 8 idles at its pull-up as an input too, so the hand-over to the
  // controller at SPI.begin() and back at SPI.end() leaves it high.
  std::vector<uint64_t> ce_low = wave.edges("gpio8", 0), ce_high = wave.edges("gpio8", 1);
  ASSERT_EQ(ce_low.size(), 1u);   // active
  ASSERT_EQ(ce_high.size(), 1u);  // inactive
  EXPECT_EQ(wave.level_at("gpio8", 0), 1);
  EXPECT_LT(ce_low[0], rises.front());
  EXPECT_GT(ce_high[0], rises.back());
  EXPECT_EQ(hwsim::spi_received().size(), 1u);
}

// A block of bytes queued together: eight clocks a byte and one idle clock
// before the next (Linux's spi-bcm2835: "9 cycles/byte"), and sigrok still
// decodes every byte.
TEST_F(Waveforms, SpiBlockShowsNineClocksAByte) {
  constexpr uint16_t DIVIDER = 128;  // 512 ns a clock
  constexpr uint64_t CLOCK_NS = DIVIDER * 4u;
  volatile uint32_t* cs = spi0 + hwsim::reg::SPI_CS / 4;
  volatile uint32_t* fifo = spi0 + hwsim::reg::SPI_FIFO / 4;
  Recording recording("spi-nine-clocks");
  SPI.begin();
  SPI.setClockDivider(DIVIDER);
  for (uint8_t b : {0xA5, 0x0F, 0x81}) ch_peri_write_nb(fifo, b);
  ch_peri_write_nb(cs, hwsim::reg::SPI_CS_TA);
  while (!(ch_peri_read_nb(cs) & hwsim::reg::SPI_CS_DONE)) {
  }
  ch_peri_write_nb(cs, 0);
  SPI.end();
  const std::string& path = recording.stop();
  Wave wave = read_vcd(path);
  std::vector<uint64_t> rises = wave.edges("gpio11", 1);
  ASSERT_EQ(rises.size(), 24u);
  for (size_t i = 1; i < rises.size(); ++i) {
    SCOPED_TRACE(i);
    // From the last clock of a byte to the first of the next: its own
    // period and the idle one.
    EXPECT_EQ(rises[i] - rises[i - 1], i % 8 == 0 ? 2 * CLOCK_NS : CLOCK_NS);
  }
  NEED_SIGROK();
  EXPECT_EQ(joined(decode(path, "spi:clk=gpio11:mosi=gpio10:miso=gpio9:cs=gpio8", "spi=mosi-data")),
            "A5 | 0F | 81");
}

TEST_F(Waveforms, PinsThatChangeAreTheWiresAndTimesAreTheBoardsClock) {
  uint64_t before = hwsim::now_ns();
  Recording recording("pins");
  pinMode(17, OUTPUT);
  digitalWrite(17, HIGH);
  pinMode(4, OUTPUT);
  digitalWrite(4, HIGH);
  digitalWrite(4, LOW);
  digitalWrite(17, LOW);
  uint64_t after = hwsim::now_ns();
  Wave wave = read_vcd(recording.stop());
  std::vector<std::string> wires;
  for (const auto& [name, changes] : wave.changes) wires.push_back(name);
  EXPECT_EQ(wires, (std::vector<std::string>{"gpio17", "gpio4"}));
  EXPECT_EQ(wave.initial["gpio4"], 0);
  ASSERT_EQ(wave.changes["gpio4"].size(), 2u);
  ASSERT_EQ(wave.changes["gpio17"].size(), 2u);
  EXPECT_LE(before, wave.start_ns);
  EXPECT_LT(wave.changes["gpio17"][0].first, wave.changes["gpio4"][0].first);
  EXPECT_LT(wave.changes["gpio4"][1].first, wave.changes["gpio17"][1].first);
  EXPECT_GE(after, wave.changes["gpio17"][1].first);
  // digitalWrite pauses a microsecond after each write.
  EXPECT_GE(wave.changes["gpio4"][1].first - wave.changes["gpio4"][0].first, 1000u);
}

// ---- the writer alone ----------------------------------------------------------

TEST(VcdWriter, KeepsTimeOrderAndAWholeHeaderOfFixedSize) {
  hwsim::VcdWriter writer(1000, "today");
  writer.add_wire(4, "gpio4", 0);
  writer.add_wire(17, "gpio17", 1);
  writer.add_wire(22, "gpio22", 0);
  std::string first = writer.header();
  EXPECT_EQ(first.size(), hwsim::VcdWriter::HEADER_SIZE);
  EXPECT_EQ(first.find("$var"), std::string::npos);  // nothing has changed yet
  std::string body;
  writer.change(1500, 4, 1);
  writer.change(1200, 17, 0);  // late, but not yet committed: goes first
  writer.change(1500, 4, 1);   // no change: not written
  writer.change(1800, 22, 0);  // the level it had: not written, not declared
  writer.commit(1600, body);
  EXPECT_EQ(body, "#1200\n02\n#1500\n1%\n");
  writer.change(1100, 4, 0);  // before the committed time: counts as 1600
  writer.commit(writer.last_queued(), body);
  EXPECT_EQ(body, "#1200\n02\n#1500\n1%\n#1600\n0%\n");
  writer.end(1500, body);  // a last stamp after the last change, whatever asked
  EXPECT_EQ(body, "#1200\n02\n#1500\n1%\n#1600\n0%\n#1601\n");
  ASSERT_TRUE(writer.header_changed());
  std::string header = writer.header();
  EXPECT_EQ(header.size(), hwsim::VcdWriter::HEADER_SIZE);
  EXPECT_NE(header.find("$var wire 1 % gpio4 $end\n$var wire 1 2 gpio17 $end\n"), std::string::npos)
      << header;
  EXPECT_EQ(header.find("gpio22"), std::string::npos);
  EXPECT_NE(header.find("#1000\n$dumpvars\n0%\n12\n$end\n"), std::string::npos) << header;
  EXPECT_FALSE(writer.header_changed());
}

TEST(VcdWriter, DrawsAChangeAtTheFirstInstantAfterTheInitialValues) {
  // On virtual time a program can change a pin at the very time the
  // recording began; written at that time it would replace the initial
  // value, and the edge would be lost.
  hwsim::VcdWriter writer(1000, "today");
  writer.add_wire(4, "gpio4", 0);
  std::string body;
  writer.change(1000, 4, 1);
  writer.change(1000, 4, 0);
  writer.commit(writer.last_queued(), body);
  EXPECT_EQ(body, "#1001\n1%\n0%\n");
  EXPECT_NE(writer.header().find("#1000\n$dumpvars\n0%\n$end\n"), std::string::npos);
}

// ---- the files at the end of the process ------------------------------------------

TEST(RecordingFiles, ThatCannotBeMadeEndTheProgramNamingTheVariable) {
  for (const char* variable : {"HWSIM_TRACE", "HWSIM_VCD"}) {
    SCOPED_TRACE(variable);
    testsupport::ChildOptions options;
    options.env = {{variable, "/nonexistent-folder/file"}};
    auto r = testsupport::run_child(testsupport::bin_path("adc_probe"), {"adc_probe"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              std::string("hwsim: ") + variable +
                  " names /nonexistent-folder/file, a file that cannot be made: No such file "
                  "or directory\n");
  }
}

TEST(RecordingFiles, AreCompleteAndTheRootFolderGoneWhenSigtermOrSigintEndsTheProgram) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    std::string trace = temp_vcd("signal-trace"), vcd = temp_vcd("signal-wave");
    struct Removed {
      const std::string& a;
      const std::string& b;
      ~Removed() {
        std::remove(a.c_str());
        std::remove(b.c_str());
      }
    } removed{trace, vcd};
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    testsupport::ReadyProgram probe(testsupport::bin_path("record_probe"), {"record_probe"},
                                    {{"HWSIM_TRACE", trace}, {"HWSIM_VCD", vcd}});
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      probe.exec();
      _exit(127);
    }
    close(out[1]);
    std::string said;
    char buf[256];
    ssize_t n;
    while (said.find("ready\n") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0)
      said.append(buf, static_cast<size_t>(n));
    close(out[0]);
    ASSERT_NE(said.find("ready\n"), std::string::npos) << said;
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    size_t root_at = said.find("root ");
    ASSERT_NE(root_at, std::string::npos) << said;
    std::string root = said.substr(root_at + 5, said.find('\n', root_at) - root_at - 5);
    struct stat st {};
    EXPECT_NE(stat(root.c_str(), &st), 0) << root << " is still there";

    std::string text = read_file(trace);
    // Six pin changes of GPIO 17, each after the write that caused it, and the
    // I2C transfer's accesses.
    size_t at = 0;
    int changes = 0;
    while ((at = text.find(" PIN 17 ", at)) != std::string::npos) {
      ++changes;
      ++at;
    }
    EXPECT_EQ(changes, 6) << text.substr(0, 2000);
    EXPECT_NE(text.find(" BSC1 0x10 R 0x"), std::string::npos);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');

    Wave wave = read_vcd(vcd);
    EXPECT_EQ(wave.changes["gpio17"].size(), 6u);
    EXPECT_FALSE(wave.edges("gpio3", 0).empty());  // the I2C clock ran
    if (have_sigrok()) {
      std::vector<std::string> said_on_bus = decode(vcd, I2C_DECODER, I2C_WORDS);
      ASSERT_FALSE(said_on_bus.empty());
      EXPECT_EQ(said_on_bus.back(), "Stop");
    }
  }
}

}  // namespace
