// The kernel's sysfs GPIO interface on the simulated board:
// sys/class/gpio/export, unexport, and gpioN/edge, gpioN/value for every
// exported pin, and the gpiochipN entries (base, label, ngpio) of the pin
// chip and of the firmware's GPIO expander. As on a current kernel, N is the
// chip's base plus the pin's number: the pin chip's base is 512 unless
// HWSIM_GPIO_BASE chooses another (0 as on the Raspberry Pi kernels before
// 6.6, 1994 as on Debian's 6.1 armhf kernel). The kernel's other chips
// number their lines elsewhere; here no line but the pin chip's can be
// exported.
//
// The kernel acts on each write to these files at once. Here they are plain
// files, so the board takes in what was written the next time anybody looks
// at the folder: the system's next lookup of a path in it (board_path), a
// pin change, or a test's question. Each lookup of a file that the system
// writes empties it first, so that what follows is one write; the text then
// stays in the file for a test to read. A write that the kernel would refuse
// (exporting an exported pin: EBUSY; a bad number or edge word: EINVAL)
// still lands in the file, since a plain file cannot refuse it; the board
// records the refusal with the write and changes nothing.
//
// board_poll on a descriptor of gpioN/value waits for the pin's next edge
// that matches the edge word, as the kernel's sysfs_notify does: edges that
// come while the descriptor is not waiting are kept (one wake-up for all of
// them). The wait is a condition wait, a cancellation point as the
// kernel's poll is (and one that ThreadSanitizer follows through a
// cancellation, which it does not for a blocking system call).
//
// One file, longer than most, because the folder's files, the writes taken
// in and the waiting watchers all work on one state: the exported pins.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "sim/board/environment.h"
#include "sim/board/kernel_devices.h"
#include "sim/board/no_cancel.h"
#include "sim/board/register_block.h"
#include "sim/board/seam.h"
#include "sim/common/board_clock.h"
#include "sim/sim.h"

namespace hwsim {
namespace {

const char* const GPIO_FOLDER = "/sys/class/gpio";
const char* const EXPORT_FILE = "export";
const char* const UNEXPORT_FILE = "unexport";
const char* const EDGE_FILE = "edge";
const char* const VALUE_FILE = "value";
const char* const INITIAL_EDGE = "none\n";

// The pin chips of the BCM2835 family and of the BCM2711, and the GPIO
// expander that the firmware offers beside them on the Pi 3 and 4.
struct ChipKind {
  const char* name;  // as HWSIM_GPIO_CHIP names it
  const char* label;
  int lines;
};
constexpr ChipKind BCM2835_CHIP = {"bcm2835", "pinctrl-bcm2835", 54};
constexpr ChipKind BCM2711_CHIP = {"bcm2711", "pinctrl-bcm2711", 58};
const char* const EXPANDER_LABEL = "raspberrypi-exp-gpio";
constexpr int EXPANDER_LINES = 8;
// Where the expander sat below the pin chip on the kernels with base 0.
constexpr int OLD_EXPANDER_BASE = 504;

constexpr int DEFAULT_CHIP_BASE = 512;
// Sysfs numbers are ints; the largest base leaves room for the lines.
constexpr long LARGEST_CHIP_BASE = 1000000;

// What the kernel's poll answers for a sysfs attribute: always readable and
// writable (DEFAULT_POLLMASK), and POLLERR | POLLPRI once an edge came.
constexpr short DEFAULT_POLLMASK = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;
constexpr short EDGE_POLLMASK = POLLERR | POLLPRI;
// Errors are reported whether asked for or not.
constexpr short ALWAYS_REPORTED = POLLERR | POLLHUP;

constexpr size_t SMALL_FILE = 64;

// Value files of unexported pins that the board still knows. A descriptor
// kept open across the unexport is rare (and the caller's fault); the latest
// few are enough.
constexpr size_t UNEXPORTED_KEPT = 64;

// A descriptor of a value file whose pin has been unexported since it opened.
constexpr int PIN_GONE = -2;

enum class Edge { None, Rising, Falling, Both };

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

// An exported pin.
struct Line {
  Edge edge = Edge::None;
  bool edge_pending = false;  // the edge file was emptied for a write to come
  uint64_t events = 0;        // edges reported on the value file since export
  uint64_t opened_at = 0;     // events at the latest lookup of the value file
  FileId value;               // the value file, to know its descriptors
};

// A descriptor of a value file, known from its waits. Like the kernel's open
// file, it remembers the last event it was woken for.
struct Reader {
  int pin = -1;
  FileId file;
  uint64_t seen = 0;
};

// A thread waiting in board_poll.
struct Waiter {
  int pin;
  int fd;  // the value-file descriptor it waits on
};

struct Sysfs {
  Sysfs() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&changed, &attr);
    pthread_condattr_destroy(&attr);
  }
  // Broadcast, with the board locked, at every reported edge and unexport.
  pthread_cond_t changed;
  std::string folder;  // the root folder's sys/class/gpio
  // The pin chip: its line n is GPIO n, sysfs number base + n.
  int base = DEFAULT_CHIP_BASE;
  ChipKind chip = BCM2835_CHIP;
  bool export_pending = false;
  bool unexport_pending = false;
  std::map<int, Line> lines;
  std::map<int, Reader> readers;  // by descriptor
  std::deque<FileId> unexported;  // value files of pins unexported since
  std::set<Waiter*> waiters;
  std::vector<SysfsWrite> writes;
  uint64_t cancellable_waits = 0;  // blocked with the caller's cancellation on
};

Sysfs& sysfs() {
  static auto* s = new Sysfs;
  return *s;
}

// ---- files ----------------------------------------------------------------

std::string pin_folder(int pin) { return "gpio" + std::to_string(sysfs().base + pin); }

// The pin chip's line that a sysfs number names; false for a number of no
// line of it.
bool line_of(int number, int& pin) {
  const Sysfs& s = sysfs();
  if (number < s.base || number - s.base >= s.chip.lines) return false;
  pin = number - s.base;
  return true;
}

std::string path_of(const std::string& name) { return sysfs().folder + "/" + name; }

std::string read_small(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[SMALL_FILE];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

void write_file(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::close(fd);
}

// Rewrites a file that is there (a missing file stays missing: a fault).
void update_file(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::close(fd);
}

// A file or (under the sysfs-value-read fault) a folder.
void remove_entry(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno == EISDIR) ::rmdir(path.c_str());
}

bool is_regular(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileId id_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

bool was_unexported(const FileId& file) {
  const auto& gone = sysfs().unexported;
  return std::find(gone.begin(), gone.end(), file) != gone.end();
}

void forget_unexported(const FileId& file) {
  auto& gone = sysfs().unexported;
  gone.erase(std::remove(gone.begin(), gone.end(), file), gone.end());
}

void remember_unexported(const FileId& file) {
  auto& gone = sysfs().unexported;
  gone.push_back(file);
  if (gone.size() > UNEXPORTED_KEPT) gone.pop_front();
}

std::string level_text(int level) { return level ? "1\n" : "0\n"; }

// ---- what the kernel does with a write ----------------------------------

// kstrtouint: decimal digits, one line end allowed.
bool parse_pin(const std::string& text, int& pin) {
  std::string digits = text;
  if (!digits.empty() && digits.back() == '\n') digits.pop_back();
  if (digits.empty() || digits.size() > 9) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  pin = std::atoi(digits.c_str());
  return true;
}

bool parse_edge(const std::string& text, Edge& edge) {
  std::string word = text;
  if (!word.empty() && word.back() == '\n') word.pop_back();
  if (word == "none") edge = Edge::None;
  else if (word == "rising") edge = Edge::Rising;
  else if (word == "falling") edge = Edge::Falling;
  else if (word == "both") edge = Edge::Both;
  else return false;
  return true;
}

const char* edge_name(Edge edge) {
  switch (edge) {
    case Edge::Rising: return "rising";
    case Edge::Falling: return "falling";
    case Edge::Both: return "both";
    case Edge::None: break;
  }
  return "none";
}

void wake_waiters() {
  clock_wake_channel(ClockChannel::Sysfs);
  pthread_cond_broadcast(&sysfs().changed);
}

// On virtual time a wait's deadline is the board's: the clock ends the wait
// and this wakes it.
void wake_waiters_for_clock() {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  pthread_cond_broadcast(&sysfs().changed);
}

int do_export(int number) {
  Sysfs& s = sysfs();
  int pin = -1;
  if (!line_of(number, pin)) return EINVAL;
  if (s.lines.count(pin)) return EBUSY;
  std::string folder = path_of(pin_folder(pin));
  ::mkdir(folder.c_str(), 0755);
  write_file(folder + "/" + EDGE_FILE, INITIAL_EDGE);
  write_file(folder + "/" + VALUE_FILE, level_text(pin_level(pin)));
  Line line;
  line.value = id_of(folder + "/" + VALUE_FILE);
  forget_unexported(line.value);  // the file system gave the number out again
  s.lines[pin] = line;
  return 0;
}

int do_unexport(int number) {
  Sysfs& s = sysfs();
  int pin = -1;
  if (!line_of(number, pin)) return EINVAL;
  auto it = s.lines.find(pin);
  if (it == s.lines.end()) return EINVAL;
  // Descriptors still open on the value file now get an error at once from
  // every poll, as the kernel gives them; wake those that wait.
  remember_unexported(it->second.value);
  s.lines.erase(it);
  std::string folder = path_of(pin_folder(pin));
  remove_entry(folder + "/" + EDGE_FILE);
  remove_entry(folder + "/" + VALUE_FILE);
  ::rmdir(folder.c_str());
  wake_waiters();
  return 0;
}

void record(const std::string& file, const std::string& text, int error) {
  sysfs().writes.push_back(SysfsWrite{file, text, error});
}

// Takes in a write to export or unexport, once the system has made it.
void settle_number_file(const char* name, bool& pending, int (*act)(int)) {
  if (!pending) return;
  std::string text = read_small(path_of(name));
  if (text.empty()) return;  // not written yet
  pending = false;
  int pin = -1;
  record(name, text, parse_pin(text, pin) ? act(pin) : EINVAL);
}

void settle_edge(int pin, Line& line) {
  if (!line.edge_pending) return;
  std::string file = pin_folder(pin) + "/" + EDGE_FILE;
  std::string text = read_small(path_of(file));
  if (text.empty()) return;
  line.edge_pending = false;
  Edge edge;
  bool valid = parse_edge(text, edge);
  if (valid) line.edge = edge;
  record(file, text, valid ? 0 : EINVAL);
}

void settle() {
  Sysfs& s = sysfs();
  // In the order the system writes them: a pin is exported, then its edge set.
  settle_number_file(UNEXPORT_FILE, s.unexport_pending, do_unexport);
  settle_number_file(EXPORT_FILE, s.export_pending, do_export);
  for (auto& [pin, line] : s.lines) settle_edge(pin, line);
}

// ---- lookups by the system ------------------------------------------------

// Empties a file the system is about to write, or takes it away under its
// fault.
void prepare_written_file(const std::string& path, const char* fault_name, bool& pending) {
  if (fault(fault_name)) {
    ::unlink(path.c_str());
    pending = false;
    return;
  }
  write_file(path, "");
  pending = true;
}

void prepare_value_file(int pin, Line& line) {
  Sysfs& s = sysfs();
  std::string path = path_of(pin_folder(pin) + "/" + VALUE_FILE);
  if (fault("sysfs-value")) {
    remove_entry(path);
  } else if (fault("sysfs-value-read")) {
    // Opens, but every read fails (EISDIR).
    if (!is_folder(path)) {
      remove_entry(path);
      ::mkdir(path.c_str(), 0755);
    }
  } else if (!is_regular(path)) {
    remove_entry(path);
    write_file(path, level_text(pin_level(pin)));
  }
  line.value = id_of(path);
  forget_unexported(line.value);
  // A fresh descriptor follows: it counts edges from here on, like the
  // kernel's open.
  line.opened_at = line.events;
  for (auto it = s.readers.begin(); it != s.readers.end();) {
    it = it->second.pin == pin ? s.readers.erase(it) : std::next(it);
  }
}

// "gpioN/edge" or "gpioN/value": the pin chip's line that N names, and the
// file's name.
bool parse_pin_file(const std::string& name, int& pin, std::string& file) {
  if (name.compare(0, 4, "gpio") != 0) return false;
  size_t slash = name.find('/');
  if (slash == std::string::npos) return false;
  int number = -1;
  if (!parse_pin(name.substr(4, slash - 4), number) || !line_of(number, pin)) return false;
  file = name.substr(slash + 1);
  return true;
}

void on_pin_change(int pin, int level, uint64_t) {
  NoCancel hold_off;
  Sysfs& s = sysfs();
  if (s.folder.empty()) return;
  settle();
  auto it = s.lines.find(pin);
  if (it == s.lines.end()) return;
  Line& line = it->second;
  update_file(path_of(pin_folder(pin) + "/" + VALUE_FILE), level_text(level));
  // Listeners hear of changes only, so the level before was the other one.
  bool matches = line.edge == Edge::Both || (line.edge == Edge::Rising && level) ||
                 (line.edge == Edge::Falling && !level);
  if (!matches) return;
  ++line.events;
  wake_waiters();
}

// ---- waits ------------------------------------------------------------------

// The pin whose value file fd is open on, -1 for any other descriptor.
int value_file_pin(int fd, FileId& file) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  file = {st.st_dev, st.st_ino};
  for (const auto& [pin, line] : sysfs().lines) {
    if (line.value == file) return pin;
  }
  return -1;
}

Reader& reader_of(int fd, int pin, const FileId& file) {
  Sysfs& s = sysfs();
  auto it = s.readers.find(fd);
  if (it == s.readers.end() || it->second.pin != pin || !(it->second.file == file)) {
    Reader fresh;
    fresh.pin = pin;
    fresh.file = file;
    fresh.seen = s.lines[pin].opened_at;
    it = s.readers.insert_or_assign(fd, fresh).first;
  }
  return it->second;
}

// What poll reports now for the descriptor; 0 while it has to wait.
short ready_events(struct pollfd& entry, int pin, const FileId& file) {
  Sysfs& s = sysfs();
  short asked = static_cast<short>(entry.events | ALWAYS_REPORTED);
  if (was_unexported(file)) return static_cast<short>((DEFAULT_POLLMASK | EDGE_POLLMASK) & asked);
  auto line = s.lines.find(pin);
  if (line == s.lines.end()) return 0;  // no longer a value file it knows of
  Reader& reader = reader_of(entry.fd, pin, file);
  short ready = static_cast<short>(DEFAULT_POLLMASK & asked);
  if (reader.seen != line->second.events) ready = static_cast<short>(ready | (EDGE_POLLMASK & asked));
  return ready;
}

// Takes in the wake-up that ready_events reported.
void consume(int fd, int pin) {
  Sysfs& s = sysfs();
  auto line = s.lines.find(pin);
  auto reader = s.readers.find(fd);
  if (line != s.lines.end() && reader != s.readers.end()) reader->second.seen = line->second.events;
}

// Registered for the time of a wait, with the board locked; released however
// the wait ends, cancellation included (a cancelled condition wait takes
// the lock again before the thread unwinds).
class WaitRegistration {
 public:
  WaitRegistration(int pin, int fd) : waiter_{pin, fd} { sysfs().waiters.insert(&waiter_); }
  ~WaitRegistration() { sysfs().waiters.erase(&waiter_); }
  WaitRegistration(const WaitRegistration&) = delete;
  WaitRegistration& operator=(const WaitRegistration&) = delete;

 private:
  Waiter waiter_;
};

timespec deadline_after(int timeout_ms) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += timeout_ms / 1000;
  t.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000;
  if (t.tv_nsec >= 1000000000) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000;
  }
  return t;
}

// The descriptor is swapped for one of a folder, so that the read that
// follows the wake-up fails.
void spoil_reads(int fd) {
  int folder = ::open(sysfs().folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  ::dup2(folder, fd);
  ::close(folder);
}

// How many of the other descriptors are ready now, their revents set.
int others_ready(struct pollfd* others, nfds_t count) {
  if (count == 0) return 0;
  int ready = ::poll(others, count, 0);
  return ready > 0 ? ready : 0;
}

// fds[0] is the value file; the others are plain descriptors (a wake-up of
// the caller's), looked at each time the wait wakes.
int wait_for_edge(struct pollfd* fds, nfds_t count, int pin, const FileId& file, int timeout_ms) {
  NoCancel hold_off;
  struct pollfd& entry = fds[0];
  // Locked once, as the condition wait needs it.
  std::unique_lock<std::recursive_mutex> hold(board_lock());
  WaitRegistration registration(pin, entry.fd);
  const timespec deadline = deadline_after(timeout_ms < 0 ? 0 : timeout_ms);
  const uint64_t board_deadline =
      timeout_ms < 0 ? WAIT_FOREVER_NS : clock_now_ns() + static_cast<uint64_t>(timeout_ms) * 1000000;
  for (;;) {
    if (fault("sysfs-poll")) {
      errno = ENOMEM;
      return -1;
    }
    if (fault("sysfs-poll-eintr")) {
      set_fault("sysfs-poll-eintr", false);
      errno = EINTR;
      return -1;
    }
    settle();
    short ready = ready_events(entry, pin, file);
    int others = others_ready(fds + 1, count - 1);
    if (ready || others) {
      if (ready) consume(entry.fd, pin);
      entry.revents = ready;
      if ((ready & POLLPRI) && fault("sysfs-value-read")) spoil_reads(entry.fd);
      return (ready ? 1 : 0) + others;
    }
    // The wait is the one place where the caller's cancellation acts, as
    // it does in the kernel's poll.
    const bool cancellable = !fault("sysfs-poll-lost-cancel");
    if (cancellable && hold_off.caller_cancellable()) ++sysfs().cancellable_waits;
    int waited = 0;
    if (clock_is_virtual()) {
      // Registered with the clock before the cancellation may act: only the
      // condition wait itself is a cancellation point.
      ClockWait on_board(board_deadline, wake_waiters_for_clock, nullptr, ClockChannel::Sysfs);
      while (!on_board.ended()) {
        if (cancellable) hold_off.allow();
        pthread_cond_wait(&sysfs().changed, board_lock().native_handle());
        hold_off.forbid();
      }
      if (clock_now_ns() >= board_deadline) waited = ETIMEDOUT;
    } else {
      if (cancellable) hold_off.allow();
      waited = timeout_ms < 0
                   ? pthread_cond_wait(&sysfs().changed, board_lock().native_handle())
                   : pthread_cond_timedwait(&sysfs().changed, board_lock().native_handle(), &deadline);
      hold_off.forbid();
    }
    if (waited == ETIMEDOUT) {
      entry.revents = 0;
      return 0;
    }
  }
}

}  // namespace

namespace {

// The pin chip that HWSIM_GPIO_CHIP and HWSIM_GPIO_BASE choose; by default
// the chip of the board's processor at base 512.
void choose_chip(Sysfs& s) {
  std::string chip = env("HWSIM_GPIO_CHIP");
  if (chip.empty()) {
    s.chip = soc() == Soc::BCM2711 ? BCM2711_CHIP : BCM2835_CHIP;
  } else if (chip == BCM2835_CHIP.name) {
    s.chip = BCM2835_CHIP;
  } else if (chip == BCM2711_CHIP.name) {
    s.chip = BCM2711_CHIP;
  } else {
    bad_setting("HWSIM_GPIO_CHIP", "must be bcm2835 or bcm2711, not '" + chip + "'");
  }
  std::string base = env("HWSIM_GPIO_BASE");
  if (!base.empty()) {
    int value = -1;
    if (!parse_pin(base, value) || value > LARGEST_CHIP_BASE) {
      bad_setting("HWSIM_GPIO_BASE", "must be a number from 0 to 1000000, not '" + base + "'");
    }
    s.base = value;
  }
}

void list_chip(int base, const char* label, int lines) {
  std::string folder = path_of("gpiochip" + std::to_string(base));
  ::mkdir(folder.c_str(), 0755);
  write_file(folder + "/base", std::to_string(base) + "\n");
  write_file(folder + "/label", std::string(label) + "\n");
  write_file(folder + "/ngpio", std::to_string(lines) + "\n");
}

}  // namespace

void start_sysfs_gpio(const std::string& root) {
  Sysfs& s = sysfs();
  s.folder = root + GPIO_FOLDER;
  choose_chip(s);
  write_file(path_of(EXPORT_FILE), "");
  write_file(path_of(UNEXPORT_FILE), "");
  // The expander first: a reader that took the first chip it found would
  // take the wrong one.
  list_chip(s.base == 0 ? OLD_EXPANDER_BASE : s.base + s.chip.lines, EXPANDER_LABEL, EXPANDER_LINES);
  list_chip(s.base, s.chip.label, s.chip.lines);
  add_pin_listener(on_pin_change);
}

void sysfs_gpio_lookup(const std::string& path) {
  Sysfs& s = sysfs();
  const std::string prefix = std::string(GPIO_FOLDER) + "/";
  const bool whole_folder = path == GPIO_FOLDER;
  if (s.folder.empty() || (!whole_folder && path.compare(0, prefix.size(), prefix) != 0)) return;
  NoCancel hold_off;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  settle();
  if (whole_folder) return;  // listed: what was written shows in the listing
  std::string name = path.substr(prefix.size());
  if (name == EXPORT_FILE) {
    prepare_written_file(path_of(name), "sysfs-export", s.export_pending);
    return;
  }
  if (name == UNEXPORT_FILE) {
    prepare_written_file(path_of(name), "sysfs-unexport", s.unexport_pending);
    return;
  }
  int pin = -1;
  std::string file;
  if (!parse_pin_file(name, pin, file)) return;
  auto it = s.lines.find(pin);
  if (it == s.lines.end()) return;  // not exported: no such file, as in the kernel
  if (file == EDGE_FILE) {
    prepare_written_file(path_of(name), "sysfs-edge", it->second.edge_pending);
  } else if (file == VALUE_FILE) {
    prepare_value_file(pin, it->second);
  }
}

// ---- for tests ----------------------------------------------------------------

int sysfs_gpio_base() {
  root();
  return sysfs().base;
}

std::string sysfs_gpio_label() {
  root();
  return sysfs().chip.label;
}

int sysfs_gpio_lines() {
  root();
  return sysfs().chip.lines;
}

int sysfs_number(int pin) { return sysfs_gpio_base() + pin; }

std::vector<SysfsWrite> sysfs_writes(const std::string& file) {
  root();
  NoCancel hold_off;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  settle();
  std::vector<SysfsWrite> out;
  for (const SysfsWrite& w : sysfs().writes) {
    if (file.empty() || w.file == file) out.push_back(w);
  }
  return out;
}

void clear_sysfs_writes() {
  root();
  NoCancel hold_off;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  settle();
  sysfs().writes.clear();
}

bool sysfs_exported(int pin) {
  root();
  NoCancel hold_off;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  settle();
  return sysfs().lines.count(pin) != 0;
}

std::string sysfs_edge(int pin) {
  root();
  NoCancel hold_off;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  settle();
  auto it = sysfs().lines.find(pin);
  return it == sysfs().lines.end() ? "" : edge_name(it->second.edge);
}

uint64_t sysfs_edges_reported(int pin) {
  root();
  NoCancel hold_off;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  settle();
  auto it = sysfs().lines.find(pin);
  return it == sysfs().lines.end() ? 0 : it->second.events;
}

int sysfs_waiters(int pin, bool idle_only) {
  root();
  NoCancel hold_off;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  settle();
  Sysfs& s = sysfs();
  int count = 0;
  for (Waiter* w : s.waiters) {
    if (w->pin != pin) continue;
    if (idle_only) {
      auto line = s.lines.find(pin);
      auto reader = s.readers.find(w->fd);
      if (line == s.lines.end() || reader == s.readers.end()) continue;
      if (reader->second.seen != line->second.events) continue;
    }
    ++count;
  }
  return count;
}

uint64_t sysfs_cancellable_waits() {
  root();
  NoCancel hold_off;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  return sysfs().cancellable_waits;
}

bool sysfs_wait_idle(int pin, int timeout_ms) {
  // A test's bound, on the wall clock: virtual time stands still while the
  // test sleeps here, and a watcher that never comes back would hang it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (sysfs_waiters(pin, true) > 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    usleep(1000);
  }
}

namespace seam {

int board_poll(struct pollfd* fds, nfds_t count, int timeout_ms) {
  // A line request of the GPIO character device waits in gpio_cdev.cpp.
  if (count >= 1 && is_line_request(fds[0].fd)) return wait_line_events(fds, count, timeout_ms);
  int pin = -1;
  FileId file;
  if (count >= 1) {
    NoCancel hold_off;
    root();
    std::lock_guard<std::recursive_mutex> hold(board_lock());
    pin = value_file_pin(fds[0].fd, file);
    if (pin < 0 && was_unexported(file)) pin = PIN_GONE;
  }
  if (pin == -1) return ::poll(fds, count, timeout_ms);
  for (nfds_t i = 1; i < count; ++i) fds[i].revents = 0;
  return wait_for_edge(fds, count, pin, file, timeout_ms);
}

void board_wake(int fd) {
  const uint64_t one = 1;
  ssize_t written = ::write(fd, &one, sizeof one);
  (void)written;
  NoCancel hold_off;
  root();
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  wake_waiters();
  wake_line_waiters();
}

}  // namespace seam
}  // namespace hwsim
