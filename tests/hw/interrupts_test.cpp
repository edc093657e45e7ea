// Pin-change interrupts on the simulated board, on both ways down: sysfs GPIO
// on the register path (what is written to export, edge and unexport), the
// line request's edge events on the kernel path; which edges call the
// handler, the watcher's lifetime, the pin chips of the kernels in use, and
// the exit paths. One
// file, long as it is: the cases share the handlers and the watcher's
// waits.
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/gpio.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hw/hw.h"
#include "sim/sim.h"
#include "tests/support/child.h"

namespace hwsim {

bool operator==(const SysfsWrite& a, const SysfsWrite& b) {
  return a.file == b.file && a.text == b.text && a.error == b.error;
}

void PrintTo(const SysfsWrite& w, std::ostream* os) {
  *os << "{" << w.file << ", \"" << w.text << "\", " << w.error << "}";
}

}  // namespace hwsim

namespace {

constexpr int WAIT_MS = 10000;
constexpr int PIN = 4;  // the pin most cases watch

constexpr uint64_t EDGE_FLAGS = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;

// The watcher's wait on either way down: the sysfs value file (the register
// path), or the pin's line request (the kernel path).
bool watcherIdle(int pin) {
  return hwKernelPath() ? hwsim::gpio_line_wait_idle(pin, WAIT_MS) : hwsim::sysfs_wait_idle(pin, WAIT_MS);
}
int waitersOn(int pin) { return hwKernelPath() ? hwsim::gpio_line_waiters(pin) : hwsim::sysfs_waiters(pin); }
// The pin is handed over for its edges: exported, or its line reporting them.
bool watched(int pin) {
  return hwKernelPath() ? (hwsim::gpio_line_flags(pin) & EDGE_FLAGS) != 0 : hwsim::sysfs_exported(pin);
}
uint64_t cancellableWaits() {
  return hwKernelPath() ? hwsim::gpio_line_cancellable_waits() : hwsim::sysfs_cancellable_waits();
}
// The edge flags of the pin's line on the kernel path.
uint64_t lineEdges(int pin) { return hwsim::gpio_line_flags(pin) & EDGE_FLAGS; }

#define SYSFS_CASE() \
  if (hwKernelPath()) GTEST_SKIP() << "sysfs GPIO: the register path's interrupts"

std::atomic<int> callsA{0};
std::atomic<int> callsB{0};
std::atomic<pthread_t> handlerThread{0};

void handlerA() {
  handlerThread = pthread_self();
  ++callsA;
}

void handlerB() { ++callsB; }

std::set<std::string> entriesIn(const char* folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder);
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.insert(entry->d_name);
  }
  closedir(dir);
  return names;
}

int openDescriptors() { return static_cast<int>(entriesIn("/proc/self/fd").size()); }
// The process's threads, by their kernel ids. A thread that has been joined
// may still be listed for a moment: the kernel drops it a little later.
std::set<std::string> threadIds() { return entriesIn("/proc/self/task"); }

// The names the kernel gives a pin: its sysfs number (the pin chip's base
// plus the GPIO number) and the files of its folder.
std::string number(int pin) { return std::to_string(hwsim::sysfs_number(pin)); }
std::string pinFile(int pin, const char* file) { return "gpio" + number(pin) + "/" + file; }

std::string fileText(const std::string& sysfsName) {
  std::ifstream in(hwsim::root() + "/sys/class/gpio/" + sysfsName, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The threads listed now that were not listed at `before`. Ids are not
// reused until the kernel's numbers wrap, and a thread still listed from an
// earlier case only leaves the list.
int threadsSince(const std::set<std::string>& before) {
  int count = 0;
  for (const std::string& id : threadIds()) count += before.count(id) == 0 ? 1 : 0;
  return count;
}

// Waits until exactly want threads are new since `before`, within the bound:
// a joined thread leaves the kernel's list a moment after the join.
bool newThreadsBecome(const std::set<std::string>& before, int want) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (threadsSince(before) != want) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class Interrupts : public ::testing::Test {
 protected:
  void SetUp() override {
    callsA = 0;
    callsB = 0;
    handlerThread = 0;
    hwsim::drive_pin(PIN, LOW);
    hwsim::clear_sysfs_writes();
    baseThreads = threadIds();
  }

  void TearDown() override {
    if (idThread4 != 0) detachInterrupt(PIN);
    hwsim::release_pin(PIN);
  }

  // Drives the pin and waits until its watcher has handled what the edge
  // brought and waits again.
  void drive(int level) {
    hwsim::drive_pin(PIN, level);
    ASSERT_TRUE(watcherIdle(PIN)) << "the watcher did not come back to its wait";
  }

  // On the kernel path the pin's line request is made at its first use and
  // kept: made before a case counts descriptors.
  static void keepLineRequest() {
    if (!hwKernelPath()) return;
    pinMode(PIN, INPUT);
  }

  // Whether the watchers a case starts have ended.
  bool newThreadsBecome(int want) { return ::newThreadsBecome(baseThreads, want); }

  std::set<std::string> baseThreads;
};

TEST_F(Interrupts, AttachExportsThePinSetsItsEdgeAndStartsAWatcherInItsSlot) {
  if (hwKernelPath()) {
    attachInterrupt(PIN, handlerA, RISING);
    ASSERT_TRUE(watcherIdle(PIN));
    EXPECT_EQ(lineEdges(PIN), uint64_t{GPIO_V2_LINE_FLAG_EDGE_RISING});
    EXPECT_NE(hwsim::gpio_line_flags(PIN) & GPIO_V2_LINE_FLAG_INPUT, 0u);
    EXPECT_EQ(hwsim::gpio_line_consumer(PIN), "pigsm");
    EXPECT_EQ(hwsim::sysfs_writes(), std::vector<hwsim::SysfsWrite>{}) << "no sysfs on the kernel path";
    EXPECT_NE(idThread4, pthread_t{0});
    EXPECT_EQ(waitersOn(PIN), 1);
    drive(HIGH);
    EXPECT_EQ(callsA, 1);
    EXPECT_TRUE(pthread_equal(handlerThread.load(), idThread4));
    return;
  }
  const uint64_t start = hwsim::now_ns();
  attachInterrupt(PIN, handlerA, RISING);
  const uint64_t took = hwsim::now_ns() - start;

  EXPECT_GE(took, 1000000u) << "the pause after the export, on the board's clock";
  std::vector<hwsim::SysfsWrite> want = {{"export", number(PIN), 0}, {pinFile(PIN, "edge"), "rising", 0}};
  EXPECT_EQ(hwsim::sysfs_writes(), want);
  EXPECT_EQ(fileText("export"), number(PIN));
  EXPECT_EQ(fileText(pinFile(PIN, "edge")), "rising");
  EXPECT_EQ(hwsim::sysfs_edge(PIN), "rising");

  EXPECT_NE(idThread4, pthread_t{0});
  EXPECT_EQ(getThreadIdFromPin(PIN), &idThread4);
  ASSERT_TRUE(watcherIdle(PIN));
  EXPECT_EQ(waitersOn(PIN), 1);
  EXPECT_TRUE(newThreadsBecome(1));

  drive(HIGH);
  EXPECT_EQ(callsA, 1);
  EXPECT_TRUE(pthread_equal(handlerThread.load(), idThread4)) << "the handler runs on the pin's watcher";
}

TEST(InterruptSlots, EachPinFrom2To13HasItsOwnSlotAndNoOtherPinHasOne) {
  pthread_t* const slots[] = {&idThread2, &idThread3,  &idThread4,  &idThread5,
                              &idThread6, &idThread7,  &idThread8,  &idThread9,
                              &idThread10, &idThread11, &idThread12, &idThread13};
  for (int pin = 2; pin <= 13; ++pin) EXPECT_EQ(getThreadIdFromPin(pin), slots[pin - 2]) << pin;
  for (int pin : {INT_MIN, -1, 0, 1, 14, 27, INT_MAX}) EXPECT_EQ(getThreadIdFromPin(pin), nullptr) << pin;
}

struct EdgeWordCase {
  const char* name;
  Digivalue mode;
  const char* word;
};
void PrintTo(const EdgeWordCase& c, std::ostream* os) { *os << c.name; }

class EdgeWords : public Interrupts, public ::testing::WithParamInterface<EdgeWordCase> {};

TEST_P(EdgeWords, TheModeChoosesTheWordWrittenWithoutLineEnd) {
  if (hwKernelPath()) {
    // The same choice as the line's edge flags.
    attachInterrupt(PIN, handlerA, GetParam().mode);
    const std::string word = GetParam().word;
    const uint64_t want = word == "rising"    ? uint64_t{GPIO_V2_LINE_FLAG_EDGE_RISING}
                          : word == "falling" ? uint64_t{GPIO_V2_LINE_FLAG_EDGE_FALLING}
                                              : EDGE_FLAGS;
    EXPECT_EQ(lineEdges(PIN), want);
    return;
  }
  attachInterrupt(PIN, handlerA, GetParam().mode);
  EXPECT_EQ(hwsim::sysfs_writes(pinFile(PIN, "edge")),
            (std::vector<hwsim::SysfsWrite>{{pinFile(PIN, "edge"), GetParam().word, 0}}));
}

INSTANTIATE_TEST_SUITE_P(Modes, EdgeWords,
                         ::testing::Values(EdgeWordCase{"Rising", RISING, "rising"},
                                           EdgeWordCase{"Falling", FALLING, "falling"},
                                           EdgeWordCase{"Both", BOTH, "both"},
                                           EdgeWordCase{"One", static_cast<Digivalue>(1), "both"},
                                           EdgeWordCase{"Four", static_cast<Digivalue>(4), "both"},
                                           EdgeWordCase{"MinusOne", static_cast<Digivalue>(-1), "both"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EdgeCase {
  const char* name;
  Digivalue mode;
  std::vector<int> callsAfterEach;  // handler calls after each level of HIGH, LOW, HIGH, LOW
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class Edges : public Interrupts, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(Edges, EachMatchingEdgeCallsTheHandlerOnceAndNoOtherDoes) {
  attachInterrupt(PIN, handlerA, GetParam().mode);
  ASSERT_TRUE(watcherIdle(PIN));
  const int levels[] = {HIGH, LOW, HIGH, LOW};
  for (size_t i = 0; i < 4; ++i) {
    drive(levels[i]);
    EXPECT_EQ(callsA, GetParam().callsAfterEach[i]) << "after level " << levels[i] << " (step " << i << ")";
  }
  if (!hwKernelPath()) {
    EXPECT_EQ(static_cast<uint64_t>(callsA), hwsim::sysfs_edges_reported(PIN));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Edges,
                         ::testing::Values(EdgeCase{"Rising", RISING, {1, 1, 2, 2}},
                                           EdgeCase{"Falling", FALLING, {0, 1, 1, 2}},
                                           EdgeCase{"Both", BOTH, {1, 2, 3, 4}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Interrupts, AttachingAgainReplacesTheWatcherTheHandlerAndTheEdge) {
  attachInterrupt(PIN, handlerA, RISING);
  ASSERT_TRUE(watcherIdle(PIN));
  attachInterrupt(PIN, handlerB, FALLING);
  ASSERT_TRUE(watcherIdle(PIN));

  std::vector<hwsim::SysfsWrite> want = {{"export", number(PIN), 0},
                                         {pinFile(PIN, "edge"), "rising", 0},
                                         {"export", number(PIN), EBUSY},  // refused, and attach goes on
                                         {pinFile(PIN, "edge"), "falling", 0}};
  if (hwKernelPath()) {
    EXPECT_EQ(lineEdges(PIN), uint64_t{GPIO_V2_LINE_FLAG_EDGE_FALLING});
  } else {
    EXPECT_EQ(hwsim::sysfs_writes(), want);
  }
  EXPECT_TRUE(newThreadsBecome(1)) << "the first watcher is gone";
  EXPECT_EQ(waitersOn(PIN), 1);

  drive(HIGH);
  drive(LOW);
  EXPECT_EQ(callsA, 0);
  EXPECT_EQ(callsB, 1);
}

TEST_F(Interrupts, DetachUnexportsThePinAndStopsTheWatcherAndItsCalls) {
  attachInterrupt(PIN, handlerA, BOTH);
  ASSERT_TRUE(watcherIdle(PIN));
  drive(HIGH);
  ASSERT_EQ(callsA, 1);
  hwsim::clear_sysfs_writes();

  detachInterrupt(PIN);

  if (!hwKernelPath()) {
    EXPECT_EQ(hwsim::sysfs_writes(), (std::vector<hwsim::SysfsWrite>{{"unexport", number(PIN), 0}}));
    EXPECT_EQ(fileText("unexport"), number(PIN));
  }
  EXPECT_FALSE(watched(PIN));
  EXPECT_EQ(idThread4, pthread_t{0});
  EXPECT_TRUE(newThreadsBecome(0)) << "the watcher has ended";
  hwsim::drive_pin(PIN, LOW);
  hwsim::drive_pin(PIN, HIGH);
  EXPECT_EQ(callsA, 1);
}

TEST_F(Interrupts, DetachOnAPinWithoutWatcherOnlyWritesUnexport) {
  detachInterrupt(5);
  // On the kernel path a pin never used has no line to change.
  if (hwKernelPath()) {
    EXPECT_EQ(hwsim::gpio_line_consumer(5), "");
  } else {
    EXPECT_EQ(hwsim::sysfs_writes(), (std::vector<hwsim::SysfsWrite>{{"unexport", number(5), EINVAL}}));
  }
  EXPECT_EQ(idThread5, pthread_t{0});
  EXPECT_TRUE(newThreadsBecome(0));
}

TEST_F(Interrupts, PinsWithoutSlotAreRefusedWithOneLineAndNothingTouched) {
  const int exportLookups = hwsim::path_lookups("/sys/class/gpio/export");
  const int unexportLookups = hwsim::path_lookups("/sys/class/gpio/unexport");
  for (int pin : {INT_MIN, -1, 0, 1, 14, 27, 54, INT_MAX}) {
    for (bool attach : {true, false}) {
      testing::internal::CaptureStderr();
      if (attach) {
        attachInterrupt(pin, handlerA, RISING);
      } else {
        detachInterrupt(pin);
      }
      std::string err = testing::internal::GetCapturedStderr();
      const char* operation = attach ? "attachInterrupt" : "detachInterrupt";
      EXPECT_EQ(err, std::string(operation) + ": GPIO " + std::to_string(pin) +
                         " has no interrupt slot; use GPIO 2 to 13\n");
    }
  }
  EXPECT_EQ(hwsim::sysfs_writes(), std::vector<hwsim::SysfsWrite>{});
  EXPECT_EQ(hwsim::path_lookups("/sys/class/gpio/export"), exportLookups);
  EXPECT_EQ(hwsim::path_lookups("/sys/class/gpio/unexport"), unexportLookups);
  EXPECT_TRUE(newThreadsBecome(0));
}

TEST_F(Interrupts, AWaitInterruptedByASignalIsWaitedAgain) {
  const char* interrupted = hwKernelPath() ? "line-poll-eintr" : "sysfs-poll-eintr";
  hwsim::set_fault(interrupted, true);
  attachInterrupt(PIN, handlerA, RISING);
  ASSERT_TRUE(watcherIdle(PIN));
  EXPECT_FALSE(hwsim::fault(interrupted)) << "the watcher's wait has met the interruption";
  drive(HIGH);
  EXPECT_EQ(callsA, 1);
}

std::atomic<bool> selfDetached{false};
void detachOwnPin() {
  detachInterrupt(PIN);
  selfDetached = true;
}

TEST_F(Interrupts, AHandlerMayDetachItsOwnPin) {
  selfDetached = false;
  keepLineRequest();
  const int baseDescriptors = openDescriptors();
  attachInterrupt(PIN, detachOwnPin, RISING);
  ASSERT_TRUE(watcherIdle(PIN));
  hwsim::drive_pin(PIN, HIGH);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (!selfDetached && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(selfDetached);
  EXPECT_EQ(idThread4, pthread_t{0});
  EXPECT_FALSE(watched(PIN));
  EXPECT_TRUE(newThreadsBecome(0));
  EXPECT_EQ(openDescriptors(), baseDescriptors);
}

TEST_F(Interrupts, AThousandAttachDetachCyclesLeaveNoDescriptorOrThreadBehind) {
  keepLineRequest();
  const int baseDescriptors = openDescriptors();
  const uint64_t waitsBefore = cancellableWaits();
  for (int cycle = 0; cycle < 1000; ++cycle) {
    attachInterrupt(PIN, handlerA, BOTH);
    // Every other watcher is cancelled in its wait, the others wherever the
    // cancellation finds them.
    if (cycle % 2) {
      ASSERT_TRUE(watcherIdle(PIN));
    }
    detachInterrupt(PIN);
  }
  EXPECT_EQ(openDescriptors(), baseDescriptors);
  // A cancellation acting inside the wait would do so from a signal, whose
  // unwinding (on 32-bit ARM) can stop short of the cleanups: now and then a
  // descriptor lost, or the board's lock left held by a thread that is gone.
  EXPECT_EQ(cancellableWaits(), waitsBefore) << "a watcher waited with cancellation on";
  EXPECT_TRUE(newThreadsBecome(0));
  EXPECT_EQ(idThread4, pthread_t{0});
  EXPECT_FALSE(watched(PIN));
}

// A cancellation that never reaches the watcher in its wait (its signal lost,
// as under a loaded qemu-user) must not leave detachInterrupt joining for
// ever: the detach also wakes the wait. Replaced and detached watchers, and
// one stopped while its handler has just run.
TEST(LostCancellation, DetachAndReattachStillEndTheWatcher) {
  SYSFS_CASE();
  testsupport::ChildOptions options;
  options.env.push_back({"HWSIM_FAIL", "sysfs-poll-lost-cancel"});
  options.timeout_s = 120;
  testsupport::ChildResult r = testsupport::run_child(
      testsupport::bin_path("interrupt_probe"),
      {"interrupt_probe", "attach", "4", "rising", "idle", "4", "attach", "4", "falling", "idle", "4",
       "drive", "4", "1", "drive", "4", "0", "idle", "4", "calls", "detach", "4", "attach", "5", "both",
       "idle", "5", "detach", "5", "exported", "4", "exported", "5"},
      options);
  EXPECT_FALSE(r.timed_out) << "a detach hung";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "calls 1\nexported 4 0\nexported 5 0\nsurvived\n");
}

// The same attach, edges and detach on the pin chips of the kernels in use:
// the numbers written follow the chip's base, the pin's own number does not.
// GPIO 6 idles high (its pull-up), so the edges are a fall and a rise.
struct ChipCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;
  int base;
};
void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name; }

class PinChips : public ::testing::TestWithParam<ChipCase> {};

TEST_P(PinChips, AttachFireAndDetachUnderTheChipsBase) {
  SYSFS_CASE();
  const ChipCase& c = GetParam();
  testsupport::ChildOptions options;
  options.env = c.env;
  const std::vector<std::string> args = {"interrupt_probe", "attach", "6", "both", "idle", "6", "drive", "6", "0",
                                         "idle", "6", "drive", "6", "1", "idle", "6", "calls", "exported", "6",
                                         "detach", "6", "exported", "6", "writes"};
  testsupport::ChildResult r = testsupport::run_child(testsupport::bin_path("interrupt_probe"), args, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string n = std::to_string(c.base + 6);
  EXPECT_EQ(r.out, "calls 2\n"
                   "exported 6 1\n"
                   "exported 6 0\n"
                   "write export " + n + " 0\n"
                   "write gpio" + n + "/edge both 0\n"
                   "write unexport " + n + " 0\n"
                   "survived\n");
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, PinChips,
    ::testing::Values(ChipCase{"RaspberryPiOsBefore66", {{"HWSIM_GPIO_BASE", "0"}}, 0},
                      ChipCase{"RaspberryPiOs", {}, 512},
                      ChipCase{"Debian61", {{"HWSIM_GPIO_BASE", "1994"}}, 1994},
                      ChipCase{"Bcm2711", {{"HWSIM_GPIO_CHIP", "bcm2711"}}, 512},
                      ChipCase{"Pi4", {{"HWSIM_REVISION", "c03111"}, {"HWSIM_GPIO_BASE", "1994"}}, 1994}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PinChips, TheEmulatedPisProbeAttachesAndLeavesNothingExported) {
  SYSFS_CASE();
  // The probe that the emulated Pi runs under Debian's kernel, here on the
  // same base.
  testsupport::ChildOptions options;
  options.env = {{"HWSIM_GPIO_BASE", "1994"}};
  testsupport::ChildResult r = testsupport::run_child(testsupport::bin_path("irq_probe"), {"irq_probe"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* line : {"irq peripheral-base 0x3f000000\n", "irq pin-base 1994\n",
                           "irq exported /sys/class/gpio/gpio2006 1\n", "irq watcher 1\n",
                           "irq watcher-after 0\n", "irq left none\n", "irq done\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in " << r.out;
  }
}

TEST(PinChips, ThePinChipIsFoundOnceAndByItsLabel) {
  // The board lists the firmware's expander beside the pin chip (before it,
  // in the order of most folders here): its base is not the one.
  ASSERT_EQ(hwsim::sysfs_gpio_label(), "pinctrl-bcm2835");
  EXPECT_EQ(sysfsPinBase(), hwsim::sysfs_gpio_base());
  const std::string label = "/sys/class/gpio/gpiochip" + std::to_string(hwsim::sysfs_gpio_base()) + "/label";
  const int lookups = hwsim::path_lookups(label);
  EXPECT_EQ(sysfsPinBase(), hwsim::sysfs_gpio_base());
  EXPECT_LE(lookups, 1);
  EXPECT_EQ(hwsim::path_lookups(label), lookups) << "later calls answer from memory";
}

struct FatalCase {
  const char* name;
  const char* fault;  // in HWSIM_FAIL from the start
  std::vector<std::string> actions;
  const char* message;  // a %d in it stands for the sysfs number of GPIO 13
};
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalPaths : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalPaths, PrintTheirMessageAndEndTheProcessWithStatus1) {
  SYSFS_CASE();
  const FatalCase& c = GetParam();
  std::vector<std::string> args = {"interrupt_probe"};
  args.insert(args.end(), c.actions.begin(), c.actions.end());
  testsupport::ChildOptions options;
  options.env.push_back({"HWSIM_FAIL", c.fault});
  testsupport::ChildResult r = testsupport::run_child(testsupport::bin_path("interrupt_probe"), args, options);
  char message[128];
  snprintf(message, sizeof message, c.message, hwsim::sysfs_number(13));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, message);
  EXPECT_EQ(r.out.find("survived"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Interrupts, FatalPaths,
    ::testing::Values(
        FatalCase{"NoExportFile", "sysfs-export", {"attach", "4", "rising"}, "Unable to export pin 4 for interrupt\n"},
        FatalCase{"NoEdgeFile", "sysfs-edge", {"attach", "7", "both"}, "Unable to set detection type on pin 7\n"},
        FatalCase{"NoUnexportFile",
                  "sysfs-unexport",
                  {"attach", "4", "rising", "idle", "4", "detach", "4"},
                  "Unable to unexport pin 4 for interrupt\n"},
        FatalCase{"NoValueFile",
                  "sysfs-value",
                  {"attach", "13", "rising", "wait"},
                  "/sys/class/gpio/gpio%d/value: No such file or directory\n"},
        FatalCase{"FirstReadFails",
                  "sysfs-value-read",
                  {"attach", "4", "rising", "wait"},
                  "Error reading interrupt file\n: Is a directory\n"},
        FatalCase{"ReadAfterAnEdgeFails",
                  "",
                  {"attach", "4", "rising", "idle", "4", "fault", "sysfs-value-read", "drive", "4", "1", "wait"},
                  "Error reading interrupt file\n: Is a directory\n"},
        FatalCase{"WaitFails",
                  "sysfs-poll",
                  {"attach", "4", "falling", "wait"},
                  "Error waiting for interrupt\n: Cannot allocate memory\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The kernel path's watcher: its wait or its read of the events failing
// ends the process the same way.
class KernelFatalPaths : public ::testing::TestWithParam<FatalCase> {};

TEST_P(KernelFatalPaths, PrintTheirMessageAndEndTheProcessWithStatus1) {
  if (!hwKernelPath()) GTEST_SKIP() << "the kernel path's line requests";
  const FatalCase& c = GetParam();
  std::vector<std::string> args = {"interrupt_probe"};
  args.insert(args.end(), c.actions.begin(), c.actions.end());
  // Asked for, the kernel path is taken without a word on a Pi 5 too.
  testsupport::ChildOptions options;
  options.env.push_back({"PIGSM_HW", "kernel"});
  testsupport::ChildResult r = testsupport::run_child(testsupport::bin_path("interrupt_probe"), args, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.message);
  EXPECT_EQ(r.out.find("survived"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Interrupts, KernelFatalPaths,
    ::testing::Values(FatalCase{"WaitFails",
                                "",
                                {"attach", "4", "rising", "idle", "4", "fault", "line-poll", "drive", "4", "1", "wait"},
                                "Error waiting for interrupt\n: Cannot allocate memory\n"},
                      FatalCase{"ReadFails",
                                "",
                                {"attach", "4", "rising", "idle", "4", "fault", "line-read", "drive", "4", "1", "wait"},
                                "Error reading interrupt events\n: Input/output error\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
