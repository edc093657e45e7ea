// Timed reads and number parsing on the serial port, with the test at the
// far end of the line: input that is waiting before a read, input that
// arrives during it, then silence.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "hw/hw.h"
#include "sim/sim.h"

namespace {

// A limit long enough for bytes sent from another thread to arrive while a
// read polls, even on a busy machine: half a second of CPU time.
constexpr long DURING_LIMIT_US = 500000;
// Bytes sent during a read start this long after it and come this far apart.
constexpr int LATE_START_MS = 30;
constexpr unsigned LATE_PACE_US = 1000;
constexpr int ARRIVAL_WAIT_MS = 5000;
constexpr char UNTOUCHED = '#';

int64_t cpuMicros() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Waits until the port reports at least count bytes of input.
bool waitAvailable(int count) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(ARRIVAL_WAIT_MS);
  while (Serial.available() < count) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    usleep(1000);
  }
  return true;
}

// Sends bytes that are all waiting in the input when it returns.
void sendBefore(const std::string& bytes) {
  int waiting = Serial.available();
  hwsim::uart_send(bytes);
  ASSERT_TRUE(waitAvailable(waiting + static_cast<int>(bytes.size())));
}

// Sends bytes from a thread of its own, a little after it is made, one every
// LATE_PACE_US; the bytes are all sent once it is gone.
class LateSender {
 public:
  explicit LateSender(std::string bytes)
      : sender([bytes] {
          if (bytes.empty()) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(LATE_START_MS));
          hwsim::uart_send(bytes, LATE_PACE_US);
        }) {}
  ~LateSender() { sender.join(); }

 private:
  std::thread sender;
};

// What is left in the input, expected bytes long if all is well: waits for
// that much, then a little longer for anything more, and takes it all.
std::string remainingInput(size_t expected) {
  waitAvailable(static_cast<int>(expected));
  usleep(20000);
  std::string rest;
  while (Serial.available() > 0) rest += static_cast<char>(Serial.read());
  return rest;
}

class SerialRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hwsim::uart_attach_test_end();
    Serial.begin(115200);
  }
  void SetUp() override {
    Serial.setTimeout(DEFAULT_LIMIT_US);
    remainingInput(0);
  }
  void TearDown() override { Serial.setTimeout(DEFAULT_LIMIT_US); }

  static constexpr long DEFAULT_LIMIT_US = 1000;
};

// ---- the clock -----------------------------------------------------------

TEST_F(SerialRead, TimeDiffBorrowsFromTheSeconds) {
  struct Case {
    timespec from, to, difference;
  };
  const Case cases[] = {
      {{5, 200}, {7, 500}, {2, 300}},
      {{5, 900000000}, {7, 100000000}, {1, 200000000}},
      {{5, 1}, {6, 0}, {0, 999999999}},
      {{3, 400}, {3, 400}, {0, 0}},
  };
  for (const Case& c : cases) {
    timespec d = Serial.timeDiff(c.from, c.to);
    EXPECT_EQ(d.tv_sec, c.difference.tv_sec) << c.from.tv_sec << "." << c.from.tv_nsec;
    EXPECT_EQ(d.tv_nsec, c.difference.tv_nsec) << c.from.tv_sec << "." << c.from.tv_nsec;
  }
}

TEST_F(SerialRead, DefaultLimitIsOneMillisecondOfCpuTime) {
  SerialPi fresh;
  EXPECT_EQ(fresh.readTimeout, DEFAULT_LIMIT_US);

  char dest[4];
  int64_t start = cpuMicros();
  EXPECT_EQ(Serial.readBytes(dest, 4), 0);
  int64_t spent = cpuMicros() - start;
  EXPECT_GE(spent, DEFAULT_LIMIT_US);
  EXPECT_LT(spent, 200000);

  start = cpuMicros();
  EXPECT_EQ(Serial.find("OK"), 0);
  spent = cpuMicros() - start;
  EXPECT_GE(spent, DEFAULT_LIMIT_US);
  EXPECT_LT(spent, 200000);
}

TEST_F(SerialRead, LimitCountsWholeSeconds) {
  constexpr long LIMIT_US = 2500000;
  Serial.setTimeout(LIMIT_US);
  EXPECT_EQ(Serial.readTimeout, LIMIT_US);
  char dest[4];
  int64_t start = cpuMicros();
  EXPECT_EQ(Serial.readBytesUntil('\n', dest, 4), 0);
  int64_t spent = cpuMicros() - start;
  EXPECT_GE(spent, LIMIT_US);
  EXPECT_LT(spent, LIMIT_US + 1000000);
}

TEST_F(SerialRead, EveryPassTakesOneByteAndChecksTheClock) {
  // With a limit below zero every read ends after its first pass.
  Serial.setTimeout(-1);
  sendBefore("ABCDEFGH");
  char dest[8];
  EXPECT_EQ(Serial.readBytes(dest, 5), 1);
  EXPECT_EQ(dest[0], 'A');
  EXPECT_EQ(Serial.readBytesUntil('\n', dest, 5), 1);
  EXPECT_EQ(dest[0], 'B');
  EXPECT_EQ(Serial.find("XYZ"), 0);
  EXPECT_EQ(remainingInput(5), "DEFGH");
}

// ---- readBytes and readBytesUntil ------------------------------------------

struct BlockCase {
  const char* label;
  bool until;  // readBytesUntil with stop, else readBytes
  char stop;
  std::string before, during;
  bool peekFirst;  // peek() looks at the first waiting byte before the read
  int wanted;
  std::string stored;
  std::string left;
};

TEST_F(SerialRead, BlocksStopAtTheirCountTheStopByteOrTheLimit) {
  const BlockCase cases[] = {
      {"8 waiting, 5 wanted", false, 0, "ABCDEFGH", "", false, 5, "ABCDE", "FGH"},
      {"3 arriving, then silence", false, 0, "", "ABC", false, 5, "ABC", ""},
      {"2 waiting, 2 arriving", false, 0, "AB", "CD", false, 8, "ABCD", ""},
      {"8 arriving, 5 wanted", false, 0, "", "ABCDEFGH", false, 5, "ABCDE", "FGH"},
      {"the peeked byte first", false, 0, "XYZ", "", true, 2, "XY", "Z"},
      {"OK CR LF x", true, '\n', "OK\r\nx", "", false, 10, "OK\r\n", "x"},
      {"OK CR LF x, 2 wanted", true, '\n', "OK\r\nx", "", false, 2, "OK", "\r\nx"},
      {"OK CR LF x arriving", true, '\n', "", "OK\r\nx", false, 10, "OK\r\n", "x"},
      {"no stop byte, then silence", true, '\n', "O", "K", false, 10, "OK", ""},
      {"stop byte first", true, '\n', "\nab", "", false, 10, "\n", "ab"},
      {"stop byte 0xFF", true, '\xff', "a\xff" "b", "", false, 10, "a\xff", "b"},
      {"stop byte 0", true, '\0', std::string("a\0b", 3), "", false, 10, std::string("a\0", 2), "b"},
      {"the peeked byte is the stop", true, ';', ";x", "", true, 10, ";", "x"},
  };
  for (const BlockCase& c : cases) {
    Serial.setTimeout(DURING_LIMIT_US);
    sendBefore(c.before);
    if (c.peekFirst) Serial.peek();
    char dest[16];
    memset(dest, UNTOUCHED, sizeof dest);
    int count;
    {
      LateSender late(c.during);
      count = c.until ? Serial.readBytesUntil(c.stop, dest, c.wanted)
                      : Serial.readBytes(dest, c.wanted);
    }
    ASSERT_EQ(count, static_cast<int>(c.stored.size())) << c.label;
    EXPECT_EQ(std::string(dest, static_cast<size_t>(count)), c.stored) << c.label;
    for (size_t i = c.stored.size(); i < sizeof dest; ++i) {
      EXPECT_EQ(dest[i], UNTOUCHED) << c.label << ": position " << i;
    }
    EXPECT_EQ(remainingInput(c.left.size()), c.left) << c.label;
  }
}

TEST_F(SerialRead, NothingWantedReadsNothing) {
  sendBefore("xyz");
  char dest[4];
  memset(dest, UNTOUCHED, sizeof dest);
  EXPECT_EQ(Serial.readBytes(dest, 0), 0);
  EXPECT_EQ(Serial.readBytes(dest, -3), 0);
  EXPECT_EQ(Serial.readBytesUntil('z', dest, 0), 0);
  EXPECT_EQ(Serial.readBytesUntil('z', dest, -1), 0);
  EXPECT_EQ(Serial.readBytesUntil('z', dest, INT_MIN), 0);
  EXPECT_EQ(std::string(dest, sizeof dest), std::string(sizeof dest, UNTOUCHED));
  EXPECT_EQ(remainingInput(3), "xyz");
}

// ---- find and findUntil --------------------------------------------------

struct FindCase {
  const char* label;
  const char* pattern;
  const char* stopText;
  std::string before, during;
  int result;
  std::string left;
};

TEST_F(SerialRead, FindUntilStopsAtThePatternOrTheTerminator) {
  const FindCase cases[] = {
      {"pattern", "OK", "ERROR", "xOKyz", "", 1, "yz"},
      {"terminator first", "OK", "ERROR", "ERROR OK", "", 0, " OK"},
      {"pattern arriving", "OK", "ERROR", "", "xxOK+", 1, "+"},
      {"terminator arriving", "OK", "ERROR", "xERROR+", "", 0, "+"},
      {"neither, then silence", "OK", "ERROR", "ERR", "O", 0, ""},
      {"no terminator", "OK", nullptr, "ERROR OK!", "", 1, "!"},
      {"empty terminator", "OK", "", "ERROR OK!", "", 1, "!"},
      // The matching restarts instead of backtracking.
      {"aab missed in aaab", "aab", nullptr, "aaab", "", 0, ""},
      {"aab found after a miss", "aab", nullptr, "aaabaab!", "", 1, "!"},
      {"terminator ab missed in aab", "OK", "ab", "aabOK!", "", 1, "!"},
      {"terminator ab", "OK", "ab", "xabOK", "", 0, "OK"},
      {"a mismatch retried on the pattern", "ab", "zz", "aab!", "", 1, "!"},
      {"pattern and terminator at once", "K", "OK", "OK!", "", 1, "!"},
  };
  for (const FindCase& c : cases) {
    Serial.setTimeout(DURING_LIMIT_US);
    sendBefore(c.before);
    int result;
    {
      LateSender late(c.during);
      result = Serial.findUntil(c.pattern, c.stopText);
    }
    EXPECT_EQ(result, c.result) << c.label;
    EXPECT_EQ(remainingInput(c.left.size()), c.left) << c.label;
  }
}

TEST_F(SerialRead, FindStopsAtThePattern) {
  sendBefore("xxOKyy");
  EXPECT_EQ(Serial.find("OK"), 1);
  EXPECT_EQ(Serial.find("aab"), 0);
  EXPECT_EQ(remainingInput(0), "");
}

TEST_F(SerialRead, EmptyPatternIsFoundAtOnce) {
  sendBefore("abc");
  // Even with no time at all, and without reading.
  Serial.setTimeout(-1);
  EXPECT_EQ(Serial.find(""), 1);
  EXPECT_EQ(Serial.findUntil("", "abc"), 1);
  EXPECT_EQ(remainingInput(3), "abc");
}

// ---- the parsers ---------------------------------------------------------

struct IntCase {
  std::string input;
  int value;
  std::string left;
};

TEST_F(SerialRead, ParseIntReadsTheNextInteger) {
  const IntCase cases[] = {
      {"abc-12x", -12, "x"},
      {"--5 ", 0, "-5 "},
      {"-x7 ", 0, "x7 "},
      {"0042 ", 42, " "},
      {"\r\n+CSQ: 11,99\r\n", 11, ",99\r\n"},
      {"12.5 ", 12, ".5 "},
      {"7-3 ", 7, "-3 "},
      {"0 ", 0, " "},
      {"2147483647 ", INT_MAX, " "},
      {"-2147483648 ", INT_MIN, " "},
      // Past the ends of int the value stays at the end.
      {"2147483648 ", INT_MAX, " "},
      {"99999999999999999999 ", INT_MAX, " "},
      {"-2147483649 ", INT_MIN, " "},
      {"-99999999999999999999 ", INT_MIN, " "},
  };
  for (const IntCase& c : cases) {
    sendBefore(c.input);
    EXPECT_EQ(Serial.parseInt(), c.value) << c.input;
    // The byte that ended the number was looked at, and stays in the input.
    EXPECT_EQ(Serial.lastByte, static_cast<unsigned char>(c.left[0])) << c.input;
    EXPECT_EQ(remainingInput(c.left.size()), c.left) << c.input;
  }
}

struct FloatCase {
  std::string input;
  double value;  // the float result, widened
  std::string left;
};

TEST_F(SerialRead, ParseFloatReadsTheNextDecimal) {
  const FloatCase cases[] = {
      // Digits times a float scale: not always the nearest float (3.14f is
      // 3.1400001049041748).
      {"3.14 ", 3.1399998664855957, " "},
      {"1.5 ", 1.5, " "},
      {"0.1 ", 0.10000000149011612, " "},
      {"2.50 ", 2.5, " "},
      {"-.5 ", -0.5, " "},
      {"1.2.3 ", 1.2000000476837158, ".3 "},
      {"5. ", 5.0, " "},
      {".5 ", 5.0, " "},
      {"x-3.25y", -3.25, "y"},
      {"--5 ", 0.0, "-5 "},
      {"42\r\n", 42.0, "\r\n"},
      // Past the ends of int: the integer part saturates, and fraction digits
      // that do not fit are dropped.
      {"99999999999 ", 2147483648.0, " "},
      {"2147483647.9 ", 2147483648.0, " "},
      {"-2147483648.5 ", -2147483648.0, " "},
  };
  for (const FloatCase& c : cases) {
    sendBefore(c.input);
    EXPECT_EQ(static_cast<double>(Serial.parseFloat()), c.value) << c.input;
    EXPECT_EQ(Serial.lastByte, static_cast<unsigned char>(c.left[0])) << c.input;
    EXPECT_EQ(remainingInput(c.left.size()), c.left) << c.input;
  }
}

TEST_F(SerialRead, ParseFloatKeepsTheFractionDigitsThatFit) {
  // 314159265 fits in int, 3141592653 does not: the digits from there on go.
  sendBefore("3.14159265358979 ");
  EXPECT_NEAR(Serial.parseFloat(), 3.14159265, 1e-6);
  EXPECT_EQ(remainingInput(1), " ");
}

TEST_F(SerialRead, ParsersWaitForTheByteAfterTheNumber) {
  // Only the byte after the last digit ends a number, so neither parser can
  // return before it has been sent.
  std::atomic<bool> endSent{false};
  std::thread sender([&endSent] {
    hwsim::uart_send("junk-3", LATE_PACE_US);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hwsim::uart_send("7", LATE_PACE_US);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    endSent = true;
    hwsim::uart_send(";");
  });
  int value = Serial.parseInt();
  EXPECT_TRUE(endSent);
  sender.join();
  EXPECT_EQ(value, -37);
  EXPECT_EQ(remainingInput(1), ";");

  endSent = false;
  std::thread floatSender([&endSent] {
    hwsim::uart_send("12", LATE_PACE_US);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hwsim::uart_send(".5", LATE_PACE_US);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    endSent = true;
    hwsim::uart_send(" ");
  });
  float decimal = Serial.parseFloat();
  EXPECT_TRUE(endSent);
  floatSender.join();
  EXPECT_EQ(decimal, 12.5f);
  EXPECT_EQ(remainingInput(1), " ");
}

}  // namespace
