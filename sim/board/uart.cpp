// The UART of the simulated board: dev/ttyAMA0 is the slave of a pty whose
// master is served on a thread of its own, by the virtual GSM module or by a
// test that speaks for it; or, with HWSIM_TTY, a serial device of the host
// (a USB adapter with a real module, another program's pty).
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "sim/modem/gsm_module.h"
#include "sim/modem/modem_log.h"
#include "sim/modem/modem_port.h"
#include "sim/board/recordings.h"
#include "sim/board/register_block.h"
#include "sim/common/board_clock.h"
#include "sim/sim.h"

namespace hwsim {
namespace {

constexpr int POWER_KEY_PIN = MODEM_POWER_KEY_PIN;

struct Uart {
  int master = -1;
  int slave = -1;
  GsmModule* module = nullptr;
  ModemPort* port = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  std::string received;  // what the system wrote while the test end is attached
};

Uart& uart() {
  static auto* u = new Uart;
  return *u;
}

// Whether HWSIM_FAIL names the fault: the board is still being made when the
// UART starts, so its own fault() cannot be asked yet.
bool fault_at_start(const std::string& name) { return faults_from_env().count(name) != 0; }

[[noreturn]] void no_module() {
  std::fprintf(stderr,
               "hwsim: no virtual module at the far end of dev/ttyAMA0: HWSIM_TTY makes it %s\n",
               env("HWSIM_TTY").c_str());
  std::exit(1);
}

// dev/ttyAMA0 links to the host's device; nothing of the board stands at its
// far end, and the power key reaches nothing.
void link_host_device(const std::string& root, const std::string& device) {
  struct stat status {};
  if (stat(device.c_str(), &status) != 0) {
    std::fprintf(stderr,
                 "hwsim: HWSIM_TTY names %s, which cannot be found: %s; plug the serial adapter "
                 "in, or start modem-sim first\n",
                 device.c_str(), std::strerror(errno));
    std::exit(1);
  }
  // A file that is not a terminal would take the system's commands as text.
  int probe = S_ISCHR(status.st_mode)
                  ? open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)
                  : -1;
  bool terminal = probe >= 0 && isatty(probe);
  if (probe >= 0) close(probe);
  if (!terminal) {
    std::fprintf(stderr, "hwsim: HWSIM_TTY names %s, which is not a serial device\n", device.c_str());
    std::exit(1);
  }
  // The link lives in dev/ of the board's root folder: a relative path would
  // be taken from there.
  std::string target = device;
  char cwd[PATH_MAX];
  if (device[0] != '/' && getcwd(cwd, sizeof cwd)) target = std::string(cwd) + "/" + device;
  if (!fault_at_start("tty") && symlink(target.c_str(), (root + "/dev/ttyAMA0").c_str()) != 0) {
    std::fprintf(stderr, "hwsim: cannot link dev/ttyAMA0: %s\n", std::strerror(errno));
    std::exit(1);
  }
}

// The line rate the system set on its end of the pty.
unsigned line_rate(int slave) {
  static const struct {
    speed_t code;
    unsigned baud;
  } RATES[] = {{B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
               {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},
               {B1200, 1200},     {B1800, 1800},     {B2400, 2400},     {B4800, 4800},
               {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
               {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
  termios now{};
  if (tcgetattr(slave, &now) != 0) return 0;
  speed_t code = cfgetospeed(&now);
  for (const auto& rate : RATES) {
    if (rate.code == code) return rate.baud;
  }
  return 0;
}

void draw_line_bytes(int slave, bool to_module, const char* bytes, size_t count) {
  if (!vcd::recording) return;
  unsigned baud = line_rate(slave);
  for (size_t i = 0; i < count; ++i) vcd::uart_byte(to_module, static_cast<uint8_t>(bytes[i]), baud);
}

}  // namespace

void start_uart(const std::string& root) {
  std::string device = env("HWSIM_TTY");
  if (!device.empty()) {
    link_host_device(root, device);
    return;
  }
  Uart& u = uart();
  char name[128] = {};
  if (openpty(&u.master, &u.slave, name, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "hwsim: cannot open a pty for the UART: %s\n", std::strerror(errno));
    std::exit(1);
  }
  termios raw{};
  tcgetattr(u.slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(u.slave, TCSANOW, &raw);
  // The "tty" fault leaves the device out, so that opening it fails.
  if (!fault_at_start("tty") && symlink(name, (root + "/dev/ttyAMA0").c_str()) != 0) {
    std::fprintf(stderr, "hwsim: cannot link dev/ttyAMA0: %s\n", std::strerror(errno));
    std::exit(1);
  }
  // The slave stays open here too, so that the line does not hang up while
  // the system has it closed.
  u.module = new GsmModule(modem_settings_from_env());
  // The line's observers (the log's taps, the waveform file's) are in place
  // before the line is served, so that the serving thread sees them.
  u.port = new ModemPort(u.module);
  start_modem_log(*u.port);
  int slave = u.slave;
  u.port->add_taps(
      [slave](const char* bytes, size_t count) { draw_line_bytes(slave, true, bytes, count); },
      [slave](const char* bytes, size_t count) { draw_line_bytes(slave, false, bytes, count); });
  u.port->serve_pty(u.master);
  // The module's power key hangs on a GPIO line.
  GsmModule* module = u.module;
  add_pin_listener([module](int pin, int level, uint64_t) {
    if (pin == POWER_KEY_PIN) module->power_key(level);
  });
}

namespace {

// The far end of dev/ttyAMA0, which HWSIM_TTY leaves to the host.
ModemPort& port() {
  root();
  if (!uart().port) no_module();
  return *uart().port;
}

}  // namespace

GsmModule& modem() {
  root();
  if (!uart().module) no_module();
  return *uart().module;
}

void uart_attach_module() { port().set_sink({}); }

void uart_attach_test_end() {
  ModemPort& line = port();
  Uart& u = uart();
  {
    std::lock_guard<std::mutex> hold(u.lock);
    u.received.clear();
  }
  line.set_sink([&u](const char* bytes, size_t count) {
    std::lock_guard<std::mutex> hold(u.lock);
    u.received.append(bytes, count);
    u.changed.notify_all();
  });
}

void uart_send(const std::string& bytes, unsigned pace_us) {
  ModemPort& line = port();
  if (pace_us == 0) {
    line.write_to_host(bytes);
    return;
  }
  uint64_t next = now_ns();
  for (char c : bytes) {
    clock_sleep_until(next);
    line.write_to_host(std::string(1, c));
    next += static_cast<uint64_t>(pace_us) * NS_PER_US;
  }
}

std::string uart_received() {
  Uart& u = uart();
  std::lock_guard<std::mutex> hold(u.lock);
  return u.received;
}

void uart_clear_received() {
  Uart& u = uart();
  std::lock_guard<std::mutex> hold(u.lock);
  u.received.clear();
}

bool uart_wait_for(const std::string& text, int timeout_ms) {
  Uart& u = uart();
  std::unique_lock<std::mutex> hold(u.lock);
  return u.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                            [&] { return u.received.find(text) != std::string::npos; });
}

}  // namespace hwsim
