// The serial port against the far end of the simulated UART, where the test
// speaks for the module: speeds, the exact bytes and writes of each output,
// peek, read, available and flush, and the two fatal paths.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hw/hw.h"
#include "sim/sim.h"
#include "tests/support/child.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the port counts at least n bytes waiting.
bool wait_available(int n, int timeout_ms = 2000) {
  // The clock is looked at only after a failed count, so input that is already there passes even
  // with a timeout of 0. Tests assert the result because Serial.read() waits for a byte, and
  // without one would hold up the test.
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Serial.available() < n) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Gives each test a freshly opened port at 115200. What the far end has received is cleared last,
// after begin, so that a test comparing the whole of uart_received() sees only its own output.
class SerialPort : public ::testing::Test {
 protected:
  void SetUp() override {
    hwsim::uart_attach_test_end();
    Serial.begin(115200);
    hwsim::uart_clear_received();
  }
  void TearDown() override { Serial.end(); }
};

// ---- the baud table ----------------------------------------------------------

struct Speed {
  int baud;
  speed_t code;
};

class SerialSpeed : public SerialPort, public ::testing::WithParamInterface<Speed> {};

TEST_P(SerialSpeed, BeginConfiguresTheLineAtTheTableSpeed) {
  // SetUp has already opened the port at 115200, so it is closed first and the line then takes its
  // settings from a fresh begin.
  Serial.end();
  Serial.begin(GetParam().baud);
  EXPECT_EQ(Serial.portSpeed, GetParam().code);
  // What the device itself holds, seen through a descriptor of our own.
  int fd = open((hwsim::root() + "/dev/ttyAMA0").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios line{};
  ASSERT_EQ(tcgetattr(fd, &line), 0);
  close(fd);
  EXPECT_EQ(cfgetispeed(&line), GetParam().code);
  EXPECT_EQ(cfgetospeed(&line), GetParam().code);
  // Raw 8N1, receiver on, modem status ignored, no output processing.
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ECHOE | ISIG), 0u);
  EXPECT_EQ(line.c_oflag & OPOST, 0u);
}

// The last four rates have no code of their own and must all give B230400. 115201 is one above a
// listed rate, so rounding to the nearest entry would fail here.
const Speed SPEEDS[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {0, B230400},      {-9600, B230400},
    {12345, B230400},  {115201, B230400},
};

// Test names may hold only letters, digits and underscores, so the sign is spelled out: -9600
// becomes Minus9600Baud.
INSTANTIATE_TEST_SUITE_P(Serial, SerialSpeed, ::testing::ValuesIn(SPEEDS), [](const auto& info) {
  int baud = info.param.baud;
  return (baud < 0 ? "Minus" + std::to_string(-baud) : std::to_string(baud)) + "Baud";
});

// ---- output ------------------------------------------------------------------

struct Output {
  const char* name;
  std::function<int()> send;  // its result, or -1 where it returns nothing
  std::string bytes;           // what reaches the module
  int result;
};

// The zero byte in the middle shows that the count decides the length: output that stopped at it
// would send 1 byte instead of 5.
char someBytes[] = {'a', '\0', 'b', '\xff', 'c'};

// The lambdas run only when a test calls send, by which time SetUp has opened the port. No entry's
// bytes may contain '#', which ReachesTheModuleByteExact uses as its end marker.
const Output OUTPUTS[] = {
    {"PrintlnText", [] { Serial.println("AT"); return -1; }, "AT\r\n", -1},
    {"PrintlnEmpty", [] { Serial.println(""); return -1; }, "\r\n", -1},
    {"PrintlnChar", [] { Serial.println('A'); return -1; }, "A\r\n", -1},
    {"PrintText", [] { Serial.print("AT+CSQ"); return -1; }, "AT+CSQ", -1},
    {"PrintEmpty", [] { Serial.print(""); return -1; }, "", -1},
    {"PrintChar", [] { Serial.print('x'); return -1; }, "x", -1},
    {"WriteByte", [] { return Serial.write(static_cast<unsigned char>(0x1A)); }, "\x1a", 1},
    {"WriteText", [] { return Serial.write("abc"); }, "abc", 3},
    {"WriteBytes", [] { return Serial.write(someBytes, 5); }, std::string(someBytes, 5), 5},
    {"WriteNoBytes", [] { return Serial.write(someBytes, 0); }, "", 0},
};

class SerialOutput : public SerialPort, public ::testing::WithParamInterface<Output> {};

TEST_P(SerialOutput, ReachesTheModuleByteExact) {
  EXPECT_EQ(GetParam().send(), GetParam().result);
  // A marker behind it shows that nothing else came before or between.
  Serial.print("#");
  ASSERT_TRUE(hwsim::uart_wait_for("#", 2000));
  EXPECT_EQ(hwsim::uart_received(), GetParam().bytes + "#");
}

TEST_P(SerialOutput, GoesOutInOneWrite) {
  // A packet socket keeps the bounds of each write.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  // The port's own descriptor goes back right after the send, so that TearDown's end() acts on the
  // port and not on a socket that is closed below.
  int port = Serial.portFd;
  Serial.portFd = pair[0];
  GetParam().send();
  Serial.portFd = port;
  std::vector<std::string> writes;
  char buf[256];
  // With pair[0] still open, recv gives -1 once the queue is empty, which ends the loop. Were it
  // closed first, recv would keep returning 0 for end of file and the loop would never finish.
  for (ssize_t n; (n = recv(pair[1], buf, sizeof buf, MSG_DONTWAIT)) >= 0;) {
    if (n > 0) writes.emplace_back(buf, static_cast<size_t>(n));
  }
  close(pair[0]);
  close(pair[1]);
  if (GetParam().bytes.empty()) {
    EXPECT_TRUE(writes.empty());
  } else {
    // Text and line ending sent separately would arrive as "AT" and "\r\n", two elements where one
    // is expected.
    EXPECT_EQ(writes, std::vector<std::string>{GetParam().bytes});
  }
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialOutput, ::testing::ValuesIn(OUTPUTS),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- input -------------------------------------------------------------------

TEST_F(SerialPort, PeekLeavesTheByteForReadAndAvailable) {
  hwsim::uart_send("xyz");
  ASSERT_TRUE(wait_available(3));
  EXPECT_EQ(Serial.peek(), 'x');
  EXPECT_EQ(Serial.peek(), 'x');
  EXPECT_EQ(Serial.lastByte, 'x');
  EXPECT_EQ(Serial.available(), 3);
  EXPECT_EQ(Serial.read(), 'x');
  EXPECT_EQ(Serial.available(), 2);
  EXPECT_EQ(Serial.read(), 'y');
  // Peeking at the last waiting byte must not make it count twice: after the one read nothing is
  // available.
  EXPECT_EQ(Serial.peek(), 'z');
  EXPECT_EQ(Serial.read(), 'z');
  EXPECT_EQ(Serial.available(), 0);
}

TEST_F(SerialPort, BurstIsReadBackWholeWithOrWithoutPeeks) {
  std::string burst;
  // All 256 values, among them zero, CR, LF and 0xFF, so a line that translated or swallowed
  // control bytes would show up.
  for (int i = 0; i < 256; ++i) burst += static_cast<char>(i);
  for (bool peeking : {false, true}) {
    hwsim::uart_send(burst);
    ASSERT_TRUE(wait_available(256));
    std::string got;
    for (int i = 0; i < 256; ++i) {
      // Every third byte is peeked, from 0 to 255, so both the first and the last byte of the
      // burst are covered.
      if (peeking && i % 3 == 0) {
        // The cast matters where char is signed: the last byte would otherwise be compared as -1,
        // while peek gives 255.
        EXPECT_EQ(Serial.peek(), static_cast<unsigned char>(burst[i]));
      }
      got += static_cast<char>(Serial.read());
    }
    EXPECT_EQ(got, burst) << (peeking ? "with peeks" : "without peeks");
    EXPECT_EQ(Serial.available(), 0);
  }
}

TEST_F(SerialPort, ReadWaitsForAByte) {
  // The watch starts before the sender's pause, however late the read begins.
  auto start = Clock::now();
  std::thread late([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    hwsim::uart_send("Q");
  });
  int byte = Serial.read();
  auto waited = Clock::now() - start;
  late.join();
  EXPECT_EQ(byte, 'Q');
  EXPECT_GE(waited, std::chrono::milliseconds(250));
}

TEST_F(SerialPort, FlushDiscardsWhatWaitsAndKeepsTheLastByte) {
  hwsim::uart_send("p");
  ASSERT_TRUE(wait_available(1));
  EXPECT_EQ(Serial.read(), 'p');
  auto start = Clock::now();
  Serial.flush();  // nothing waiting
  // Unlike read, flush must not wait for a byte when there is none.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(Serial.lastByte, 'p');

  hwsim::uart_send("12345");
  // All five must have arrived before the flush, or late ones would still be there afterwards.
  ASSERT_TRUE(wait_available(5));
  EXPECT_EQ(Serial.peek(), '1');
  Serial.flush();
  EXPECT_EQ(Serial.available(), 0);
  // The bytes thrown away still update lastByte, which ends as the last of them.
  EXPECT_EQ(Serial.lastByte, '5');
  // The peeked byte went with the others.
  hwsim::uart_send("6");
  EXPECT_EQ(Serial.read(), '6');
}

// Before begin and after end the object holds no descriptor, so nothing
// reaches a descriptor that the process has opened for something else.
TEST_F(SerialPort, ClosedPortTouchesNoOtherDescriptor) {
  Serial.end();
  EXPECT_EQ(Serial.portFd, -1);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Stdin becomes the pipe for a while, so that a port object holding descriptor 0 instead of -1
  // would be caught taking its bytes.
  int saved_stdin = dup(0);
  dup2(pipe_fds[0], 0);
  ASSERT_EQ(write(pipe_fds[1], "zz", 2), 2);
  // The closed port's number is likely the pipe's now; stdin is the pipe too.
  SerialPi fresh;
  EXPECT_EQ(fresh.portFd, -1);
  for (SerialPi* s : {&Serial, &fresh}) {
    EXPECT_EQ(s->available(), 0);
    // A closed port answers at once with lastByte. A byte wrongly taken from the pipe could match
    // as well, which is why the pipe's content is counted below.
    EXPECT_EQ(s->read(), s->lastByte);
    s->println("out");
  }
  // Room for one byte more than was written, so that an extra byte in the pipe would show as a
  // count of 3.
  char left[3] = {};
  EXPECT_EQ(read(pipe_fds[0], left, sizeof left), 2) << "the pipe kept its bytes";
  dup2(saved_stdin, 0);
  close(saved_stdin);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  Serial.begin(115200);
}

// The count includes the entries "." and ".." and the descriptor that opendir itself holds. These
// are the same at each call, so only differences between two counts mean anything.
int open_descriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (readdir(dir)) ++count;
  closedir(dir);
  return count;
}

// Opening the port again without end reuses no more descriptors than one.
TEST_F(SerialPort, BeginAgainLeavesNoDescriptorBehind) {
  // SetUp has opened the port once, so its descriptor is already in this count. Losing one at each
  // begin would end at before + 5.
  int before = open_descriptors();
  for (int i = 0; i < 5; ++i) Serial.begin(115200);
  EXPECT_EQ(open_descriptors(), before);
  hwsim::uart_send("k");
  EXPECT_EQ(Serial.read(), 'k');
}

// ---- fatal paths ---------------------------------------------------------------

TEST(SerialFatal, DeviceThatCannotBeOpenedEndsWith255) {
  // The failure ends the whole process, so it is provoked in a child whose exit status and output
  // can be examined.
  testsupport::ChildOptions options;
  options.env = {{"HWSIM_FAIL", "tty"}};
  testsupport::ChildResult r =
      testsupport::run_child(testsupport::bin_path("serial_probe"), {"serial_probe", "open"}, options);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Unable to open the serial port /dev/ttyAMA0 - \n");
  EXPECT_EQ(r.out, "");
}

TEST(SerialFatal, FailedByteCountEndsWith255) {
  testsupport::ChildResult r = testsupport::run_child(testsupport::bin_path("serial_probe"),
                                                      {"serial_probe", "count-fail"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Failed to get byte count on serial.\n");
  // The text has 35 characters and a newline; a terminating zero written along with it would make
  // 37.
  EXPECT_EQ(r.err.size(), 36u);
  EXPECT_EQ(r.out, "");
}

}  // namespace
