// Soak of the console: gsm-console (the program, beside this one in bin/) on
// the simulated board for a given time (default 600 s), with commands piped
// into its standard input and the virtual module on a hostile line
// (HWSIM_MODEM_CHAOS): unsolicited reports and random bytes (0x00, 0x1A and
// 0xFF among them) in and between its answers, answers split at random
// points with random pauses, now and then a flood far longer than any
// buffer. The module's line is logged both ways with times
// (HWSIM_MODEM_LOG).
//
// Checked: every byte that the module put on the line within an exchange's
// window (from the command's arrival until WINDOW_CHECK_MS later, well
// inside the 2000 ms limit) came out on standard output, in order, within
// that pass's output; no pass took longer than the console's own limits
// allow; the console's resident size, sampled each minute, stayed flat; the
// console ended cleanly at the end of its input.
//
//   soak_console [seconds [seed]]
//
// Prints its figures and exits 0 when all of that held, 1 otherwise. Not run
// by ctest.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char PROMPT[] = "Please input the AT command\n:";
constexpr char REFUSED[] = "Command refused: longer than 99 characters, nothing sent\n";
constexpr char STARTED[] = "The module starts...";
constexpr size_t COMMAND_BUFFER = 100;

// The console's limits: each pass settles for 100 ms, its exchange for 100 ms
// more and then echoes for 2000 ms; a refused word only settles.
constexpr long PASS_MS = 100 + 100 + 2000;
constexpr long REFUSED_PASS_MS = 100;
// How much later than that a pass may end on a busy machine.
constexpr long STALL_LIMIT_MS = 1000;
// The module's bytes that must be echoed: those put on the line after the
// command arrived, up to this long after it.
constexpr uint64_t WINDOW_CHECK_MS = 1800;
// The hostile line begins once the start-up (about 5 s) is over: the start-up
// awaits "OK" to its first "AT", and a report inside that "OK" would make it
// pulse the power key.
constexpr long CHAOS_START_MS = 12000;
constexpr long RSS_SAMPLE_S = 60;
// Growth of the resident size from the first sample to the largest that still
// counts as flat.
constexpr long RSS_GROWTH_LIMIT_KB = 256;
constexpr uint64_t NS_PER_MS = 1000000;

uint64_t monotonicNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

struct Pass {
  std::string command;
  bool refused = false;
  uint64_t prompted_ns = 0;  // when its prompt showed
  uint64_t ended_ns = 0;     // when the next prompt showed
  std::string output;        // what the console wrote in between
};

struct Run {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Pass> passes;
  std::string startUp;       // the output before the first prompt
  bool stopping = false;     // no new command after the current pass
  bool finished = false;     // the last pass has ended
  std::string trailing;      // the output after the last prompt
};

// The resident size, and the part of it that is anonymous memory (heap,
// stacks) rather than pages of the program and its libraries.
struct Resident {
  long kb = -1;
  long anonKb = -1;
};

Resident residentOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  Resident r;
  while (std::getline(status, line)) {
    long kb;
    if (sscanf(line.c_str(), "VmRSS: %ld kB", &kb) == 1) r.kb = kb;
    if (sscanf(line.c_str(), "RssAnon: %ld kB", &kb) == 1) r.anonKb = kb;
  }
  return r;
}

std::string nextWord(std::mt19937& random) {
  // Queries only: nothing that changes the module's state for the passes after.
  static const char* const commands[] = {
      "AT",       "AT+CSQ",    "AT+CGMR",  "AT+CPIN?",  "AT+CGREG?", "AT+COPS?",
      "AT+CREG?", "AT+CGACT?", "ATI",      "AT+CMGF?",  "AT+CGMI",   "AT+CGSN",
      "AT+CMGR=9", "AT+XYZ",   "at+csq",   "+++",
  };
  size_t pick = std::uniform_int_distribution<size_t>(0, 99)(random);
  if (pick < 5) return std::string(COMMAND_BUFFER + pick * 40, 'A');  // longer than the buffer
  if (pick < 10) {  // a word of junk
    std::string junk = "X";
    size_t length = std::uniform_int_distribution<size_t>(1, 40)(random);
    for (size_t i = 0; i < length; ++i) {
      junk += static_cast<char>(std::uniform_int_distribution<int>('!', '~')(random));
    }
    return junk;
  }
  return commands[pick % (sizeof commands / sizeof commands[0])];
}

void typeWord(int input, const std::string& word) {
  std::string line = word + "\n";
  if (::write(input, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "soak: cannot write to the console's input: %s\n", std::strerror(errno));
    std::exit(1);
  }
}

// Reads the console's output; at each prompt the pass before it ends and the
// next word is typed.
void readConsole(int output, int input, Run& run, uint32_t seed) {
  std::mt19937 random(seed);
  std::string pending;
  bool started = false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(output, buf, sizeof buf);
    if (n <= 0) break;
    const uint64_t now = monotonicNs();
    pending.append(buf, static_cast<size_t>(n));
    size_t at;
    while ((at = pending.find(PROMPT)) != std::string::npos) {
      std::lock_guard<std::mutex> hold(run.lock);
      if (!started) {
        started = true;
        run.startUp = pending.substr(0, at);
      } else {
        run.passes.back().output = pending.substr(0, at);
        run.passes.back().ended_ns = now;
      }
      pending.erase(0, at + strlen(PROMPT));
      if (run.stopping) {
        run.finished = true;
        run.changed.notify_all();
        ::close(input);  // the end of input ends the console
        input = -1;
        continue;
      }
      Pass next;
      next.command = nextWord(random);
      next.refused = next.command.size() >= COMMAND_BUFFER;
      next.prompted_ns = now;
      run.passes.push_back(next);
      run.changed.notify_all();
      typeWord(input, next.command);
    }
  }
  std::lock_guard<std::mutex> hold(run.lock);
  run.trailing = pending;
  run.finished = true;
  run.changed.notify_all();
}

// ---- the line's log ---------------------------------------------------------

struct Line {
  std::string bytes;
  std::vector<uint64_t> t_ns;  // per byte
};

bool readLog(const std::string& path, Line& fromHost, Line& fromModule) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream all;
  all << in.rdbuf();
  const std::string log = all.str();
  size_t at = 0;
  while (at + 13 <= log.size()) {
    char direction = log[at];
    uint64_t t_ns;
    uint32_t count;
    memcpy(&t_ns, log.data() + at + 1, sizeof t_ns);
    memcpy(&count, log.data() + at + 9, sizeof count);
    at += 13;
    if (at + count > log.size()) return false;
    Line& line = direction == 'H' ? fromHost : fromModule;
    line.bytes.append(log, at, count);
    line.t_ns.insert(line.t_ns.end(), count, t_ns);
    at += count;
  }
  return at == log.size();
}

// How many bytes of window came out in order: the longest common
// subsequence of the two (only for a pass that went wrong).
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

std::string printable(const std::string& text, size_t most) {
  std::string out;
  for (char c : text.substr(0, most)) out += (c >= ' ' && c <= '~') ? c : '.';
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? atol(argv[1]) : 600;
  const uint32_t seed = argc > 2 ? static_cast<uint32_t>(atol(argv[2])) : 20261222;
  std::string self = argv[0];
  const std::string console = self.substr(0, self.rfind('/') + 1) + "gsm-console";
  if (access(console.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "soak: no program %s: build gsm-console first\n", console.c_str());
    return 1;
  }
  char folder[] = "/tmp/soak_console.XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string logPath = std::string(folder) + "/line.log";

  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return 1;
  const Clock::time_point start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]); close(in[1]); close(out[0]); close(out[1]);
    setenv("HWSIM_MODEM", "on", 1);
    setenv("HWSIM_MODEM_CHAOS", (std::to_string(seed) + ":" + std::to_string(CHAOS_START_MS)).c_str(), 1);
    setenv("HWSIM_MODEM_LOG", logPath.c_str(), 1);
    execl(console.c_str(), "gsm-console", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  signal(SIGPIPE, SIG_IGN);

  Run run;
  std::thread reader([&] { readConsole(out[0], in[1], run, seed + 1); });

  std::printf("soak of %ld s, seed %u: %s, line log %s\n", seconds, seed, console.c_str(),
              logPath.c_str());
  {
    std::unique_lock<std::mutex> hold(run.lock);
    if (!run.changed.wait_for(hold, std::chrono::seconds(60), [&] { return !run.passes.empty() || run.finished; }) ||
        run.passes.empty()) {
      std::printf("the console did not come up within 60 s\n");
      kill(child, SIGKILL);
      return 1;
    }
  }
  const long startUpMs = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  std::printf("start-up done after %ld ms\n", startUpMs);
  std::fflush(stdout);

  // Resident size each minute, from the first pass on.
  std::vector<Resident> rss{residentOf(child)};
  const Clock::time_point soakStart = Clock::now();
  long nextSample = RSS_SAMPLE_S;
  while (Clock::now() - soakStart < std::chrono::seconds(seconds)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (Clock::now() - soakStart >= std::chrono::seconds(nextSample)) {
      rss.push_back(residentOf(child));
      std::printf("  %4ld s: resident %ld kB, of which anonymous %ld kB\n", nextSample,
                  rss.back().kb, rss.back().anonKb);
      std::fflush(stdout);
      nextSample += RSS_SAMPLE_S;
    }
  }
  {
    std::unique_lock<std::mutex> hold(run.lock);
    run.stopping = true;
    run.changed.wait_for(hold, std::chrono::seconds(30), [&] { return run.finished; });
  }
  rss.push_back(residentOf(child));

  // The end of input ends the console.
  int status = -1;
  for (int i = 0; i < 100 && waitpid(child, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  reader.join();
  const bool cleanEnd = WIFEXITED(status) && WEXITSTATUS(status) == 0;

  Line fromHost, fromModule;
  if (!readLog(logPath, fromHost, fromModule)) {
    std::printf("the line's log %s cannot be read\n", logPath.c_str());
    return 1;
  }

  uint64_t windowBytes = 0, echoed = 0, lost = 0, badPasses = 0, refused = 0;
  long largestPassMs = 0, largestStallMs = 0;
  size_t searched = 0;
  // The last pass has no output of its own when the console was still in it.
  size_t checked = run.passes.size();
  if (checked > 0 && run.passes.back().ended_ns == 0) checked--;
  for (size_t k = 0; k < checked; ++k) {
    const Pass& pass = run.passes[k];
    const long took = static_cast<long>((pass.ended_ns - pass.prompted_ns) / NS_PER_MS);
    const long limit = pass.refused ? REFUSED_PASS_MS : PASS_MS;
    largestPassMs = std::max(largestPassMs, took);
    largestStallMs = std::max(largestStallMs, took - limit);
    bool good = took - limit <= STALL_LIMIT_MS;
    std::string window;
    if (pass.refused) {
      refused++;
      good = good && pass.output == REFUSED;
    } else {
      // The exchange's one copy: its last byte opens the window. It comes
      // after the pass's prompt (the start-up sent commands too).
      const std::string line = pass.command + "\r\n";
      auto typed = std::lower_bound(fromHost.t_ns.begin(), fromHost.t_ns.end(), pass.prompted_ns);
      searched = std::max(searched, static_cast<size_t>(typed - fromHost.t_ns.begin()));
      size_t sent = fromHost.bytes.find(line, searched);
      if (sent == std::string::npos) {
        std::printf("pass %zu (%s): the module never heard its command\n", k + 1,
                    printable(pass.command, 20).c_str());
        badPasses++;
        break;
      }
      searched = sent + line.size();
      const uint64_t opens = fromHost.t_ns[searched - 1];
      const uint64_t closes = opens + WINDOW_CHECK_MS * NS_PER_MS;
      auto begin = std::upper_bound(fromModule.t_ns.begin(), fromModule.t_ns.end(), opens);
      auto end = std::upper_bound(fromModule.t_ns.begin(), fromModule.t_ns.end(), closes);
      window = fromModule.bytes.substr(static_cast<size_t>(begin - fromModule.t_ns.begin()),
                                       static_cast<size_t>(end - begin));
      windowBytes += window.size();
      size_t matched = window.size();
      if (pass.output.find(window) == std::string::npos) {
        matched = echoedInOrder(window, pass.output);
        good = false;
      }
      echoed += matched;
      lost += window.size() - matched;
    }
    if (!good) {
      badPasses++;
      std::printf("pass %zu (%s): took %ld ms, %zu bytes out, %zu in the window\n", k + 1,
                  printable(pass.command, 20).c_str(), took, pass.output.size(), window.size());
    }
  }

  const long rssFirst = rss.front().kb;
  const long rssLast = rss.back().kb;
  long rssMost = 0;
  for (const Resident& r : rss) rssMost = std::max(rssMost, r.kb);
  const bool flat = rssFirst > 0 && rssMost - rssFirst <= RSS_GROWTH_LIMIT_KB;
  const bool startedWell = run.startUp.find(STARTED) != std::string::npos;
  std::printf("passes checked: %zu (%llu refused as too long), bad: %llu\n", checked,
              static_cast<unsigned long long>(refused), static_cast<unsigned long long>(badPasses));
  std::printf("bytes sent by the module: %zu; in exchange windows: %llu; echoed: %llu; lost: %llu\n",
              fromModule.bytes.size(), static_cast<unsigned long long>(windowBytes),
              static_cast<unsigned long long>(echoed), static_cast<unsigned long long>(lost));
  std::printf("bytes written by the console to the module: %zu\n", fromHost.bytes.size());
  std::printf("largest pass: %ld ms; largest stall beyond the console's limit: %ld ms (allowed %ld)\n",
              largestPassMs, largestStallMs, STALL_LIMIT_MS);
  std::printf("resident size: first %ld kB, last %ld kB, most %ld kB (%s); anonymous: first %ld kB, "
              "last %ld kB\n",
              rssFirst, rssLast, rssMost, flat ? "flat" : "GROWING", rss.front().anonKb,
              rss.back().anonKb);
  std::printf("start-up: %s; end of input: %s\n", startedWell ? "ended with \"The module starts...\"" : "FAILED",
              cleanEnd ? "exit status 0" : "NOT a clean exit");
  const bool good = lost == 0 && badPasses == 0 && flat && cleanEnd && startedWell && checked > 0;
  std::printf("%s\n", good ? "soak passed" : "soak FAILED");
  if (good) {
    unlink(logPath.c_str());
    rmdir(folder);
  }
  return good ? 0 : 1;
}
