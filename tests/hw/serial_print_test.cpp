// Numeric printing on the serial port, seen from both ends: every write call
// the port makes (this program stands in for the system's write), and the
// bytes that reach the far end of the line.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "hw/serial_text.h"
#include "sim/sim.h"

namespace {

// The write calls made on the serial port's descriptor.
std::mutex writesLock;
// Holds one entry per write call, not one joined text, so a test can tell a single write from the
// same bytes sent in pieces. Touch it only while holding writesLock.
std::vector<std::string> portWrites;

// Hands over the recorded writes and leaves the list empty, by swapping under the lock. The tests
// also call it just to discard what is there, such as the write of their own marker.
std::vector<std::string> takePortWrites() {
  std::lock_guard<std::mutex> hold(writesLock);
  std::vector<std::string> taken;
  taken.swap(portWrites);
  return taken;
}

}  // namespace

// Every write of the process comes here: the system call itself, and a note
// of those on the serial port.
extern "C" ssize_t write(int fd, const void* bytes, size_t length) {
  // The system call is made directly because this function has taken the place of write: calling
  // write here would call itself without end.
  ssize_t written = syscall(SYS_write, fd, bytes, length);
  // The first test keeps a negative descriptor from ever counting as the port's, even if portFd is
  // negative itself.
  if (fd >= 0 && fd == Serial.portFd) {
    std::lock_guard<std::mutex> hold(writesLock);
    // The note keeps the bytes the caller asked to write, whatever the system call returned.
    // Passing the length keeps zero bytes too, which print(0, BYTE) depends on.
    portWrites.emplace_back(static_cast<const char*>(bytes), length);
  }
  return written;
}

namespace {

// Digit texts handed out and not yet released, and whether to refuse them.
std::set<void*> textsOut;
bool refuseTexts = false;
// Each size asked for, in order, including requests that are then refused.
std::vector<size_t> sizesAsked;

// Stands in for the port's allocator. The size is noted before the refusal is decided, and a
// refusal looks to the caller like malloc running out of memory.
void* countedAllocate(size_t size) {
  sizesAsked.push_back(size);
  if (refuseTexts) return nullptr;
  void* text = malloc(size);
  textsOut.insert(text);
  return text;
}

// The address leaves the set before the memory is freed, so textsOut holds just what is still
// owed.
void countedRelease(void* text) {
  textsOut.erase(text);
  free(text);
}

class SerialPrint : public ::testing::Test {
 protected:
  // Runs once for the whole suite: the tests share one open port, so each check has to leave the
  // line empty for the next one.
  static void SetUpTestSuite() {
    hwsim::uart_attach_test_end();
    Serial.begin(115200);
  }

  void SetUp() override {
    // Drops writes left from opening the port or from an earlier test, which would otherwise be
    // counted against the first check.
    takePortWrites();
    hwsim::uart_clear_received();
    // The allocator in place is kept before the counting one replaces it, and TearDown puts it
    // back.
    saved = serialtext::memory;
    serialtext::memory = {countedAllocate, countedRelease};
    refuseTexts = false;
    textsOut.clear();
    sizesAsked.clear();
  }

  void TearDown() override { serialtext::memory = saved; }

  // Runs one printing call: it must make exactly one write of exactly the
  // expected bytes, which then reach the far end, and keep no text.
  void expectOneWrite(const std::function<void()>& printing, const std::string& expected,
                      const std::string& label) {
    printing();
    std::vector<std::string> writes = takePortWrites();
    // Guards writes[0] below. A failed assertion leaves only this helper, so the caller's loop
    // still goes on to its remaining cases.
    ASSERT_EQ(writes.size(), 1u) << label;
    EXPECT_EQ(writes[0], expected) << label;
    // A marker behind the printed bytes shows that nothing else came before it.
    Serial.print("|");
    takePortWrites();
    EXPECT_TRUE(hwsim::uart_wait_for(expected + "|", 5000)) << label;
    // The wait shows that the expected text arrived; the comparison of everything received shows
    // that no stray byte came with it.
    EXPECT_EQ(hwsim::uart_received(), expected + "|") << label;
    hwsim::uart_clear_received();
    EXPECT_TRUE(textsOut.empty()) << label << ": a digit text was not released";
  }

  // Silence can't be waited for, so the marker is sent after the call: if it is all the far end
  // has received, the call sent nothing.
  void expectNoWrite(const std::function<void()>& printing, const std::string& label) {
    printing();
    EXPECT_TRUE(takePortWrites().empty()) << label;
    Serial.print("|");
    takePortWrites();
    EXPECT_TRUE(hwsim::uart_wait_for("|", 5000)) << label;
    EXPECT_EQ(hwsim::uart_received(), "|") << label;
    hwsim::uart_clear_received();
    EXPECT_TRUE(textsOut.empty()) << label << ": a digit text was not released";
  }

  serialtext::Memory saved{};
};

struct PrintCase {
  const char* label;
  std::function<void()> printing;
  // A std::string rather than a C string, since an expected output may itself be a zero byte.
  std::string expected;
};

// The bits of -1 in a 32-bit int.
const std::string ONES_32(32, '1');
const std::string MIN_INT_BITS = "1" + std::string(31, '0');

TEST_F(SerialPrint, IntegersGoOutInOneWrite) {
  // Negative numbers print as their 32-bit pattern except in DEC. In octal, -1 gives ten groups of
  // three bits, each 7, and two bits left over at the top, 3: 37777777777. BYTE sends the low
  // eight bits alone, so 0x141 becomes 0x41, "A".
  const PrintCase cases[] = {
      {"print(5, BIN)", [] { Serial.print(5, BIN); }, "101"},
      {"print(0, BIN)", [] { Serial.print(0, BIN); }, "0"},
      {"print(255, BIN)", [] { Serial.print(255, BIN); }, "11111111"},
      {"print(255, HEX)", [] { Serial.print(255, HEX); }, "ff"},
      {"print(0, HEX)", [] { Serial.print(0, HEX); }, "0"},
      {"print(8, OCT)", [] { Serial.print(8, OCT); }, "10"},
      {"print(255, OCT)", [] { Serial.print(255, OCT); }, "377"},
      {"print(200, DEC)", [] { Serial.print(200, DEC); }, "200"},
      {"print(0, DEC)", [] { Serial.print(0, DEC); }, "0"},
      {"print(65, BYTE)", [] { Serial.print(65, BYTE); }, "A"},
      {"print(0, BYTE)", [] { Serial.print(0, BYTE); }, std::string(1, '\0')},
      {"print(200, BYTE)", [] { Serial.print(200, BYTE); }, "\xc8"},
      {"println(-1, HEX)", [] { Serial.println(-1, HEX); }, "ffffffff\r\n"},
      {"println(-1, OCT)", [] { Serial.println(-1, OCT); }, "37777777777\r\n"},
      {"println(-1, BIN)", [] { Serial.println(-1, BIN); }, ONES_32 + "\r\n"},
      {"println(0, BIN)", [] { Serial.println(0, BIN); }, "0\r\n"},
      {"println(0, HEX)", [] { Serial.println(0, HEX); }, "0\r\n"},
      {"println(-42, DEC)", [] { Serial.println(-42, DEC); }, "-42\r\n"},
      {"println(INT_MIN, DEC)", [] { Serial.println(INT_MIN, DEC); }, "-2147483648\r\n"},
      {"println(INT_MIN, BIN)", [] { Serial.println(INT_MIN, BIN); }, MIN_INT_BITS + "\r\n"},
      {"println(INT_MAX, HEX)", [] { Serial.println(INT_MAX, HEX); }, "7fffffff\r\n"},
      {"println(65, BYTE)", [] { Serial.println(65, BYTE); }, "A\r\n"},
      {"println(0x141, BYTE)", [] { Serial.println(0x141, BYTE); }, "A\r\n"},
      {"println(-1, BYTE)", [] { Serial.println(-1, BYTE); }, "\xff\r\n"},
  };
  for (const PrintCase& c : cases) expectOneWrite(c.printing, c.expected, c.label);
}

TEST_F(SerialPrint, FormsOutsideTheTableWriteNothing) {
  // 5 to 7 are the values outside the table that the enum can still hold.
  expectNoWrite([] { Serial.print(65, static_cast<Representation>(7)); }, "print(65, 7)");
  expectNoWrite([] { Serial.print(65, static_cast<Representation>(5)); }, "print(65, 5)");
  // For println the line end is held back as well, not just the number.
  expectNoWrite([] { Serial.println(65, static_cast<Representation>(7)); }, "println(65, 7)");
  expectNoWrite([] { Serial.println(-1, static_cast<Representation>(6)); }, "println(-1, 6)");
}

TEST_F(SerialPrint, FloatsGoOutWithTheirDecimalsInOneWrite) {
  // Exact ties go to the even digit: 2.5 gives 2, -1.5 gives -2 and 0.125 gives 0.12. A negative
  // count of decimals acts as 0, and a value rounded to zero keeps its sign. The last two cases
  // need 39 digits and 300 decimals, so a short fixed buffer would not do.
  const PrintCase cases[] = {
      {"print(3.14159f, 4)", [] { Serial.print(3.14159f, 4); }, "3.1416"},
      {"print(-0.04f, 3)", [] { Serial.print(-0.04f, 3); }, "-0.040"},
      {"print(-0.04f, 1)", [] { Serial.print(-0.04f, 1); }, "-0.0"},
      {"print(2.5f, 0)", [] { Serial.print(2.5f, 0); }, "2"},
      {"print(7.25f, -2)", [] { Serial.print(7.25f, -2); }, "7"},
      {"println(3.14159f, 3)", [] { Serial.println(3.14159f, 3); }, "3.142\r\n"},
      {"println(2.0f, 0)", [] { Serial.println(2.0f, 0); }, "2\r\n"},
      {"println(1.5f, 2)", [] { Serial.println(1.5f, 2); }, "1.50\r\n"},
      {"println(0.125f, 2)", [] { Serial.println(0.125f, 2); }, "0.12\r\n"},
      {"println(-1.5f, -1)", [] { Serial.println(-1.5f, -1); }, "-2\r\n"},
      {"println(1e-10f, 3)", [] { Serial.println(1e-10f, 3); }, "0.000\r\n"},
      // The float is widened to double before it is formatted.
      {"println(0.1f, 20)", [] { Serial.println(0.1f, 20); }, "0.10000000149011611938\r\n"},
      {"println(FLT_MAX, 0)", [] { Serial.println(3.40282347e38f, 0); },
       "340282346638528859811704183484516925440\r\n"},
      {"println(1.0f, 300)", [] { Serial.println(1.0f, 300); },
       "1." + std::string(300, '0') + "\r\n"},
  };
  for (const PrintCase& c : cases) expectOneWrite(c.printing, c.expected, c.label);
}

TEST_F(SerialPrint, WithoutMemoryNothingIsWritten) {
  // Stays set to the end of the test, so the BYTE calls at the bottom run under refusal too.
  refuseTexts = true;
  expectNoWrite([] { Serial.print(5, BIN); }, "print(5, BIN)");
  expectNoWrite([] { Serial.print(8, OCT); }, "print(8, OCT)");
  expectNoWrite([] { Serial.print(200, DEC); }, "print(200, DEC)");
  expectNoWrite([] { Serial.print(255, HEX); }, "print(255, HEX)");
  expectNoWrite([] { Serial.println(-1, BIN); }, "println(-1, BIN)");
  expectNoWrite([] { Serial.println(-1, OCT); }, "println(-1, OCT)");
  expectNoWrite([] { Serial.println(-42, DEC); }, "println(-42, DEC)");
  expectNoWrite([] { Serial.println(-1, HEX); }, "println(-1, HEX)");
  expectNoWrite([] { Serial.print(1.5f, 2); }, "print(1.5f, 2)");
  expectNoWrite([] { Serial.println(1.5f, 2); }, "println(1.5f, 2)");
  // Called directly, the conversions report the refusal to their caller as a null pointer.
  EXPECT_EQ(Serial.int2bin(5), nullptr);
  EXPECT_EQ(Serial.int2hex(5), nullptr);
  EXPECT_EQ(Serial.int2oct(5), nullptr);
  // A raw byte needs no text.
  expectOneWrite([] { Serial.print(65, BYTE); }, "A", "print(65, BYTE)");
  expectOneWrite([] { Serial.println(65, BYTE); }, "A\r\n", "println(65, BYTE)");
}

struct ConversionCase {
  const char* label;
  // A pointer to member, so that one loop can run all three conversions on Serial.
  char* (SerialPi::*conversion)(int);
  int number;
  std::string expected;
};

TEST_F(SerialPrint, ConversionsGiveFreshTextsOfExactSize) {
  const ConversionCase cases[] = {
      {"int2bin(1)", &SerialPi::int2bin, 1, "1"},
      {"int2bin(0)", &SerialPi::int2bin, 0, "0"},
      {"int2bin(5)", &SerialPi::int2bin, 5, "101"},
      {"int2bin(-1)", &SerialPi::int2bin, -1, ONES_32},
      {"int2bin(INT_MIN)", &SerialPi::int2bin, INT_MIN, MIN_INT_BITS},
      {"int2hex(0)", &SerialPi::int2hex, 0, "0"},
      {"int2hex(0xBEEF)", &SerialPi::int2hex, 0xBEEF, "beef"},
      {"int2hex(INT_MIN)", &SerialPi::int2hex, INT_MIN, "80000000"},
      {"int2oct(0)", &SerialPi::int2oct, 0, "0"},
      {"int2oct(8)", &SerialPi::int2oct, 8, "10"},
      {"int2oct(INT_MIN)", &SerialPi::int2oct, INT_MIN, "20000000000"},
  };
  for (const ConversionCase& c : cases) {
    // The sizes are compared as a whole list below, so requests from the previous case must be
    // gone.
    sizesAsked.clear();
    char* first = (Serial.*c.conversion)(c.number);
    // Made while the first text is still held: a shared static buffer would give the same address
    // twice.
    char* second = (Serial.*c.conversion)(c.number);
    ASSERT_NE(first, nullptr) << c.label;
    ASSERT_NE(second, nullptr) << c.label;
    EXPECT_EQ(std::string(first), c.expected) << c.label;
    EXPECT_EQ(std::string(second), c.expected) << c.label;
    EXPECT_NE(first, second) << c.label << ": two calls share one text";
    // One request per call, for the digits and the terminating zero: 5 gives "101", so the list is
    // 4, 4.
    EXPECT_EQ(sizesAsked, (std::vector<size_t>{c.expected.size() + 1, c.expected.size() + 1}))
        << c.label;
    // The caller owns the texts and frees them as malloc's.
    textsOut.clear();
    free(first);
    free(second);
  }
}

}  // namespace
