// The cost of waiting for the module: the processor time that a program
// spends while the module is quiet, beside its wall time, for gsm-console and
// call against modem-sim in another process (HWSIM_TTY on its pty, so that
// only the program's own time counts), and for picocom doing the same on an
// identical modem-sim pty in the same run, as the reference of a program
// that sleeps in select. Then the line latency of tty_latency_bench, run
// again beside it under the same conditions.
//
//   wait_cost_bench [--busy N] [--bin FOLDER] [--no-latency] [--commands N]
//
// The console session: its start-up, then five commands, each typed at its
// prompt (the console shows every answer for 2 s), then the end of input.
// picocom's: the same five commands, each typed when the last one's answer
// has been shown for as long as the console shows it, then C-a C-x. The
// call: `call NUMBER`, which holds the call for 50 s; picocom's: the dial
// line, 50 s of quiet, the hang-up. Each program runs in a terminal of its
// own (a pty whose master this program reads and types into); its user and
// system times come from wait4 when it ends, modem-sim's from wait4 too,
// once it is stopped. The console's pair and the call's pair each run side
// by side.
//
// --busy N runs N processes that spin for the whole run, beside it (and
// beside tty_latency_bench); --bin takes the programs (gsm-console, call,
// modem-sim) from another build's bin folder, to measure an older build the
// same way (the benchmarks are this build's); --commands is
// tty_latency_bench's count of commands (30). Needs picocom
// (.ci/install-packages ci).
// A plain timed program, not part of ctest: prints its figures and exits 0.
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/child_programs.h"

namespace {

constexpr const char* COMMANDS[] = {"AT", "AT+CSQ", "AT+COPS?", "AT+CPIN?", "AT+CGMR"};
constexpr const char* NUMBER = "+4915112345";
constexpr const char* RATE = "115200";
// How long the console shows an answer, with its two settles of 100 ms:
// picocom's commands follow one another at the same pace.
constexpr uint64_t CONSOLE_PASS_MS = 2000 + 100 + 100;
constexpr uint64_t CALL_HOLD_MS = 50000;
constexpr int START_LIMIT_S = 60;
constexpr int ANSWER_LIMIT_S = 10;
constexpr int CALL_LIMIT_S = 120;
constexpr char PICOCOM_ESCAPE = 0x01;  // C-a
constexpr char PICOCOM_EXIT = 0x18;    // C-x: leave picocom
constexpr char TERMINAL_EOF = 0x04;    // C-d at the start of a line
// The console's prompt as its terminal shows it (a newline goes out as CR LF).
constexpr const char* PROMPT = "Please input the AT command\r\n:";
constexpr uint64_t NS_PER_MS = 1000000;
constexpr uint64_t NS_PER_S = 1000000000;

using bench::now_ns;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "wait_cost_bench: %s\n", message.c_str());
  std::exit(1);
}

std::string own_folder() {
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) fail("cannot find my own folder");
  std::string path = self;
  return path.substr(0, path.rfind('/'));
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// What a process cost: its wall time from start to end, and its processor
// time.
struct Cost {
  double wall_s = 0, user_s = 0, system_s = 0;
  double cpu_s() const { return user_s + system_s; }
};

// Ends pid (with sig unless 0) and takes its processor time.
Cost reap(pid_t pid, int sig, uint64_t started_ns) {
  if (sig != 0) kill(pid, sig);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) fail("wait4");
  Cost c;
  c.wall_s = static_cast<double>(now_ns() - started_ns) / 1e9;
  c.user_s = seconds(usage.ru_utime);
  c.system_s = seconds(usage.ru_stime);
  return c;
}

// modem-sim on a pty linked at link, registered at once.
struct ModemSim {
  pid_t pid = -1;
  uint64_t started_ns = 0;

  void start(const std::string& bin, const std::string& link) {
    started_ns = now_ns();
    std::string first = bench::start_modem_sim(bin, {"--link", link, "--rate", RATE}, {}, pid);
    if (!bench::serves(first)) fail("modem-sim did not start: '" + first + "'");
  }

  Cost stop() { return reap(pid, SIGTERM, started_ns); }
};

// A program in a terminal of its own.
struct Terminal {
  pid_t pid = -1;
  int master = -1;
  uint64_t started_ns = 0;
  std::string shown;  // everything the program wrote

  void start(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
             const std::string& errors) {
    started_ns = now_ns();
    pid = bench::start_in_terminal(args, env, errors, master);
    if (pid < 0) fail("openpty");
  }

  // Shows what the program writes until the monotonic clock reads end_ns;
  // false when the program has gone.
  bool show_until(uint64_t end_ns) {
    for (;;) {
      uint64_t now = now_ns();
      if (now >= end_ns) return true;
      pollfd in{master, POLLIN, 0};
      if (poll(&in, 1, static_cast<int>((end_ns - now) / NS_PER_MS) + 1) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return false;
      shown.append(buf, static_cast<size_t>(n));
    }
  }

  // Reads until want is shown after from, or limit_s has passed.
  bool wait_for(const std::string& want, size_t from, int limit_s) {
    const uint64_t end = now_ns() + static_cast<uint64_t>(limit_s) * NS_PER_S;
    while (shown.find(want, from) == std::string::npos) {
      if (now_ns() >= end) return false;
      pollfd in{master, POLLIN, 0};
      if (poll(&in, 1, 10) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return false;
      shown.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  void type(const std::string& text) {
    if (write(master, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail("cannot type");
  }

  // Waits for the program to end by itself, reading what it shows; ends it
  // after limit_s.
  Cost finish(int limit_s) {
    const uint64_t end = now_ns() + static_cast<uint64_t>(limit_s) * NS_PER_S;
    while (now_ns() < end) {
      int status = 0;
      rusage usage{};
      pid_t done = wait4(pid, &status, WNOHANG, &usage);
      if (done == pid) {
        Cost c;
        c.wall_s = static_cast<double>(now_ns() - started_ns) / 1e9;
        c.user_s = seconds(usage.ru_utime);
        c.system_s = seconds(usage.ru_stime);
        close(master);
        return c;
      }
      pollfd in{master, POLLIN, 0};
      if (poll(&in, 1, 10) > 0) {
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) shown.append(buf, static_cast<size_t>(n));
      }
    }
    std::fprintf(stderr, "wait_cost_bench: %s did not end; stopped\n", std::to_string(pid).c_str());
    Cost c = reap(pid, SIGKILL, started_ns);
    close(master);
    return c;
  }
};

struct Measured {
  const char* what;
  Cost program;
  Cost module;
};

// A run's folder for one program: modem-sim's link and the program's errors.
struct Place {
  std::string link, errors;
};

Place place(const std::string& root, const char* name) {
  std::string folder = root + "/" + name;
  mkdir(folder.c_str(), 0755);
  return {folder + "/modem", folder + "/stderr"};
}

// gsm-console and picocom, each with its own modem-sim, side by side.
std::vector<Measured> console_sessions(const std::string& root, const std::string& bin) {
  Place cp = place(root, "console"), pp = place(root, "console-picocom");
  ModemSim csim, psim;
  csim.start(bin, cp.link);
  psim.start(bin, pp.link);
  Terminal console, picocom;
  console.start({bin + "/gsm-console"}, {{"HWSIM_TTY", cp.link}}, cp.errors);
  picocom.start({"picocom", "--baud", RATE, pp.link}, {}, pp.errors);
  if (!picocom.wait_for("Terminal ready", 0, START_LIMIT_S)) fail("picocom did not start; see " + pp.errors);
  // picocom types at the console's pace: a command every pass of the
  // console, once the console has given its first prompt.
  size_t seen = 0;
  const size_t count = sizeof COMMANDS / sizeof COMMANDS[0];
  for (size_t i = 0; i <= count; ++i) {
    if (!console.wait_for(PROMPT, seen, i == 0 ? START_LIMIT_S : ANSWER_LIMIT_S)) {
      fail("gsm-console gave no prompt; see " + cp.errors);
    }
    seen = console.shown.find(PROMPT, seen) + 1;
    console.type(i < count ? std::string(COMMANDS[i]) + "\n" : std::string(1, TERMINAL_EOF));
    if (i < count) {
      const uint64_t typed = now_ns();
      const size_t from = picocom.shown.size();
      picocom.type(std::string(COMMANDS[i]) + "\r");
      if (!picocom.wait_for("OK\r\n", from, ANSWER_LIMIT_S)) {
        fail(std::string("picocom showed no answer to ") + COMMANDS[i] + ": '" +
             picocom.shown.substr(from) + "'");
      }
      picocom.show_until(typed + CONSOLE_PASS_MS * NS_PER_MS);
    }
  }
  picocom.type(std::string{PICOCOM_ESCAPE, PICOCOM_EXIT});
  Cost c = console.finish(ANSWER_LIMIT_S);
  Cost p = picocom.finish(ANSWER_LIMIT_S);
  if (console.shown.find("+CSQ:") == std::string::npos) fail("the console showed no answer to AT+CSQ");
  return {{"gsm-console, 5 commands", c, csim.stop()}, {"picocom, 5 commands", p, psim.stop()}};
}

// call and picocom holding a call, each with its own modem-sim, side by side.
std::vector<Measured> held_calls(const std::string& root, const std::string& bin) {
  Place cp = place(root, "call"), pp = place(root, "call-picocom");
  ModemSim csim, psim;
  csim.start(bin, cp.link);
  psim.start(bin, pp.link);
  Terminal call, picocom;
  call.start({bin + "/call", NUMBER}, {{"HWSIM_TTY", cp.link}}, cp.errors);
  picocom.start({"picocom", "--baud", RATE, pp.link}, {}, pp.errors);
  if (!picocom.wait_for("Terminal ready", 0, START_LIMIT_S)) fail("picocom did not start; see " + pp.errors);
  size_t from = picocom.shown.size();
  picocom.type(std::string("ATD") + NUMBER + ";\r");
  if (!picocom.wait_for("OK\r\n", from, ANSWER_LIMIT_S)) fail("picocom's dial line got no OK");
  picocom.show_until(now_ns() + CALL_HOLD_MS * NS_PER_MS);
  from = picocom.shown.size();
  picocom.type("AT+CHUP\r");
  if (!picocom.wait_for("OK\r\n", from, ANSWER_LIMIT_S)) fail("picocom's hang-up got no OK");
  picocom.type(std::string{PICOCOM_ESCAPE, PICOCOM_EXIT});
  Cost p = picocom.finish(ANSWER_LIMIT_S);
  Cost c = call.finish(CALL_LIMIT_S);
  if (call.shown.find("call: done") == std::string::npos) fail("the call was not held; see " + cp.errors);
  return {{"call, held 50 s", c, csim.stop()}, {"picocom, held 50 s", p, psim.stop()}};
}

// Processes that spin beside the run, ended with it (and with this program,
// should it die first).
std::vector<pid_t> start_busy(int count) {
  std::vector<pid_t> busy;
  for (int i = 0; i < count; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      volatile uint64_t spin = 0;
      for (;;) spin = spin + 1;
    }
    busy.push_back(pid);
  }
  return busy;
}

void stop_busy(const std::vector<pid_t>& busy) {
  for (pid_t pid : busy) kill(pid, SIGKILL);
  for (pid_t pid : busy) waitpid(pid, nullptr, 0);
}

void print(const std::vector<Measured>& rows) {
  for (const Measured& m : rows) {
    std::printf("%-26s %8.2f %8.3f %8.3f %8.3f %7.2f%% %10.3f\n", m.what, m.program.wall_s, m.program.user_s,
                m.program.system_s, m.program.cpu_s(), 100.0 * m.program.cpu_s() / m.program.wall_s,
                m.module.cpu_s());
  }
  std::fflush(stdout);
}


}  // namespace

int main(int argc, char** argv) {
  int busy_count = 0;
  std::string bin = own_folder();
  bool latency = true;
  std::string latency_commands = "30";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--busy" && i + 1 < argc) {
      busy_count = std::atoi(argv[++i]);
    } else if (arg == "--bin" && i + 1 < argc) {
      bin = argv[++i];
    } else if (arg == "--no-latency") {
      latency = false;
    } else if (arg == "--commands" && i + 1 < argc) {
      latency_commands = argv[++i];
    } else {
      fail("usage: wait_cost_bench [--busy N] [--bin FOLDER] [--no-latency] [--commands N]");
    }
  }
  if (system("command -v picocom >/dev/null 2>&1") != 0) {
    fail("picocom is not installed (apt-get install picocom)");
  }
  signal(SIGPIPE, SIG_IGN);
  char root[] = "/tmp/wait-cost-XXXXXX";
  if (!mkdtemp(root)) fail("cannot make a folder in /tmp");

  std::vector<pid_t> busy = start_busy(busy_count);
  std::printf("wait cost: programs from %s, %d busy processes beside them, %ld processors\n", bin.c_str(),
              busy_count, sysconf(_SC_NPROCESSORS_ONLN));
  {
    FILE* load = std::fopen("/proc/loadavg", "r");
    char line[128] = {};
    if (load && std::fgets(line, sizeof line, load)) std::printf("load average at the start: %s", line);
    if (load) std::fclose(load);
  }
  std::printf("%-26s %8s %8s %8s %8s %8s %10s\n", "program", "wall s", "user s", "system s", "cpu s",
              "of wall", "module s");
  std::fflush(stdout);
  print(console_sessions(root, bin));
  print(held_calls(root, bin));
  if (latency) {
    std::printf("\nline latency (tty_latency_bench, %d busy processes beside it):\n", busy_count);
    std::fflush(stdout);
    const std::string command = own_folder() + "/tty_latency_bench " + latency_commands + " " + RATE + " " + bin;
    if (system(command.c_str()) != 0) std::printf("tty_latency_bench failed\n");
  }
  stop_busy(busy);
  bench::remove_folder(root);
  return 0;
}
