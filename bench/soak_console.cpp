// Soak of the console: gsm-console's own setup and loop, run in this process
// on the simulated board, for a given time (default 600 s), with commands
// piped into standard input and a hostile module at the UART's far end. The
// module answers each command with its echo and an answer, interleaves
// unsolicited reports and random bytes (0x00, 0x1A and 0xFF among them),
// splits what it sends at random points, with random pauses, now at the line
// rate and now in bursts far longer than any buffer, and sends noise just
// before the console drains its input.
//
// Checked, pass by pass: every byte that the module sent within an exchange's
// window (after the command's second copy, well before the 2000 ms limit)
// comes out on standard output, in order; a pass never takes longer than the
// console's own limits allow; the resident size, sampled each minute, stays
// flat.
//
//   soak_console [seconds [seed]]
//
// Prints its figures and exits 0 when nothing was lost, no pass stalled and
// the resident size stayed flat; 1 otherwise. Not run by ctest.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim.h"

// The console itself, with its entry point renamed: the soak runs its setup
// and loop on the main thread, as its main does.
#define main gsm_console_main
#include "console/main.cpp"
#undef main

namespace {

using Clock = std::chrono::steady_clock;

constexpr char PROMPT[] = "Please input the AT command\n:";
constexpr char REFUSED[] = "Command refused: longer than 99 characters, nothing sent\n";
constexpr char STARTED[] = "The module starts...";

// The console's limits: each pass settles for 100 ms, its exchange for 100 ms
// more and then echoes for 2000 ms; a refused word only settles.
constexpr long PASS_MS = 100 + 100 + 2000;
constexpr long REFUSED_PASS_MS = 100;
// How much later than that a pass may end on a busy machine.
constexpr long STALL_LIMIT_MS = 1000;
// The module's bytes of a window all go within this time after the second
// copy, far enough from the 2000 ms limit to belong to the window.
constexpr long WINDOW_SEND_MS = 1000;
// Noise after the first copy goes within this time, before the drain at 100 ms.
constexpr long NOISE_SEND_MS = 30;
constexpr unsigned LINE_PACE_US = 87;
constexpr long RSS_SAMPLE_S = 60;
// Growth of the resident size from the first sample to the last that still
// counts as flat.
constexpr long RSS_GROWTH_LIMIT_KB = 1024;

struct Pass {
  std::string command;
  bool refused = false;
  bool done = false;        // the module has sent all it will for this pass
  std::string window;       // what it sent within the exchange's window
  size_t noise = 0;         // what it sent before the drain
  Clock::time_point prompted;
};

struct Shared {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Pass> passes;  // written to standard input, not yet checked
  bool stopping = false;    // no new command after the current pass
  bool finished = false;    // the last pass has been checked
};

Shared shared;
int report_fd = -1;
std::atomic<uint64_t> bytes_sent{0};

// Figures of the whole soak, written by the checker only.
struct Figures {
  uint64_t passes = 0;
  uint64_t refused = 0;
  uint64_t window_bytes = 0;
  uint64_t echoed = 0;
  uint64_t lost = 0;
  uint64_t noise_echoed = 0;
  uint64_t bad_passes = 0;
  long largest_pass_ms = 0;
  long largest_stall_ms = 0;  // beyond the console's own limit
  std::vector<long> rss_kb;
};
Figures figures;

void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n > 0 && ::write(report_fd, text, std::min(static_cast<size_t>(n), sizeof text - 1)) < 0) {
    std::abort();
  }
}

long residentKb() {
  FILE* status = fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, status)) {
    if (sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  }
  fclose(status);
  return kb;
}

long msSince(Clock::time_point from) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

// ---- the module -----------------------------------------------------------

class Module {
 public:
  explicit Module(uint32_t seed) : random_(seed) {}

  void run() {
    answerStartUp();
    for (;;) {
      Pass* pass = nextPass();
      if (!pass) return;
      if (!pass->refused) serve(*pass);
      std::lock_guard<std::mutex> hold(shared.lock);
      pass->done = true;
      shared.changed.notify_all();
    }
  }

 private:
  void send(const std::string& bytes, unsigned pace_us) {
    hwsim::uart_send(bytes, pace_us);
    bytes_sent += bytes.size();
  }

  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }

  static std::string answerTo(const std::string& command) {
    static const char* const answers[][2] = {
        {"AT", "\r\nOK\r\n"},
        {"AT+CSQ", "\r\n+CSQ: 11,99\r\n\r\nOK\r\n"},
        {"AT+CGMR", "\r\nRevision:1418B05SIM800C24\r\n\r\nOK\r\n"},
        {"AT+CPIN?", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
        {"AT+CGREG?", "\r\n+CGREG: 0,1\r\n\r\nOK\r\n"},
        {"AT+COPS?", "\r\n+COPS: 0,0,\"Tavik Net\"\r\n\r\nOK\r\n"},
        {"AT+CREG?", "\r\n+CREG: 0,5\r\n\r\nOK\r\n"},
        {"AT+CGACT?", "\r\n+CGACT: 1,1\r\n\r\nOK\r\n"},
        {"ATI", "\r\nSIM800 R14.18\r\n\r\nOK\r\n"},
        {"AT+CMGF=1", "\r\nOK\r\n"},
        {"AT+CMGR=1",
         "\r\n+CMGR: \"REC UNREAD\",\"+31612345678\",\"\",\"26/12/22,10:15:00+04\"\r\n"
         "A stored message that is longer than the exchange's receive buffer of two hundred "
         "bytes, so that its beginning has long left the buffer when its end arrives, and "
         "the echo must still show every byte of it in order.\r\n\r\nOK\r\n"},
        {"AT+CPIN=1234", "\r\n+CME ERROR: 10\r\n"},
        {"AT+CMGR=9", "\r\n+CMS ERROR: 321\r\n"},
    };
    for (const auto& answer : answers) {
      if (command == answer[0]) return answer[1];
    }
    return "\r\nERROR\r\n";
  }

  std::string unsolicited() {
    static const char* const reports[] = {
        "\r\nRING\r\n",        "\r\n+CMTI: \"SM\",3\r\n", "\r\n+CGREG: 1\r\n",
        "\r\n+CREG: 2\r\n",    "\r\nCall Ready\r\n",      "\r\nSMS Ready\r\n",
        "\r\nNO CARRIER\r\n",  "\r\n+CPIN: READY\r\n",    "\r\nUNDER-VOLTAGE WARNNING\r\n",
    };
    return reports[below(sizeof reports / sizeof reports[0])];
  }

  std::string randomBytes(size_t most) {
    std::string bytes(1 + below(most), '\0');
    for (char& c : bytes) c = static_cast<char>(below(256));
    static const char hostile[] = {'\x00', '\x1a', '\xff'};
    for (char c : hostile) {
      if (chance(50)) bytes[below(bytes.size())] = c;
    }
    return bytes;
  }

  // The console's start-up: every command line answered at once, cleanly.
  void answerStartUp() {
    size_t& searched = searched_;
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(shared.lock);
        if (!shared.passes.empty()) return;
      }
      std::string heard = hwsim::uart_received();
      size_t end = heard.find("\r\n", searched);
      if (end == std::string::npos) {
        usleep(200);
        continue;
      }
      {
        // The first pass's command is no start-up line.
        std::lock_guard<std::mutex> hold(shared.lock);
        if (!shared.passes.empty()) return;
      }
      std::string command = heard.substr(searched, end - searched);
      searched = end + 2;
      send(command + "\r" + answerTo(command), LINE_PACE_US);
    }
  }

  Pass* nextPass() {
    std::unique_lock<std::mutex> hold(shared.lock);
    for (;;) {
      for (Pass& pass : shared.passes) {
        if (!pass.done) return &pass;
      }
      if (shared.finished) return nullptr;
      shared.changed.wait(hold);
    }
  }

  // Waits until the console has written line (from searched on).
  static bool heard(const std::string& line, size_t& searched) {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      size_t at = hwsim::uart_received().find(line, searched);
      if (at != std::string::npos) {
        searched = at + line.size();
        return true;
      }
      if (Clock::now() > deadline) return false;
      usleep(200);
    }
  }

  void serve(Pass& pass) {
    const std::string line = pass.command + "\r\n";
    size_t& searched = searched_;
    // The loop's own copy: noise now is dropped by the exchange's drain.
    if (!heard(line, searched)) return;
    Clock::time_point first = Clock::now();
    while (chance(60) && msSince(first) < NOISE_SEND_MS) {
      std::string noise = chance(50) ? unsolicited() : randomBytes(48);
      send(noise, LINE_PACE_US);
      pass.noise += noise.size();
    }
    // The exchange's copy: from now on every byte must be echoed.
    if (!heard(line, searched)) return;
    Clock::time_point second = Clock::now();
    // Nothing more will be written in this pass: what was received can go.
    hwsim::uart_clear_received();
    searched = 0;

    std::string answer = pass.command + "\r" + answerTo(pass.command);
    std::string window;
    // Reports and random bytes anywhere in the answer, even inside "OK".
    size_t inserts = below(4);
    for (size_t i = 0; i < inserts; ++i) {
      std::string extra = chance(50) ? unsolicited() : randomBytes(32);
      answer.insert(below(answer.size() + 1), extra);
    }
    if (chance(20)) answer.insert(below(answer.size() + 1), randomBytes(3000));  // a flood
    // Split at random points, each piece at the line rate or in a burst.
    size_t at = 0;
    while (at < answer.size() && msSince(second) < WINDOW_SEND_MS) {
      size_t piece = std::min(answer.size() - at, 1 + below(64));
      std::string bytes = answer.substr(at, piece);
      unsigned pace = chance(50) ? LINE_PACE_US : 0;
      if (pace != 0 && bytes.size() * LINE_PACE_US > 50000) pace = 0;
      send(bytes, pace);
      at += piece;
      {
        std::lock_guard<std::mutex> hold(shared.lock);
        pass.window += bytes;
      }
      if (chance(30)) std::this_thread::sleep_for(std::chrono::milliseconds(below(40)));
    }
  }

  std::mt19937 random_;
  // How far what the console wrote has been read.
  size_t searched_ = 0;
};

// ---- standard input and output ---------------------------------------------

class Typist {
 public:
  Typist(uint32_t seed, int input) : random_(seed), input_(input) {}

  std::string nextWord() {
    static const char* const commands[] = {
        "AT",        "AT+CSQ",    "AT+CGMR",   "AT+CPIN?", "AT+CGREG?", "AT+COPS?",
        "AT+CREG?",  "AT+CGACT?", "ATI",       "AT+CMGF=1", "AT+CMGR=1", "AT+CPIN=1234",
        "AT+CMGR=9", "AT+XYZ",    "at",        "+++",
    };
    size_t pick = std::uniform_int_distribution<size_t>(0, 99)(random_);
    if (pick < 5) return std::string(100 + pick * 40, 'A');  // longer than the buffer
    return commands[pick % (sizeof commands / sizeof commands[0])];
  }

  void type(const std::string& word) {
    std::string line = word + "\n";
    if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      std::abort();
    }
  }

 private:
  std::mt19937 random_;
  int input_;
};

// How many bytes of window came out in order: the longest common
// subsequence of the two (only for a pass that went wrong, so its cost of
// size times size does not matter).
size_t echoedInOrder(const std::string& window, const std::string& output) {
  std::vector<size_t> previous(output.size() + 1, 0), row(output.size() + 1, 0);
  for (char w : window) {
    for (size_t j = 1; j <= output.size(); ++j) {
      row[j] = w == output[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], row[j - 1]);
    }
    std::swap(previous, row);
  }
  return previous[output.size()];
}

// Checks one pass's output against what the module sent in its window.
void check(const Pass& pass, const std::string& output) {
  const long took = msSince(pass.prompted);
  const long limit = pass.refused ? REFUSED_PASS_MS : PASS_MS;
  figures.passes++;
  figures.largest_pass_ms = std::max(figures.largest_pass_ms, took);
  figures.largest_stall_ms = std::max(figures.largest_stall_ms, took - limit);
  bool good = took - limit <= STALL_LIMIT_MS;
  if (pass.refused) {
    figures.refused++;
    good = good && output == REFUSED;
  } else {
    const std::string& window = pass.window;
    figures.window_bytes += window.size();
    size_t matched = 0;
    if (output.size() >= window.size() &&
        output.compare(output.size() - window.size(), window.size(), window) == 0) {
      matched = window.size();
      figures.noise_echoed += output.size() - window.size();
    } else {
      matched = echoedInOrder(window, output);
      good = false;
    }
    figures.echoed += matched;
    figures.lost += window.size() - matched;
  }
  if (!good) {
    figures.bad_passes++;
    report("pass %llu (%s): took %ld ms, %zu bytes out, %zu in the window\n",
           static_cast<unsigned long long>(figures.passes), pass.command.substr(0, 20).c_str(),
           took, output.size(), pass.window.size());
  }
}

// Reads the console's standard output, checks each pass when the next prompt
// shows, and types the next command.
void readConsole(int output, Typist& typist) {
  std::string pending;
  bool started = false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(output, buf, sizeof buf);
    if (n <= 0) return;
    pending.append(buf, static_cast<size_t>(n));
    size_t at;
    while ((at = pending.find(PROMPT)) != std::string::npos) {
      std::string segment = pending.substr(0, at);
      pending.erase(0, at + strlen(PROMPT));
      std::unique_lock<std::mutex> hold(shared.lock);
      if (!started) {
        started = true;
        if (segment.find(STARTED) == std::string::npos) {
          report("start-up did not end with \"%s\"\n", STARTED);
          std::exit(1);
        }
      } else {
        Pass& pass = shared.passes.front();
        shared.changed.wait(hold, [&] { return pass.done; });
        check(pass, segment);
        shared.passes.pop_front();
      }
      if (shared.stopping) {
        shared.finished = true;
        shared.changed.notify_all();
        return;
      }
      Pass next;
      next.command = typist.nextWord();
      next.refused = next.command.size() >= 100;
      next.prompted = Clock::now();
      shared.passes.push_back(next);
      shared.changed.notify_all();
      hold.unlock();
      typist.type(next.command);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? atol(argv[1]) : 600;
  const uint32_t seed = argc > 2 ? static_cast<uint32_t>(atol(argv[2])) : 20261222;

  report_fd = dup(1);
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return 1;
  dup2(in[0], 0);
  close(in[0]);
  dup2(out[1], 1);
  close(out[1]);

  hwsim::uart_attach_test_end();
  Module module(seed);
  Typist typist(seed + 1, in[1]);
  std::thread([&] { module.run(); }).detach();
  std::thread([&] { readConsole(out[0], typist); }).detach();

  std::thread([&] {
    const Clock::time_point start = Clock::now();
    {
      std::unique_lock<std::mutex> hold(shared.lock);
      shared.changed.wait(hold, [] { return !shared.passes.empty(); });
    }
    report("soak of %ld s, seed %u: start-up done after %ld ms\n", seconds, seed, msSince(start));
    const Clock::time_point soakStart = Clock::now();
    figures.rss_kb.push_back(residentKb());
    long next_sample = RSS_SAMPLE_S;
    while (msSince(soakStart) < seconds * 1000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (msSince(soakStart) >= next_sample * 1000) {
        figures.rss_kb.push_back(residentKb());
        report("  %3ld s: resident %ld kB\n", next_sample, figures.rss_kb.back());
        next_sample += RSS_SAMPLE_S;
      }
    }
    {
      std::unique_lock<std::mutex> hold(shared.lock);
      shared.stopping = true;
      shared.changed.wait(hold, [] { return shared.finished; });
    }
    figures.rss_kb.push_back(residentKb());

    const long rss_first = figures.rss_kb.front();
    const long rss_last = figures.rss_kb.back();
    const long rss_most = *std::max_element(figures.rss_kb.begin(), figures.rss_kb.end());
    const bool flat = rss_most - rss_first <= RSS_GROWTH_LIMIT_KB;
    report("passes: %llu (%llu refused as too long), bad: %llu\n",
           static_cast<unsigned long long>(figures.passes),
           static_cast<unsigned long long>(figures.refused),
           static_cast<unsigned long long>(figures.bad_passes));
    report("bytes sent by the module: %llu; in exchange windows: %llu; echoed: %llu; lost: %llu\n",
           static_cast<unsigned long long>(bytes_sent.load()),
           static_cast<unsigned long long>(figures.window_bytes),
           static_cast<unsigned long long>(figures.echoed),
           static_cast<unsigned long long>(figures.lost));
    report("noise before the drain that was echoed all the same: %llu bytes\n",
           static_cast<unsigned long long>(figures.noise_echoed));
    report("largest pass: %ld ms; largest stall beyond the console's limit: %ld ms (allowed %ld)\n",
           figures.largest_pass_ms, figures.largest_stall_ms, STALL_LIMIT_MS);
    report("resident size: first %ld kB, last %ld kB, most %ld kB (%s)\n", rss_first, rss_last,
           rss_most, flat ? "flat" : "GROWING");
    const bool good = figures.lost == 0 && figures.bad_passes == 0 && flat;
    report("%s\n", good ? "soak passed" : "soak FAILED");
    std::exit(good ? 0 : 1);
  }).detach();

  setup();
  for (;;) loop();
}
