// modem-sim: the virtual GSM module as a program of its own, on a pty for
// any serial tool (picocom, minicom, a program of your own) or on a socket
// for a client such as QEMU's serial port.
//
// The first line of standard output says where it serves, once it does: the
// pty's slave path, the unix socket's path, or the TCP port on 127.0.0.1.
// It starts with the module switched on and serves until SIGINT or SIGTERM.
// The HWSIM_MODEM* variables set the module up as on the simulated board.
//
// One file, longer than most: the program's options, the places it makes
// (the link, the sockets, each made, checked and removed as its own) and its
// control socket's clients are one program's outer edge, read together.
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/modem/gsm_module.h"
#include "sim/common/monotonic.h"
#include "sim/modem/modem_events.h"
#include "sim/modem/modem_log.h"
#include "sim/modem/modem_port.h"
#include "tools/modem_log_print.h"

namespace {

constexpr int USAGE_STATUS = 2;
constexpr int FAILURE_STATUS = 1;
// 8N1: a start bit, eight data bits and a stop bit on the line per byte.
constexpr uint64_t BITS_PER_BYTE = 10;
constexpr uint64_t NS_PER_S = 1000000000ull;
constexpr unsigned long MAX_RATE = 4000000;
constexpr unsigned long MAX_DELAY_MS = 3600000;
constexpr unsigned long MAX_TCP_PORT = 65535;
constexpr unsigned long MAX_HOST_FIFO = 4096;
// A UART's receiver hands over what its FIFO holds after this many byte
// times without a new one (the 16550's and the PL011's receive timeout).
constexpr uint64_t RECEIVE_TIMEOUT_BYTES = 4;
// The signal the serving thread ends the program with after its one
// connection (--once).
constexpr int SERVED_SIGNAL = SIGUSR1;
// The sockets are their owner's alone unless --socket-mode says otherwise.
constexpr mode_t OWNER_ONLY = 0600;
constexpr unsigned long MOST_MODE = 0777;
// Control clients served at once, and how long one may say nothing.
constexpr size_t MOST_CONTROL_CLIENTS = 16;
constexpr uint64_t CONTROL_IDLE_NS = 5 * NS_PER_S;
constexpr int CONTROL_IDLE_CHECK_MS = 500;
constexpr size_t CONTROL_READ = 512;

const char* const USAGE =
    "usage: modem-sim [--link PATH | --unix PATH [--once] | --tcp PORT [--once]]\n"
    "                 [--rate BAUD | --burst] [--answer-delay MS] [--log FILE]\n"
    "                 [--send-times FILE] [--control PATH] [--socket-mode MODE]\n"
    "                 [--host-fifo BYTES]\n"
    "       modem-sim --print-log FILE\n"
    "       modem-sim --event PATH EVENT...\n";

const char* const HELP =
    "Serves the virtual GSM module, switched on, until SIGINT or SIGTERM. The\n"
    "first line of standard output is where it serves: the pty's slave path,\n"
    "the socket's path, or the TCP port.\n"
    "  --link PATH        also make PATH a symbolic link to the pty (removed at exit);\n"
    "                     PATH must be free or a symbolic link\n"
    "  --unix PATH        listen on a unix socket at PATH instead of a pty\n"
    "  --tcp PORT         listen on 127.0.0.1:PORT instead of a pty (0: any free port)\n"
    "  --once             on a socket, exit when the first connection ends\n"
    "                     (else wait for the next one)\n"
    "  --rate BAUD        pace what the module sends at this line rate, 8N1\n"
    "                     (default 115200; 0: no pacing)\n"
    "  --burst            the same as --rate 0\n"
    "  --answer-delay MS  time from the CR of a command line to its answer (default 10)\n"
    "  --log FILE         write every byte received from the line to FILE\n"
    "  --send-times FILE  write a line per write to the line: CLOCK_MONOTONIC\n"
    "                     nanoseconds, a blank, the bytes in hex\n"
    "  --host-fifo BYTES  hand the host the bytes as a UART receiver with this\n"
    "                     FIFO trigger does: that many at a time, or what it\n"
    "                     holds after four idle byte times (default 0: each byte)\n"
    "  --control PATH     take events from the network on a unix socket at PATH,\n"
    "                     one a line, each answered OK or ERROR <why>\n"
    "  --socket-mode MODE the permissions of the sockets, in octal (default 600:\n"
    "                     their owner only)\n"
    "  --event PATH EVENT...  send one event to the control socket at PATH, print\n"
    "                     its answer, and exit (0: OK): sms SENDER TEXT,\n"
    "                     sms-class0 SENDER TEXT, sms-data SENDER HEX,\n"
    "                     report REF RECIPIENT [STATUS], call NUMBER, hangup,\n"
    "                     network lost, network found, registration STATE,\n"
    "                     signal RSSI [BER], ussd TEXT, ussd-request TEXT,\n"
    "                     broadcast ID TEXT, time yy/MM/dd,hh:mm:ss+zz [DST]\n"
    "  --print-log FILE   print a log of the module's line (HWSIM_MODEM_LOG) as\n"
    "                     text, and exit: one line per stretch of bytes, with the\n"
    "                     seconds since the first byte, H (host to module) or M\n"
    "                     (module to host), and the bytes (\\r \\n \\t \\\\ \\xHH)\n"
    "  -h, --help         this text\n"
    "The HWSIM_MODEM_* variables set the module up (HWSIM_MODEM is ignored).\n";

enum class Line { Pty, Unix, Tcp };

struct Options {
  Line line = Line::Pty;
  std::string link;
  std::string socket_path;
  unsigned tcp_port = 0;
  bool once = false;
  bool rate_given = false;
  unsigned long rate = 0;
  bool delay_given = false;
  unsigned long answer_delay_ms = 0;
  std::string log;
  std::string send_times;
  unsigned long host_fifo = 0;
  std::string print_log;
  std::string control;
  std::string event_socket;
  std::string event;
  mode_t socket_mode = OWNER_ONLY;
};

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "modem-sim: %s\n%s", message.c_str(), USAGE);
  std::exit(USAGE_STATUS);
}

// What this run has made, removed at exit (a failed start too) where it is
// still this run's own.
struct Made {
  std::string link, link_target;
  struct Socket {
    std::string path;
    dev_t device;
    ino_t inode;
  };
  std::vector<Socket> sockets;
};
Made made;

void remove_made() {
  if (!made.link.empty()) {
    char target[PATH_MAX];
    ssize_t n = readlink(made.link.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string(target, static_cast<size_t>(n)) == made.link_target) unlink(made.link.c_str());
    made.link.clear();
  }
  for (const Made::Socket& socket : made.sockets) {
    struct stat status {};
    if (lstat(socket.path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) &&
        status.st_dev == socket.device && status.st_ino == socket.inode) {
      unlink(socket.path.c_str());
    }
  }
  made.sockets.clear();
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "modem-sim: %s\n", message.c_str());
  std::exit(FAILURE_STATUS);
}

// A path that cannot be used as given: said, and nothing is made.
[[noreturn]] void refuse(const std::string& message) {
  std::fprintf(stderr, "modem-sim: %s\n", message.c_str());
  std::exit(USAGE_STATUS);
}

unsigned long number(const std::string& option, const char* text, unsigned long most,
                     const char* what) {
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || value > most) {
    usage_error(option + " needs " + what + " (0 to " + std::to_string(most) + "), not '" +
                text + "'");
  }
  return value;
}

Options parse_options(int argc, char** argv) {
  Options o;
  bool line_chosen = false;
  auto choose_line = [&](Line line, const std::string& option) {
    if (line_chosen) usage_error(option + ": choose one of --link, --unix and --tcp");
    line_chosen = true;
    o.line = line;
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::printf("%s%s", USAGE, HELP);
      std::exit(0);
    } else if (arg == "--link") {
      choose_line(Line::Pty, arg);
      o.link = value();
    } else if (arg == "--unix") {
      choose_line(Line::Unix, arg);
      o.socket_path = value();
      if (o.socket_path.empty()) usage_error("--unix needs a path");
    } else if (arg == "--tcp") {
      choose_line(Line::Tcp, arg);
      o.tcp_port = static_cast<unsigned>(number(arg, value(), MAX_TCP_PORT, "a TCP port"));
    } else if (arg == "--once") {
      o.once = true;
    } else if (arg == "--rate") {
      o.rate_given = true;
      o.rate = number(arg, value(), MAX_RATE, "a line rate in baud");
    } else if (arg == "--burst") {
      o.rate_given = true;
      o.rate = 0;
    } else if (arg == "--answer-delay") {
      o.delay_given = true;
      o.answer_delay_ms = number(arg, value(), MAX_DELAY_MS, "a delay in milliseconds");
    } else if (arg == "--log") {
      o.log = value();
    } else if (arg == "--send-times") {
      o.send_times = value();
    } else if (arg == "--host-fifo") {
      o.host_fifo = number(arg, value(), MAX_HOST_FIFO, "a receive FIFO's trigger in bytes");
    } else if (arg == "--control") {
      o.control = value();
      if (o.control.empty()) usage_error("--control needs a path");
    } else if (arg == "--socket-mode") {
      const char* text = value();
      char* end = nullptr;
      unsigned long mode = std::strtoul(text, &end, 8);
      if (text[0] < '0' || text[0] > '7' || *end != '\0' || mode > MOST_MODE) {
        usage_error("--socket-mode needs permissions in octal (such as 600 or 660), not '" + std::string(text) + "'");
      }
      o.socket_mode = static_cast<mode_t>(mode);
    } else if (arg == "--event") {
      o.event_socket = value();
      if (i + 1 >= argc) usage_error("--event needs a path and an event");
      for (++i; i < argc; ++i) o.event += std::string(o.event.empty() ? "" : " ") + argv[i];
      return o;
    } else if (arg == "--print-log") {
      o.print_log = value();
      if (o.print_log.empty()) usage_error("--print-log needs a file");
      if (argc != 3) usage_error("--print-log takes no other option");
    } else {
      usage_error("unknown argument '" + arg + "'");
    }
  }
  if (o.once && o.line == Line::Pty) usage_error("--once needs --unix or --tcp");
  return o;
}

// A socket may go at path: short enough for an address, and nothing there
// but an earlier run's socket.
void check_socket_path(const std::string& path) {
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    fail("cannot listen on " + path + ": the path is longer than " +
         std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes");
  }
  struct stat status {};
  if (lstat(path.c_str(), &status) == 0 && !S_ISSOCK(status.st_mode)) {
    fail("cannot listen on " + path + ": it exists and is not a socket");
  }
}

// Every path is looked at before anything is made.
void check_paths(const Options& o) {
  if (!o.link.empty()) {
    struct stat status {};
    if (lstat(o.link.c_str(), &status) == 0 && !S_ISLNK(status.st_mode)) {
      refuse("--link " + o.link + ": it exists and is not a symbolic link; it is left as it is");
    }
  }
  if (o.line == Line::Unix) check_socket_path(o.socket_path);
  if (!o.control.empty()) check_socket_path(o.control);
  if (o.line == Line::Unix && o.socket_path == o.control) refuse("--unix and --control need two paths");
}

int open_log(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot write the log " + path + ": " + std::strerror(errno));
  return fd;
}

void write_all(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);  // SIGPIPE is ignored: a gone reader is EPIPE
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
}

// One line per write: when it was handed to the line, and what.
void log_send_time(int fd, const char* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string line = std::to_string(hwsim::monotonic_ns()) + " ";
  for (size_t i = 0; i < count; ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    line += digits[b >> 4];
    line += digits[b & 0xF];
  }
  line += '\n';
  write_all(fd, line.data(), line.size());
}

// PATH a link to the pty: made where nothing is, or put in the place of an
// earlier link in one step (a rename), never over any other file.
void make_link(const std::string& link, const std::string& target) {
  struct stat status {};
  bool replace = lstat(link.c_str(), &status) == 0;
  if (replace && !S_ISLNK(status.st_mode)) {
    refuse("--link " + link + ": it exists and is not a symbolic link; it is left as it is");
  }
  std::string made_at = replace ? link + ".modem-sim-" + std::to_string(getpid()) : link;
  if (symlink(target.c_str(), made_at.c_str()) != 0 ||
      (replace && rename(made_at.c_str(), link.c_str()) != 0)) {
    int error = errno;
    if (replace) unlink(made_at.c_str());
    fail("cannot make the link " + link + " to " + target + ": " + std::strerror(error));
  }
  made.link = link;
  made.link_target = target;
}

// A fresh pty in raw mode; returns the master and names the slave. The slave
// stays open here, so that the line does not hang up between two users.
int open_pty(std::string& slave_path, const std::string& link) {
  int master = -1, slave = -1;
  char name[128] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    fail(std::string("cannot open a pty: ") + std::strerror(errno));
  }
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  cfsetispeed(&raw, B115200);
  cfsetospeed(&raw, B115200);
  tcsetattr(slave, TCSANOW, &raw);
  slave_path = name;
  if (!link.empty()) make_link(link, name);
  return master;
}

int listen_unix(const std::string& path, mode_t mode) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    fail("cannot listen on " + path + ": the path is longer than " +
         std::to_string(sizeof address.sun_path - 1) + " bytes");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A socket left behind by an earlier run is replaced; any other file stays.
  struct stat status {};
  if (lstat(path.c_str(), &status) == 0) {
    if (!S_ISSOCK(status.st_mode)) fail("cannot listen on " + path + ": it exists and is not a socket");
    unlink(path.c_str());
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Made for its owner alone, whatever the umask, then given its mode.
  mode_t umask_before = umask(S_IXUSR | S_IRWXG | S_IRWXO);
  int bound = fd < 0 ? -1 : bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int error = errno;
  umask(umask_before);
  if (fd < 0 || bound != 0) fail("cannot listen on " + path + ": " + std::strerror(error));
  if (stat(path.c_str(), &status) == 0) made.sockets.push_back({path, status.st_dev, status.st_ino});
  if (chmod(path.c_str(), mode) != 0 || listen(fd, 1) != 0) {
    fail("cannot listen on " + path + ": " + std::strerror(errno));
  }
  return fd;
}

// Listens on 127.0.0.1:port and returns the port it got (port 0 asks the
// system for a free one).
int listen_tcp(unsigned port, unsigned& bound_port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  }
  bound_port = ntohs(address.sin_port);
  return fd;
}

// Serves one connection after another; with once, ends the program after
// the first.
void serve_connections(int listener, bool tcp, bool once, hwsim::ModemPort& port) {
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      fail(std::string("cannot accept a connection: ") + std::strerror(errno));
    }
    if (tcp) {
      // The module sends a byte at a time: each must go at once.
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    std::fprintf(stderr, "modem-sim: a host has connected\n");
    port.serve_stream(fd);
    close(fd);
    if (once) {
      std::fprintf(stderr, "modem-sim: the host has hung up; done\n");
      kill(getpid(), SERVED_SIGNAL);
      return;
    }
    std::fprintf(stderr, "modem-sim: the host has hung up; waiting for the next\n");
  }
}

// One client of the control socket: what it has sent of its next line.
struct ControlClient {
  int fd;
  std::string pending;
  size_t scanned = 0;  // bytes of pending known to hold no line end
  uint64_t last_heard_ns;
};

// An answer to a client that does not read it is its last.
bool answer(int fd, const std::string& reply) {
  return send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(reply.size());
}

// Reads what the client sent and answers each whole line; false when the
// client is done with: gone, not reading, or over the line's limit.
bool serve_control_client(ControlClient& client, hwsim::GsmModule& module) {
  char buffer[CONTROL_READ];
  ssize_t n = read(client.fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (n <= 0) return false;
  client.last_heard_ns = hwsim::monotonic_ns();
  client.pending.append(buffer, static_cast<size_t>(n));
  size_t end;
  while ((end = client.pending.find('\n', client.scanned)) != std::string::npos) {
    std::string reply = hwsim::run_event(module, client.pending.substr(0, end)) + "\n";
    client.pending.erase(0, end + 1);
    client.scanned = 0;
    if (!answer(client.fd, reply)) return false;
  }
  client.scanned = client.pending.size();
  // A line and its CR at most: past that, the line can only be refused.
  if (client.pending.size() > hwsim::MOST_EVENT_LINE + 1) {
    answer(client.fd, "ERROR line too long\n");
    return false;
  }
  return true;
}

// The control socket: one event a line, from several clients at once; one
// that says nothing for a while is let go.
void serve_control(int listener, hwsim::GsmModule& module) {
  std::vector<ControlClient> clients;
  for (;;) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (const ControlClient& client : clients) fds.push_back({client.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), clients.empty() ? -1 : CONTROL_IDLE_CHECK_MS) < 0) {
      if (errno == EINTR) continue;
      fail(std::string("cannot wait for control clients: ") + std::strerror(errno));
    }
    for (size_t i = clients.size(); i-- > 0;) {
      if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (!serve_control_client(clients[i], module)) {
        close(clients[i].fd);
        clients.erase(clients.begin() + static_cast<long>(i));
      }
    }
    uint64_t now = hwsim::monotonic_ns();
    for (size_t i = clients.size(); i-- > 0;) {
      if (now - clients[i].last_heard_ns >= CONTROL_IDLE_NS) {
        close(clients[i].fd);
        clients.erase(clients.begin() + static_cast<long>(i));
      }
    }
    if (fds[0].revents & POLLIN) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        fail(std::string("cannot accept a control connection: ") + std::strerror(errno));
      }
      if (clients.size() >= MOST_CONTROL_CLIENTS) {
        answer(fd, "ERROR too many control clients\n");
        close(fd);
        continue;
      }
      clients.push_back({fd, std::string(), 0, hwsim::monotonic_ns()});
    }
  }
}

// The client: one event, its answer on standard output.
int send_event(const std::string& path, const std::string& event) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) fail("cannot reach " + path + ": the path is too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail("cannot reach the control socket " + path + ": " + std::strerror(errno));
  }
  std::string line = event + "\n";
  if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    fail("the control socket " + path + " closed without an answer");
  }
  std::string reply;
  char c;
  while (reply.empty() || reply.back() != '\n') {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("the control socket " + path + " closed without an answer");
    reply += c;
    if (reply.size() > hwsim::MOST_EVENT_LINE) fail("the control socket " + path + " answers no line");
  }
  close(fd);
  std::fputs(reply.c_str(), stdout);
  return reply == "OK\n" ? 0 : FAILURE_STATUS;
}

}  // namespace

int main(int argc, char** argv) {
  // A peer that goes away is an error on its descriptor, never the end of
  // the program.
  signal(SIGPIPE, SIG_IGN);
  Options options = parse_options(argc, argv);
  if (!options.print_log.empty()) return print_modem_log(options.print_log.c_str(), stdout);
  if (!options.event_socket.empty()) return send_event(options.event_socket, options.event);
  check_paths(options);
  std::atexit(remove_made);

  // Signals are taken by sigwait below, never by a handler on another thread.
  sigset_t stop;
  sigemptyset(&stop);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SERVED_SIGNAL}) sigaddset(&stop, s);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  hwsim::ModemSettings settings = hwsim::modem_settings_from_env();
  settings.powered = true;  // there is no power key to press here
  if (options.rate_given) {
    settings.timing.byte_ns =
        options.rate == 0 ? 0 : (BITS_PER_BYTE * NS_PER_S + options.rate / 2) / options.rate;
  }
  if (options.delay_given) settings.timing.answer_ms = static_cast<uint32_t>(options.answer_delay_ms);
  int log_fd = options.log.empty() ? -1 : open_log(options.log);
  int times_fd = options.send_times.empty() ? -1 : open_log(options.send_times);

  hwsim::GsmModule module(settings);
  hwsim::ModemPort port(&module);
  // The taps are in place before the line carries a byte.
  hwsim::ModemPort::Sink from_host, to_host;
  if (log_fd >= 0) from_host = [log_fd](const char* b, size_t n) { write_all(log_fd, b, n); };
  if (times_fd >= 0) to_host = [times_fd](const char* b, size_t n) { log_send_time(times_fd, b, n); };
  port.add_taps(from_host, to_host);
  if (options.host_fifo != 0) port.set_host_fifo(options.host_fifo, RECEIVE_TIMEOUT_BYTES * settings.timing.byte_ns);
  // HWSIM_MODEM_LOG, as on the simulated board: both ways, timed.
  hwsim::start_modem_log(port);

  std::string where;    // the first line of standard output
  std::string address;  // the same for a person
  // Everything is made before anything is served, so that a failure leaves
  // nothing behind.
  int master = -1, listener = -1, control = -1;
  bool tcp = options.line == Line::Tcp;
  if (options.line == Line::Pty) {
    master = open_pty(where, options.link);
    address = options.link.empty() ? where : where + " and " + options.link;
  } else if (tcp) {
    unsigned bound = 0;
    listener = listen_tcp(options.tcp_port, bound);
    where = std::to_string(bound);
    address = "127.0.0.1:" + where;
  } else {
    listener = listen_unix(options.socket_path, options.socket_mode);
    where = address = options.socket_path;
  }
  if (!options.control.empty()) control = listen_unix(options.control, options.socket_mode);

  if (master >= 0) {
    port.serve_pty(master);
  } else {
    std::thread([listener, tcp, &options, &port] {
      serve_connections(listener, tcp, options.once, port);
    }).detach();
  }
  if (control >= 0) std::thread([control, &module] { serve_control(control, module); }).detach();

  std::printf("%s\n", where.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "modem-sim: serving the virtual GSM module on %s; stop with Ctrl-C\n",
               address.c_str());

  int signal_number = 0;
  sigwait(&stop, &signal_number);
  remove_made();
  std::fflush(stdout);
  // The port's thread serves until the process ends; held between two
  // writes, so that the line's log has every byte the host was sent.
  auto held = port.hold_line();
  _exit(0);
}
