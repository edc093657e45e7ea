// The console against a serial tool on the same kind of line: gsm-console
// (HWSIM_TTY on a modem-sim pty) and picocom (on an identical modem-sim pty)
// do the same work, the same commands typed in a terminal and their answers
// shown, and for every byte of the answers this measures the delay from the
// module handing it to its line to its appearance on the program's standard
// output: median and p99 for each, side by side, and their ratio. Then the
// same for whole lines, from the module's write of a line's end to that line
// end on standard output: the answer's marked line, which more of the answer
// follows, and its last line (OK), after which the line goes quiet.
//
//   tty_latency_bench [COMMANDS] [RATE] [BIN]
//
// (default 10 commands, 115200 baud, the programs of this build; BIN takes
// gsm-console and modem-sim from another build's bin folder.)
//
// Each program runs in a terminal of its own (a pty whose master this
// program reads, stamping each read), as a user would run it. modem-sim
// writes the time of each write to its line (--send-times); each answer
// carries a numbered mark, so that its bytes are found on both sides. Both
// clocks are CLOCK_MONOTONIC. The two run side by side (picocom's part in a
// child of this program), and picocom's commands follow one another at the
// console's pace, one every pass of the console's loop, so that both see
// the machine's load of the same minute. Needs picocom
// (.ci/install-packages ci).
// A plain timed program, not part of ctest: prints its figures and exits 0.
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/child_programs.h"

namespace {

constexpr int DEFAULT_COMMANDS = 10;
constexpr const char* DEFAULT_RATE = "115200";
constexpr const char* COMMAND = "AT+BENCH";
// The answer's line after its mark: printable, so that no terminal or
// program maps any of it.
constexpr const char* PAYLOAD = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// The answer's last line, as the module sends it and as a terminal shows
// it; the marked line before it ends in CR LF and a blank line.
constexpr const char* LAST_LINE = "\r\nOK\r\n";
constexpr const char* LAST_LINE_SHOWN = "OK";
constexpr int START_LIMIT_S = 60;
constexpr int ANSWER_LIMIT_S = 10;
constexpr char PICOCOM_ESCAPE = 0x01;  // C-a
constexpr char PICOCOM_EXIT = 0x18;    // C-x: leave picocom
constexpr char TERMINAL_EOF = 0x04;    // C-d at the start of a line
// The console's prompt as its terminal shows it (a newline goes out as CR LF).
constexpr const char* PROMPT = "Please input the AT command\r\n:";
// A pass of the console's loop: its two settles of 100 ms and the 2000 ms
// window in which it shows the answer.
constexpr uint64_t CONSOLE_PASS_NS = (100 + 100 + 2000) * 1000000ull;

using bench::now_ns;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "tty_latency_bench: %s\n", message.c_str());
  std::exit(1);
}

std::string mark(int k) {
  char text[16];
  std::snprintf(text, sizeof text, "#B%04d ", k);
  return text;
}

std::string bin_folder() {
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) fail("cannot find my own folder");
  std::string path = self;
  return path.substr(0, path.rfind('/'));
}

// Bytes with the time each became visible.
struct Stream {
  std::string bytes;
  std::vector<uint64_t> t_ns;
  void append(const char* b, size_t n, uint64_t t) {
    bytes.append(b, n);
    t_ns.insert(t_ns.end(), n, t);
  }
};

// The module's side, from modem-sim's --send-times: "NS HEX" a write.
Stream read_send_times(const std::string& path) {
  Stream s;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    uint64_t t = std::strtoull(line.c_str(), nullptr, 10);
    std::string hex = line.substr(blank + 1);
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    s.append(bytes.data(), bytes.size(), t);
  }
  return s;
}

// Delays in microseconds: of each marked byte, of each marked line's end,
// of each last line's end.
struct Delays {
  std::vector<double> bytes, middleLine, lastLine;
};

// A program in a terminal of its own, and modem-sim at the far end of its
// serial line.
struct Run {
  std::string folder;
  std::string link, times, script;
  pid_t sim = -1;
  pid_t program = -1;
  int terminal = -1;  // the master of the program's terminal
  Stream out;

  void start_modem_sim(const std::string& bin, const std::string& rate, int answers) {
    std::ofstream rules(script);
    for (int k = 1; k <= answers; ++k) {
      rules << COMMAND << "\t\\r\\n" << mark(k) << PAYLOAD << "\\r\\n\\r\\nOK\\r\\n\n";
    }
    rules.close();
    std::string first = bench::start_modem_sim(bin, {"--link", link, "--rate", rate, "--send-times", times},
                                               {{"HWSIM_MODEM_SCRIPT", script}}, sim);
    if (!bench::serves(first)) fail("modem-sim did not start: '" + first + "'");
  }

  void start_program(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env) {
    program = bench::start_in_terminal(args, env, folder + "/stderr", terminal);
    if (program < 0) fail("openpty");
  }

  // Reads the terminal until want is seen in what arrived from from on, or
  // the limit passes; false then.
  bool read_until(const std::string& want, size_t from, int limit_s) {
    uint64_t end = now_ns() + static_cast<uint64_t>(limit_s) * 1000000000ull;
    while (out.bytes.find(want, from) == std::string::npos) {
      uint64_t now = now_ns();
      if (now >= end) return false;
      pollfd in{terminal, POLLIN, 0};
      if (poll(&in, 1, static_cast<int>((end - now) / 1000000) + 1) <= 0) continue;
      char buf[4096];
      ssize_t n = read(terminal, buf, sizeof buf);
      uint64_t t = now_ns();
      if (n <= 0) return false;  // the program has gone
      out.append(buf, static_cast<size_t>(n), t);
    }
    return true;
  }

  // Reads the terminal until the monotonic clock reads end_ns.
  void read_until_time(uint64_t end_ns) {
    for (uint64_t now = now_ns(); now < end_ns; now = now_ns()) {
      pollfd in{terminal, POLLIN, 0};
      if (poll(&in, 1, static_cast<int>((end_ns - now) / 1000000) + 1) <= 0) continue;
      char buf[4096];
      ssize_t n = read(terminal, buf, sizeof buf);
      if (n <= 0) return;
      out.append(buf, static_cast<size_t>(n), now_ns());
    }
  }

  void type(const std::string& text) {
    if (write(terminal, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      fail("cannot type into the terminal");
    }
  }

  // Waits for the program to end by itself for a while, then ends it.
  void finish(int limit_s) {
    for (int i = 0; i < limit_s * 100; ++i) {
      char buf[4096];
      pollfd in{terminal, POLLIN, 0};
      if (poll(&in, 1, 10) > 0) {
        ssize_t n = read(terminal, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n), now_ns());
      }
      if (waitpid(program, nullptr, WNOHANG) == program) {
        program = -1;
        break;
      }
    }
    if (program > 0) {
      kill(program, SIGKILL);
      waitpid(program, nullptr, 0);
    }
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    close(terminal);
  }

  // The delays of every marked byte that reached standard output, and of
  // the line ends of each answer's marked line and of its last line.
  Delays delays_us(int answers) {
    Stream module = read_send_times(times);
    Delays d;
    auto us = [](uint64_t from, uint64_t to) {
      return static_cast<double>(static_cast<int64_t>(to - from)) / 1000.0;
    };
    for (int k = 1; k <= answers; ++k) {
      std::string text = mark(k) + PAYLOAD;
      size_t m = module.bytes.find(text);
      size_t o = out.bytes.find(text);
      if (m == std::string::npos || o == std::string::npos) continue;
      for (size_t i = 0; i < text.size(); ++i) d.bytes.push_back(us(module.t_ns[m + i], out.t_ns[o + i]));
      // A terminal may show a line end as CR CR LF: its LF is where the line
      // has ended on both sides.
      size_t mEnd = module.bytes.find('\n', m + text.size());
      size_t oEnd = out.bytes.find('\n', o + text.size());
      if (mEnd == std::string::npos || oEnd == std::string::npos) continue;
      d.middleLine.push_back(us(module.t_ns[mEnd], out.t_ns[oEnd]));
      size_t mLast = module.bytes.find(LAST_LINE, mEnd);
      size_t oLast = out.bytes.find(LAST_LINE_SHOWN, oEnd);
      if (mLast == std::string::npos || oLast == std::string::npos) continue;
      mEnd = mLast + std::strlen(LAST_LINE) - 1;
      oEnd = out.bytes.find('\n', oLast);
      if (oEnd == std::string::npos) continue;
      d.lastLine.push_back(us(module.t_ns[mEnd], out.t_ns[oEnd]));
    }
    return d;
  }
};

Run make_run(const std::string& root, const char* name) {
  Run r;
  r.folder = root + "/" + name;
  mkdir(r.folder.c_str(), 0755);
  r.link = r.folder + "/modem";
  r.times = r.folder + "/send-times";
  r.script = r.folder + "/script";
  return r;
}

// gsm-console: its start-up, then a command at each prompt, then the end of
// input.
Delays run_console(const std::string& root, const std::string& bin,
                                const std::string& rate, int commands) {
  Run r = make_run(root, "console");
  r.start_modem_sim(bin, rate, commands);
  r.start_program({bin + "/gsm-console"}, {{"HWSIM_TTY", r.link}});
  size_t seen = 0;
  for (int i = 0; i <= commands; ++i) {
    if (!r.read_until(PROMPT, seen, i == 0 ? START_LIMIT_S : ANSWER_LIMIT_S)) {
      fail("gsm-console gave no prompt; see " + r.folder + "/stderr");
    }
    seen = r.out.bytes.find(PROMPT, seen) + 1;
    r.type(i < commands ? std::string(COMMAND) + "\n" : std::string(1, TERMINAL_EOF));
  }
  r.finish(ANSWER_LIMIT_S);
  return r.delays_us(commands);
}

// picocom: the same commands typed, each once its answer is shown.
Delays run_picocom(const std::string& root, const std::string& bin,
                                const std::string& rate, int commands) {
  Run r = make_run(root, "picocom");
  r.start_modem_sim(bin, rate, commands);
  r.start_program({"picocom", "--baud", rate, r.link}, {});
  // Typing before picocom has made its terminal raw would be lost.
  if (!r.read_until("Terminal ready", 0, START_LIMIT_S)) {
    fail("picocom did not start; see " + r.folder + "/stderr");
  }
  for (int k = 1; k <= commands; ++k) {
    size_t from = r.out.bytes.size();
    const uint64_t typed = now_ns();
    r.type(std::string(COMMAND) + "\r");
    if (!r.read_until(mark(k) + PAYLOAD + "\r\n\r\nOK\r\n", from, ANSWER_LIMIT_S)) {
      fail("picocom showed no answer to command " + std::to_string(k));
    }
    r.read_until_time(typed + CONSOLE_PASS_NS);
  }
  r.type(std::string{PICOCOM_ESCAPE, PICOCOM_EXIT});
  r.finish(ANSWER_LIMIT_S);
  return r.delays_us(commands);
}

// Delays as text, one kind a line, and back: picocom's part runs in a child
// of this program and hands them over in a file.
void save(const Delays& d, const std::string& path) {
  std::ofstream file(path);
  for (const std::vector<double>* kind : {&d.bytes, &d.middleLine, &d.lastLine}) {
    for (double v : *kind) file << v << ' ';
    file << '\n';
  }
}

Delays load(const std::string& path) {
  Delays d;
  std::ifstream file(path);
  for (std::vector<double>* kind : {&d.bytes, &d.middleLine, &d.lastLine}) {
    std::string line;
    std::getline(file, line);
    std::istringstream values(line);
    for (double v; values >> v;) kind->push_back(v);
  }
  return d;
}

// picocom's part, beside the caller, in a child process.
pid_t start_picocom_beside(const std::string& root, const std::string& bin, const std::string& rate,
                           int commands, const std::string& result) {
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    save(run_picocom(root, bin, rate, commands), result);
    std::fflush(stdout);
    _exit(0);
  }
  if (child < 0) fail("fork");
  return child;
}

struct Figures {
  size_t count = 0;
  double median = 0, p99 = 0, max = 0;
};

Figures figures(std::vector<double> d) {
  Figures f;
  if (d.empty()) return f;
  std::sort(d.begin(), d.end());
  f.count = d.size();
  f.median = d[d.size() / 2];
  f.p99 = d[std::min(d.size() - 1, d.size() * 99 / 100)];
  f.max = d.back();
  return f;
}

// The first line of /proc/loadavg: how busy the machine was.
std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string line;
  std::getline(file, line);
  return line + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  int commands = argc > 1 ? std::atoi(argv[1]) : DEFAULT_COMMANDS;
  std::string rate = argc > 2 ? argv[2] : DEFAULT_RATE;
  if (commands <= 0) fail("usage: tty_latency_bench [COMMANDS] [RATE] [BIN]");
  if (system("command -v picocom >/dev/null 2>&1") != 0) {
    fail("picocom is not installed (apt-get install picocom)");
  }
  signal(SIGPIPE, SIG_IGN);
  char root[] = "/tmp/tty-latency-XXXXXX";
  if (!mkdtemp(root)) fail("cannot make a folder in /tmp");
  std::string bin = argc > 3 ? argv[3] : bin_folder();

  std::printf("tty latency: %d commands, module line at %s baud, answer lines of %zu marked bytes\n",
              commands, rate.c_str(), mark(1).size() + std::strlen(PAYLOAD));
  std::printf("delay from the module's write to the byte on the program's standard output (a pty)\n");
  std::printf("load average at the start: %s", load_average().c_str());
  std::fflush(stdout);
  const std::string result = std::string(root) + "/picocom-delays";
  pid_t beside = start_picocom_beside(root, bin, rate, commands, result);
  Delays console = run_console(root, bin, rate, commands);
  int status = 0;
  if (waitpid(beside, &status, 0) != beside || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("the picocom run beside the console failed");
  }
  Delays picocom = load(result);

  std::printf("%-24s %8s %12s %12s %12s\n", "program", "count", "median us", "p99 us", "max us");
  const std::pair<const char*, std::vector<double> Delays::*> kinds[] = {
      {"bytes", &Delays::bytes}, {"marked line", &Delays::middleLine}, {"last line", &Delays::lastLine}};
  for (const auto& [kind, member] : kinds) {
    Figures c = figures(console.*member);
    Figures p = figures(picocom.*member);
    for (const auto& [name, f] : {std::pair<const char*, Figures>{"gsm-console", c}, {"picocom", p}}) {
      std::printf("%-12s %-11s %8zu %12.1f %12.1f %12.1f\n", name, kind, f.count, f.median, f.p99,
                  f.max);
    }
    if (c.count == 0 || p.count == 0) fail(std::string("no ") + kind + " seen on one side");
    std::printf("ratio gsm-console / picocom, %s: median %.1f, p99 %.1f\n", kind,
                c.median / p.median, c.p99 / p.p99);
  }
  bench::remove_folder(root);
  return 0;
}
