// The GPIO character device on the simulated board (uAPI v2 of
// linux/gpio.h): dev/gpiochipN for the pin chip (labelled as the board's
// kernel labels it: pinctrl-bcm2835, pinctrl-bcm2711 or, on a Pi 5,
// pinctrl-rp1) and for the firmware's other chips, whose numbers come
// first on a Pi 5 as on its kernels. A line request drives the GPIO model
// through its registers, as the kernel's pin driver does (function select,
// set and clear, pulls), reads the level from GPLEV, and queues an edge event
// for every level change its edge detection asks for, time-stamped on the
// board's clock. Requests and their checks follow gpiolib-cdev: a line that
// is requested already gives EBUSY, a malformed request EINVAL, an ioctl
// the chip lacks EINVAL.
//
// Waiting on a request (board_poll, a blocking read) is a wait of the
// board's clock as a sysfs value file's is: on virtual time the waiting
// thread counts as waiting until an event or its deadline comes.
//
// One file, longer than most: the chips, their line requests and the pin
// driver under them are one device of the kernel, and the checks of
// gpiolib-cdev belong to the requests they guard.
#include <fcntl.h>
#include <linux/gpio.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "sim/board/environment.h"
#include "sim/board/kernel_devices.h"
#include "sim/board/no_cancel.h"
#include "sim/board/register_block.h"
#include "sim/chip/gpio_registers.h"
#include "sim/common/board_clock.h"
#include "sim/sim.h"

namespace hwsim {
namespace {

using namespace reg;

// Pins to one 32-bit set, clear, level or clock register: pin 40 is bit 40 % 32 = 8 of the second
// register, 4 bytes past the first.
constexpr int BANK_PINS = 32;
constexpr uint32_t REGISTER_BYTES = 4;
constexpr uint32_t EVENTS_PER_LINE = 16;  // the kernel's default buffer, a line
constexpr uint64_t NS_PER_MS = 1000000;

// The flags gpiolib-cdev knows.
constexpr uint64_t KNOWN_FLAGS =
    GPIO_V2_LINE_FLAG_ACTIVE_LOW | GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT |
    GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING | GPIO_V2_LINE_FLAG_OPEN_DRAIN |
    GPIO_V2_LINE_FLAG_OPEN_SOURCE | GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
    GPIO_V2_LINE_FLAG_BIAS_DISABLED | GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME |
    GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE;
constexpr uint64_t EDGE_FLAGS = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
constexpr uint64_t BIAS_FLAGS =
    GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN | GPIO_V2_LINE_FLAG_BIAS_DISABLED;
// Two bits, so a test against zero asks for either of them and a test for equality with the mask
// asks for both at once; flags_fault uses both forms.
constexpr uint64_t DRIVE_FLAGS = GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE;
constexpr uint64_t CLOCK_FLAGS = GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME | GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE;

// ---- the chips --------------------------------------------------------------

struct ChipKind {
  const char* label;
  // Valid offsets run from 0 to lines - 1. An offset accepted here may still have no register
  // behind it; on_model decides that.
  int lines;
};
constexpr ChipKind BCM2835_PINS = {"pinctrl-bcm2835", 54};
constexpr ChipKind BCM2711_PINS = {"pinctrl-bcm2711", 58};
constexpr ChipKind RP1_PINS = {"pinctrl-rp1", 54};
constexpr ChipKind EXPANDER = {"raspberrypi-exp-gpio", 8};
// The BCM2712's own GPIO blocks, numbered before the RP1's on the Pi 5.
constexpr ChipKind BCM2712_CHIPS[] = {{"gpio-brcmstb@107d508500", 32},
                                      {"gpio-brcmstb@107d508520", 4},
                                      {"gpio-brcmstb@107d517c00", 17},
                                      {"gpio-brcmstb@107d517c20", 6}};

// The line names of the boards' device trees, GPIO 0 to 27 (the header);
// the lines above have names of the board's own wiring, left empty here.
const char* const PI3_LINE_NAMES[] = {
    "ID_SDA",  "ID_SCL",   "SDA1",     "SCL1",     "GPIO_GCLK", "GPIO5",  "GPIO6",
    "SPI_CE1_N", "SPI_CE0_N", "SPI_MISO", "SPI_MOSI", "SPI_SCLK", "GPIO12", "GPIO13",
    "TXD1",    "RXD1",     "GPIO16",   "GPIO17",   "GPIO18",    "GPIO19", "GPIO20",
    "GPIO21",  "GPIO22",   "GPIO23",   "GPIO24",   "GPIO25",    "GPIO26", "GPIO27"};
const char* const PI2_LINE_NAMES[] = {
    "ID_SDA",  "ID_SCL",   "SDA1",     "SCL1",     "GPIO_GCLK", "GPIO5",  "GPIO6",
    "SPI_CE1_N", "SPI_CE0_N", "SPI_MISO", "SPI_MOSI", "SPI_SCLK", "GPIO12", "GPIO13",
    "TXD0",    "RXD0",     "GPIO16",   "GPIO17",   "GPIO18",    "GPIO19", "GPIO20",
    "GPIO21",  "GPIO22",   "GPIO23",   "GPIO24",   "GPIO25",    "GPIO26", "GPIO27"};
const char* const PI5_LINE_NAMES[] = {
    "ID_SDA", "ID_SCL", "GPIO2",  "GPIO3",  "GPIO4",  "GPIO5",  "GPIO6",  "GPIO7",  "GPIO8",  "GPIO9",
    "GPIO10", "GPIO11", "GPIO12", "GPIO13", "GPIO14", "GPIO15", "GPIO16", "GPIO17", "GPIO18", "GPIO19",
    "GPIO20", "GPIO21", "GPIO22", "GPIO23", "GPIO24", "GPIO25", "GPIO26", "GPIO27"};
// The length of the three name tables above, which line_name indexes with no other bound: a table
// cut shorter would be read past its end.
constexpr int NAMED_LINES = 28;

// The revision code's processor field 1 is the BCM2836 of the Pi 2.
bool pi2_board() {
  std::string code = env("HWSIM_REVISION");
  // With no revision code set the board is not taken for a Pi 2, and line_name falls back to the
  // Pi 3 names on these SoCs.
  if (code.empty()) return false;
  unsigned long value = std::strtoul(code.c_str(), nullptr, 16);
  // Bit 23 marks the new style of revision code, the one that has a processor field in bits 12 to
  // 15. For a01041 the bit is set and the field is 1, so the board is a Pi 2; for a02082 the field
  // is 2, so it is not.
  return (value & (1ul << 23)) && ((value >> 12) & 0xF) == 1;
}


// ChipFile and Request keep references to the elements of Cdev::chips, so that vector must not
// grow or be reordered once a chip can be opened.
struct Chip {
  std::string node;  // "/dev/gpiochip0"
  std::string name;  // "gpiochip0"
  ChipKind kind;
  bool pins = false;  // the pin chip, whose line n is GPIO n
  dev_t dev = 0;
  ino_t ino = 0;
};

class Request;

struct Cdev {
  // The condition variable runs on CLOCK_MONOTONIC because deadline_after reads that clock. On the
  // default realtime clock the absolute deadlines would lie far in the past and timed waits would
  // end at once.
  Cdev() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&changed, &attr);
    pthread_condattr_destroy(&attr);
  }
  std::vector<Chip> chips;
  // The pointers do not own the request. line_request enters them when it claims the lines, and
  // Request::release takes them out again; the other chips' lines are not entered, as their
  // offsets would clash with the pin chip's.
  std::map<int, Request*> holder;   // a pin chip's line: the request that holds it
  std::map<int, std::string> held;  // lines another program holds (a test's)
  std::map<int, int> waiting;       // waits on a request, by its first line
  // A subset of waiting: a waiter is counted here when its request had nothing queued as the wait
  // began.
  std::map<int, int> idle_waiting;  // those with no event left to take
  // A running total, raised at each such wait and not lowered when the wait ends.
  uint64_t cancellable_waits = 0;   // blocked with the caller's cancellation on
  // Broadcast, with the board locked, at every event and wake-up.
  pthread_cond_t changed;
};

Cdev& cdev() {
  // Allocated once and not deleted, so that threads still waiting while the process runs its
  // static destructors find the condition variable in place.
  static auto* c = new Cdev;
  return *c;
}

// Call with the board locked. Both steps are needed: on virtual time a waiter sleeps on the
// condition variable but leaves its loop by what its ClockWait says, so a broadcast alone would
// let it go back to sleep.
void wake_all() {
  clock_wake_channel(ClockChannel::Sysfs);
  pthread_cond_broadcast(&cdev().changed);
}

// Handed to ClockWait as its wake-up. It takes the board lock so that the broadcast cannot fall
// between a waiter's test of ended() and its sleep, where it would be lost.
void wake_for_clock() {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  pthread_cond_broadcast(&cdev().changed);
}

// ---- the pin driver: the GPIO model through its registers -------------------

// The GPIO block as the kernel's driver sees it; its accesses go into the
// traces, marked as the kernel's.
class PinDriverBlock {
 public:
  uint32_t read(uint32_t offset) {
    uint32_t value = model_of_block(Block::GPIO)->read(offset);
    record_kernel_access(Block::GPIO, offset, false, value);
    return value;
  }
  void write(uint32_t offset, uint32_t value) {
    // Recorded before the model acts, so the write stands in the trace ahead of whatever it sets
    // off; a read has to go to the model first to have a value to record.
    record_kernel_access(Block::GPIO, offset, true, value);
    model_of_block(Block::GPIO)->write(offset, value);
  }
};

PinDriverBlock* gpio() {
  static PinDriverBlock block;
  return &block;
}

// The guard before register access for a requested line. Lines that fail it can still be
// requested: their writes do nothing and their level reads as 0.
bool on_model(const Chip& chip, int line) { return chip.pins && line >= 0 && line < GPIO_PINS; }

void set_function(int pin, uint32_t function) {
  // A function select register holds ten pins of three bits. GPIO 17 is in the second register, 4
  // bytes on, at shift 3 * 7 = 21.
  const uint32_t offset = GPFSEL0 + REGISTER_BYTES * static_cast<uint32_t>(pin / GPFSEL_PINS);
  const unsigned shift = GPFSEL_BITS * static_cast<unsigned>(pin % GPFSEL_PINS);
  // The register is shared with nine other pins, so their fields are read and written back
  // unchanged. Nothing may write the register between the two accesses, or that change is lost.
  uint32_t value = gpio()->read(offset);
  gpio()->write(offset, (value & ~(GPFSEL_FIELD << shift)) | (function << shift));
}

void set_latch(int pin, int level) {
  const uint32_t offset = (level ? GPSET0 : GPCLR0) + REGISTER_BYTES * static_cast<uint32_t>(pin / BANK_PINS);
  // A 1 acts on its pin and a 0 leaves its pin alone, so no read is needed and the neighbours keep
  // their levels. Driving GPIO 40 low writes 1 << 8 to the second clear register.
  gpio()->write(offset, 1u << (pin % BANK_PINS));
}

int read_level(int pin) {
  return static_cast<int>((gpio()->read(GPLEV0 + REGISTER_BYTES * static_cast<uint32_t>(pin / BANK_PINS)) >>
                           (pin % BANK_PINS)) & 1u);
}

void set_bias(int pin, uint64_t flags) {
  // BIAS_DISABLED is one of these flags, so asking for no pull goes on to program "none", while
  // giving no bias flag leaves the pull that the pin has.
  if (!(flags & BIAS_FLAGS)) return;  // as it is
  const bool up = flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
  const bool down = flags & GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
  if (soc() == Soc::BCM2711) {
    // Here each pin has a two-bit field of its own, sixteen to a register, so a plain read and
    // write back does it: GPIO 17 is in the second register at shift 2.
    const uint32_t offset = GPIO_PUP_PDN_CNTRL_REG0 + REGISTER_BYTES * static_cast<uint32_t>(pin / PUP_PDN_PINS);
    const unsigned shift = PUP_PDN_BITS * static_cast<unsigned>(pin % PUP_PDN_PINS);
    const uint32_t code = up ? PUP_PDN_UP : down ? PUP_PDN_DOWN : PUP_PDN_NONE;
    uint32_t value = gpio()->read(offset);
    gpio()->write(offset, (value & ~(PUP_PDN_FIELD << shift)) | (code << shift));
    return;
  }
  // The BCM2835/7 sequence: the code, a clock pulse for the pin, both back.
  const uint32_t clock = GPPUDCLK0 + REGISTER_BYTES * static_cast<uint32_t>(pin / BANK_PINS);
  // GPPUD names no pin; the clock register picks the pins that take the code. The code therefore
  // has to be in place before the clock bit rises, and both are cleared so that a later sequence
  // starts clean.
  gpio()->write(GPPUD, up ? GPPUD_UP : down ? GPPUD_DOWN : GPPUD_OFF);
  gpio()->write(clock, 1u << (pin % BANK_PINS));
  gpio()->write(GPPUD, GPPUD_OFF);
  gpio()->write(clock, 0);
}

// What the pin driver does for a line's new flags; value is the logical
// output level.
void apply(const Chip& chip, int line, uint64_t flags, int value) {
  // Used for a new request and for a changed config alike. A line without registers is accepted
  // and simply has no effect.
  if (!on_model(chip, line)) return;
  const bool active_low = flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW;
  // Logical and electrical level differ on an active-low line: value 0 there latches the pin high,
  // value 1 latches it low. With neither direction flag the pin keeps its function.
  if (flags & GPIO_V2_LINE_FLAG_OUTPUT) {
    // The level first, then the direction: no glitch on the way.
    set_latch(line, (value != 0) != active_low);
    set_function(line, GPFSEL_OUTPUT);
  } else if (flags & GPIO_V2_LINE_FLAG_INPUT) {
    set_function(line, GPFSEL_INPUT);
  }
  set_bias(line, flags);
}

// ---- checks of gpiolib-cdev --------------------------------------------------

bool zero(const void* bytes, size_t size) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  return std::all_of(b, b + size, [](uint8_t x) { return x == 0; });
}

// The reason the flags are refused, "" when they are not.
std::string flags_fault(uint64_t flags) {
  // Unknown bits are refused first, then the combinations. Flags of 0 pass: a line may be
  // requested as it is, with no direction given.
  if (flags & ~KNOWN_FLAGS) return "unknown flags";
  if ((flags & GPIO_V2_LINE_FLAG_INPUT) && (flags & GPIO_V2_LINE_FLAG_OUTPUT)) return "input and output at once";
  if ((flags & EDGE_FLAGS) && !(flags & GPIO_V2_LINE_FLAG_INPUT)) return "edge detection without input";
  if ((flags & DRIVE_FLAGS) && !(flags & GPIO_V2_LINE_FLAG_OUTPUT)) return "drive flags without output";
  if ((flags & DRIVE_FLAGS) == DRIVE_FLAGS) return "open drain and open source at once";
  if ((flags & BIAS_FLAGS) && !(flags & (GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT))) {
    return "bias without a direction";
  }
  uint64_t bias = flags & BIAS_FLAGS;
  // bias & (bias - 1) clears the lowest set bit, so something is left just when two or more are
  // set: binary 011 & 010 leaves 010, while 010 & 001 leaves 0.
  if (bias & (bias - 1)) return "more than one bias";
  if ((flags & CLOCK_FLAGS) == CLOCK_FLAGS) return "two event clocks";
  return "";
}

// The flags and output value of each of the request's lines under config;
// "" when the config is taken, else why not.
std::string read_config(const gpio_v2_line_config& config, size_t lines, std::vector<uint64_t>& flags,
                        std::vector<int>& values) {
  // Checked before the loop below, which uses num_attrs as its bound on the fixed array attrs.
  if (config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX) return "too many attributes";
  if (!zero(config.padding, sizeof config.padding)) return "padding not zero";
  // Lines start from the common flags and an output value of 0; attributes then override single
  // lines. An output line that no attribute gives a value is thus driven to logical 0.
  flags.assign(lines, config.flags);
  values.assign(lines, 0);
  for (uint32_t a = 0; a < config.num_attrs; ++a) {
    const gpio_v2_line_config_attribute& attr = config.attrs[a];
    for (size_t i = 0; i < lines; ++i) {
      // Bit i stands for the i-th line of the request, not for GPIO i: in a request of GPIO 17 and
      // 22, mask 2 picks GPIO 22. The limit of 64 lines in line_request keeps the shift within the
      // 64-bit mask.
      if (!(attr.mask & (1ull << i))) continue;
      switch (attr.attr.id) {
        // The attribute replaces the line's flags as a whole, so it must repeat the common flags
        // that should stay. Of two attributes for one line the later one counts.
        case GPIO_V2_LINE_ATTR_ID_FLAGS: flags[i] = attr.attr.flags; break;
        case GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES: values[i] = (attr.attr.values >> i) & 1 ? 1 : 0; break;
        case GPIO_V2_LINE_ATTR_ID_DEBOUNCE: break;  // the pins have no bounce to take out
        default: return "unknown attribute";
      }
    }
  }
  // Tested after the attributes are in, because whether a combination is allowed depends on the
  // flags a line ends up with.
  for (uint64_t f : flags) {
    std::string fault = flags_fault(f);
    if (!fault.empty()) return fault;
  }
  return "";
}

// ---- a line request ---------------------------------------------------------

class Request : public KernelFile {
 public:
  // capacity counts events, not bytes. line_seqno_ is sized from the member lines_, since the
  // parameter has been moved from by then; this needs lines_ to stay declared before line_seqno_.
  Request(const Chip& chip, std::vector<int> lines, std::vector<uint64_t> flags, size_t capacity,
          const std::string& consumer)
      : chip_(chip), lines_(std::move(lines)), flags_(std::move(flags)), capacity_(capacity),
        line_seqno_(lines_.size(), 0), consumer_(consumer) {}

  std::string node() const override { return chip_.node + " (line request)"; }

  long ioctl(unsigned long request, void* arg, std::string& why) override {
    // Declared before the lock and so destroyed after it: cancellation is held off for as long as
    // the board is locked. The other entry points that pair the two keep the same order.
    NoCancel hold_off;
    std::lock_guard<std::recursive_mutex> hold(board_lock());
    if (request == GPIO_V2_LINE_GET_VALUES_IOCTL) {
      auto* values = static_cast<gpio_v2_line_values*>(arg);
      if (values->mask == 0) {
        why = "no line in the mask";
        return -EINVAL;
      }
      uint64_t bits = 0;
      for (size_t i = 0; i < lines_.size(); ++i) {
        if (!(values->mask & (1ull << i))) continue;
        // Active-low is applied after this, so a line without registers reads 0, or 1 when it is
        // active-low.
        int level = on_model(chip_, lines_[i]) ? read_level(lines_[i]) : 0;
        if (flags_[i] & GPIO_V2_LINE_FLAG_ACTIVE_LOW) level = !level;
        if (level) bits |= 1ull << i;
      }
      values->bits = bits;
      return 0;
    }
    if (request == GPIO_V2_LINE_SET_VALUES_IOCTL) {
      auto* values = static_cast<gpio_v2_line_values*>(arg);
      if (values->mask == 0) {
        why = "no line in the mask";
        return -EINVAL;
      }
      // All selected lines are checked before one is driven, so a call refused for an input line
      // has changed nothing.
      for (size_t i = 0; i < lines_.size(); ++i) {
        if ((values->mask & (1ull << i)) && !(flags_[i] & GPIO_V2_LINE_FLAG_OUTPUT)) return -EPERM;
      }
      for (size_t i = 0; i < lines_.size(); ++i) {
        if (!(values->mask & (1ull << i)) || !on_model(chip_, lines_[i])) continue;
        // Comparing the bit with the active-low flag gives the pin's level: bit 1 on an active-low
        // line yields false and drives the pin low.
        const bool level = ((values->bits >> i) & 1) != ((flags_[i] & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0);
        // One register write a line, in request order, so the lines change one after another
        // rather than in one step.
        set_latch(lines_[i], level);
      }
      return 0;
    }
    if (request == GPIO_V2_LINE_SET_CONFIG_IOCTL) {
      auto* config = static_cast<gpio_v2_line_config*>(arg);
      std::vector<uint64_t> flags;
      std::vector<int> values;
      // The config is read into local vectors, so a refused one leaves the request's flags and
      // pins as they were.
      why = read_config(*config, lines_.size(), flags, values);
      if (!why.empty()) return -EINVAL;
      for (size_t i = 0; i < lines_.size(); ++i) {
        // Stored before apply touches the pin, so that a level change reported while apply runs is
        // judged by the new flags in pin_changed.
        flags_[i] = flags[i];
        apply(chip_, lines_[i], flags[i], values[i]);
      }
      return 0;
    }
    why = "no such ioctl of a line request";
    return -EINVAL;
  }

  ssize_t read(void* bytes, size_t size) override {
    // There must be room for one whole event, as an event is not split over two reads.
    if (size < sizeof(gpio_v2_line_event)) return -EINVAL;
    if (fault("line-read")) return -EIO;
    NoCancel hold_off;
    std::unique_lock<std::recursive_mutex> hold(board_lock());
    // Tested again after each wait: the wait may end without an event, and another reader may take
    // the event while the lock is free.
    while (events_.empty()) {
      // A read with nothing queued blocks, as on the kernel's request.
      hold.unlock();
      // fd_ is this request's own descriptor, by which wait_line_events finds the request again.
      // The lock is dropped around the call because it is recursive and a condition wait gives up
      // just one level: held twice, it would stay locked, and the pin change waited for could not
      // come in.
      struct pollfd entry = {fd_, POLLIN, 0};
      wait_line_events(&entry, 1, -1);
      hold.lock();
    }
    size_t n = 0;
    auto* out = static_cast<gpio_v2_line_event*>(bytes);
    // Copies whole events, oldest first, as many as fit. An event takes 48 bytes, so a buffer of
    // 100 gets two and the call returns 96; the rest stay queued.
    while (!events_.empty() && (n + 1) * sizeof(gpio_v2_line_event) <= size) {
      out[n++] = events_.front();
      events_.pop_front();
    }
    return static_cast<ssize_t>(n * sizeof(gpio_v2_line_event));
  }

  void release() override {
    NoCancel hold_off;
    std::lock_guard<std::recursive_mutex> hold(board_lock());
    // A second release does nothing, so it cannot wake waiters or touch the holder table again.
    if (released_) return;
    released_ = true;
    for (int line : lines_) {
      auto it = cdev().holder.find(line);
      // The entry is erased just when it names this request. Requests on other chips have no
      // entries, and an equal offset there must not free the pin chip's line.
      if (chip_.pins && it != cdev().holder.end() && it->second == this) cdev().holder.erase(it);
    }
    wake_all();
  }

  // A level change of the pin chip's line; with the board locked.
  void pin_changed(int line, int level, uint64_t t_ns) {
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i] != line) continue;
      const uint64_t flags = flags_[i];
      // Edges are logical ones: on an active-low line a pin that goes low counts as rising.
      const bool logical = (level != 0) != ((flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0);
      uint32_t id = 0;
      if (logical && (flags & GPIO_V2_LINE_FLAG_EDGE_RISING)) id = GPIO_V2_LINE_EVENT_RISING_EDGE;
      if (!logical && (flags & GPIO_V2_LINE_FLAG_EDGE_FALLING)) id = GPIO_V2_LINE_EVENT_FALLING_EDGE;
      if (id == 0) continue;
      gpio_v2_line_event event;
      // Clears the padding too, since the struct is handed to the reader as raw bytes.
      memset(&event, 0, sizeof event);
      event.timestamp_ns = (flags & GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME)
                               ? VIRTUAL_EPOCH_SECONDS * NS_PER_SECOND + t_ns
                               : t_ns;
      event.id = id;
      event.offset = static_cast<uint32_t>(line);
      // Numbers start at 1, one run for the request and one for each line, and go on counting when
      // events are dropped, so a reader sees the loss as a gap. With room for 16 events and 20
      // edges unread, the queue holds numbers 5 to 20.
      event.seqno = ++seqno_;
      event.line_seqno = ++line_seqno_[i];
      // A full buffer drops its oldest event, as the kernel's does.
      if (events_.size() >= capacity_) events_.pop_front();
      events_.push_back(event);
      wake_all();
    }
  }

  bool has_events() const { return !events_.empty(); }
  bool released() const { return released_; }
  // The key under which waits on this request are counted; -1 for a request without lines.
  int first_line() const { return lines_.empty() ? -1 : lines_[0]; }
  uint64_t flags_of(int line) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i] == line) return flags_[i];
    }
    return 0;
  }
  const std::string& consumer() const { return consumer_; }
  size_t queued() const { return events_.size(); }
  void set_fd(int fd) { fd_ = fd; }

 private:
  // Refers to the element in Cdev::chips, not to the ChipFile that made the request, so the
  // request goes on working after that file is gone.
  const Chip& chip_;
  std::vector<int> lines_;
  std::vector<uint64_t> flags_;
  size_t capacity_;
  std::deque<gpio_v2_line_event> events_;
  uint32_t seqno_ = 0;
  std::vector<uint32_t> line_seqno_;
  std::string consumer_;
  int fd_ = -1;
  bool released_ = false;
};

// The field comes from the caller and may fill all its bytes without a terminator, hence the
// bounded length.
std::string text_of(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

void copy_text(char* field, size_t size, const std::string& text) {
  // Zeroing first supplies the terminator and clears the unused tail. Longer text is cut to size -
  // 1 bytes: 31 characters in a 32-byte field.
  memset(field, 0, size);
  memcpy(field, text.data(), std::min(text.size(), size - 1));
}

std::string line_name(const Chip& chip, int line) {
  // This test also keeps the index within the name tables below.
  if (!chip.pins || line >= NAMED_LINES) return "";
  if (soc() == Soc::BCM2712) return PI5_LINE_NAMES[line];
  return pi2_board() ? PI2_LINE_NAMES[line] : PI3_LINE_NAMES[line];
}

// ---- a chip's open file --------------------------------------------------------

class ChipFile : public KernelFile {
 public:
  explicit ChipFile(const Chip& chip) : chip_(chip) {}

  std::string node() const override { return chip_.node; }

  long ioctl(unsigned long request, void* arg, std::string& why) override {
    NoCancel hold_off;
    std::lock_guard<std::recursive_mutex> hold(board_lock());
    if (request == GPIO_GET_CHIPINFO_IOCTL) {
      auto* info = static_cast<gpiochip_info*>(arg);
      memset(info, 0, sizeof *info);
      copy_text(info->name, sizeof info->name, chip_.name);
      copy_text(info->label, sizeof info->label, chip_.kind.label);
      info->lines = static_cast<uint32_t>(chip_.kind.lines);
      return 0;
    }
    if (request == GPIO_V2_GET_LINEINFO_IOCTL) return line_info(*static_cast<gpio_v2_line_info*>(arg), why);
    if (request == GPIO_V2_GET_LINE_IOCTL) return line_request(*static_cast<gpio_v2_line_request*>(arg), why);
    why = "no such ioctl of a GPIO chip";
    return -EINVAL;
  }

 private:
  long line_info(gpio_v2_line_info& info, std::string& why) {
    if (!zero(info.padding, sizeof info.padding)) {
      why = "line info padding not zero";
      return -EINVAL;
    }
    // Saved now because the memset below clears the struct that holds the offset.
    const int line = static_cast<int>(info.offset);
    // Compared unsigned, so that a huge offset is refused rather than passing as a negative line
    // number.
    if (info.offset >= static_cast<uint32_t>(chip_.kind.lines)) {
      why = "no such line";
      return -EINVAL;
    }
    memset(&info, 0, sizeof info);
    info.offset = static_cast<uint32_t>(line);
    copy_text(info.name, sizeof info.name, line_name(chip_, line));
    uint64_t flags = 0;
    std::string consumer;
    if (chip_.pins) {
      auto holder = cdev().holder.find(line);
      auto held = cdev().held.find(line);
      if (holder != cdev().holder.end()) {
        // A real request comes before a test's hold when both name the line.
        flags = holder->second->flags_of(line) | GPIO_V2_LINE_FLAG_USED;
        consumer = holder->second->consumer();
      } else if (held != cdev().held.end()) {
        flags = GPIO_V2_LINE_FLAG_USED;
        consumer = held->second;
      }
    }
    // The direction stored with the request is dropped and taken from the pin's function select
    // instead, which may have been changed since the request. Lines without registers report as
    // inputs.
    flags &= ~(GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT);
    // The direction is the pin's: an alternate function reads as an input.
    const bool output = on_model(chip_, line) && pin_function(line) == static_cast<int>(GPFSEL_OUTPUT);
    flags |= output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
    info.flags = flags;
    copy_text(info.consumer, sizeof info.consumer, consumer);
    return 0;
  }

  long line_request(gpio_v2_line_request& request, std::string& why) {
    // The upper bound keeps the loop below within offsets[] and makes each line's index fit a bit
    // of the 64-bit masks.
    if (request.num_lines == 0 || request.num_lines > GPIO_V2_LINES_MAX) {
      why = "a request of no lines or of more than 64";
      return -EINVAL;
    }
    if (!zero(request.padding, sizeof request.padding)) {
      why = "request padding not zero";
      return -EINVAL;
    }
    // The limit is 64 * 16 = 1024 events, whatever the number of lines asked for.
    if (request.event_buffer_size > GPIO_V2_LINES_MAX * EVENTS_PER_LINE) {
      why = "event buffer too large";
      return -EINVAL;
    }
    std::vector<int> lines;
    for (uint32_t i = 0; i < request.num_lines; ++i) {
      if (request.offsets[i] >= static_cast<uint32_t>(chip_.kind.lines)) {
        why = "no such line";
        return -EINVAL;
      }
      const int line = static_cast<int>(request.offsets[i]);
      // A line named twice is answered as busy, as if its first mention had already claimed it.
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) return -EBUSY;
      lines.push_back(line);
    }
    std::vector<uint64_t> flags;
    std::vector<int> values;
    why = read_config(request.config, lines.size(), flags, values);
    if (!why.empty()) return -EINVAL;
    if (chip_.pins) {
      for (int line : lines) {
        // All lines are checked before one is claimed, so a refused request leaves no claims
        // behind.
        if (cdev().holder.count(line) || cdev().held.count(line)) return -EBUSY;
      }
    }
    // The eventfd supplies a real descriptor number for the request to be known by. Events stay in
    // the Request's own queue; nothing here writes to the eventfd, so its own readiness says
    // nothing about them.
    const int fd = eventfd(0, EFD_CLOEXEC);
    if (fd < 0) return -errno;
    // A size of 0 asks for the default: a request of three lines gets room for 48 events. The
    // capacity is therefore at least 1, which pin_changed relies on.
    const size_t capacity =
        request.event_buffer_size ? request.event_buffer_size : request.num_lines * EVENTS_PER_LINE;
    auto made = std::make_shared<Request>(chip_, lines, flags, capacity,
                                          text_of(request.consumer, sizeof request.consumer));
    made->set_fd(fd);
    if (chip_.pins) {
      // Claimed before the pins are set up, so that on_pin_change can already find the request for
      // a level change that apply brings about.
      for (int line : lines) cdev().holder[line] = made.get();
    }
    for (size_t i = 0; i < lines.size(); ++i) apply(chip_, lines[i], flags[i], values[i]);
    add_kernel_file(fd, made);
    request.fd = fd;
    return 0;
  }

  const Chip& chip_;
};

// Called with the board locked, as pin_changed needs. At most one request holds a line, so there
// is one receiver; a change on a line nobody holds is dropped.
void on_pin_change(int pin, int level, uint64_t t_ns) {
  auto it = cdev().holder.find(pin);
  if (it != cdev().holder.end()) it->second->pin_changed(pin, level, t_ns);
}

const Chip* chip_at(const std::string& path) {
  for (const Chip& chip : cdev().chips) {
    if (chip.node == path) return &chip;
  }
  return nullptr;
}

// Null both for a descriptor that is no kernel file and for one of another kind, such as an open
// chip.
std::shared_ptr<Request> request_of(int fd) {
  return std::dynamic_pointer_cast<Request>(kernel_file(fd));
}

timespec deadline_after(int timeout_ms) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  // Takes a timeout of 0 or more. For 1500 ms at a clock reading of 10.7 s this gives 11 s and
  // 1200000000 ns, which the carry below turns into 12.2 s.
  t.tv_sec += timeout_ms / 1000;
  t.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000;
  if (t.tv_nsec >= 1000000000) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000;
  }
  return t;
}

int others_ready(struct pollfd* others, nfds_t count) {
  if (count == 0) return 0;
  // Polls without blocking, since the caller holds the board lock. A failed poll counts as nothing
  // ready.
  int ready = ::poll(others, count, 0);
  return ready > 0 ? ready : 0;
}

// Counted for the time of a wait, with the board locked.
class Waiting {
 public:
  // idle is kept as it was when the wait began, so that the destructor takes back exactly what was
  // added here, even if an event has come in since.
  Waiting(int line, bool idle) : line_(line), idle_(idle) {
    ++cdev().waiting[line_];
    if (idle_) ++cdev().idle_waiting[line_];
  }
  ~Waiting() {
    --cdev().waiting[line_];
    if (idle_) --cdev().idle_waiting[line_];
  }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  int line_;
  bool idle_;
};

}  // namespace

// Takes no lock itself, while set_function reads and then writes a shared register: the caller has
// to keep others off it in between.
void kernel_set_pin_function(int pin, uint32_t function) { set_function(pin, function); }

void make_gpio_chip_nodes(const std::string& root, bool nodes) {
  // To be called once, before a chip is opened: a second call would list the chips again and add
  // the listener again.
  Cdev& c = cdev();
  std::vector<ChipKind> kinds;
  int pin_chip = 0;
  if (soc() == Soc::BCM2712) {
    for (const ChipKind& k : BCM2712_CHIPS) kinds.push_back(k);
    // The pin chip's index is the number of chips put before it: 4 on the Pi 5, so its pins are on
    // /dev/gpiochip4. On the other boards it stays 0 and the expander is gpiochip1.
    pin_chip = static_cast<int>(kinds.size());
    kinds.push_back(RP1_PINS);
  } else {
    kinds.push_back(soc() == Soc::BCM2711 ? BCM2711_PINS : BCM2835_PINS);
    kinds.push_back(EXPANDER);
  }
  for (size_t i = 0; i < kinds.size(); ++i) {
    Chip chip;
    chip.name = "gpiochip" + std::to_string(i);
    chip.node = "/dev/" + chip.name;
    chip.kind = kinds[i];
    chip.pins = static_cast<int>(i) == pin_chip;
    const std::string path = root + chip.node;
    // The file just gives the node a place under root. When it is not wanted or cannot be made,
    // the chip is still listed and open_gpio_chip finds it by its path.
    int fd = nodes ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660) : -1;
    if (fd >= 0) ::close(fd);
    c.chips.push_back(chip);
  }
  add_pin_listener(on_pin_change);
}

std::shared_ptr<KernelFile> open_gpio_chip(const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  const Chip* chip = chip_at(path);
  return chip ? std::make_shared<ChipFile>(*chip) : nullptr;
}

bool is_line_request(int fd) {
  NoCancel hold_off;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  return request_of(fd) != nullptr;
}

// fds[0] must be the line request, so count is at least 1; the remaining entries are passed to the
// real poll. The caller must not hold the board lock, as the condition wait below releases one
// level of it. Returns the number of ready entries, 0 at the timeout, or -1 with errno.
int wait_line_events(struct pollfd* fds, nfds_t count, int timeout_ms) {
  NoCancel hold_off;
  std::unique_lock<std::recursive_mutex> hold(board_lock());
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
  // The shared pointer keeps the request alive through the wait, when the lock is free and another
  // thread may close the descriptor.
  std::shared_ptr<Request> request = request_of(fds[0].fd);
  if (!request) return 0;
  // Two deadlines for the two clocks: this one bounds the wait in real time, board_deadline the
  // one on virtual time. For an endless wait this value is not used.
  const timespec deadline = deadline_after(timeout_ms < 0 ? 0 : timeout_ms);
  const uint64_t board_deadline =
      timeout_ms < 0 ? WAIT_FOREVER_NS : clock_now_ns() + static_cast<uint64_t>(timeout_ms) * NS_PER_MS;
  const short asked = static_cast<short>(fds[0].events | POLLERR | POLLHUP);
  for (;;) {
    if (fault("line-poll")) {
      errno = ENOMEM;
      return -1;
    }
    if (fault("line-poll-eintr")) {
      // Cleared as it is taken, so the interruption strikes one call and a retry goes through.
      set_fault("line-poll-eintr", false);
      errno = EINTR;
      return -1;
    }
    short ready = 0;
    // Ready only for what the caller asked: a queued event does not end a wait that did not ask
    // for input.
    if (request->has_events()) ready = static_cast<short>((POLLIN | POLLRDNORM) & asked);
    const int others = others_ready(fds + 1, count - 1);
    if (ready || others) {
      fds[0].revents = ready;
      return (ready ? 1 : 0) + others;
    }
    // Comes after the readiness test, so a timeout of 0 still reports what is ready now.
    if (timeout_ms == 0) return 0;
    // Lives for one pass of the loop, so that after a wake-up the count is taken back and, if the
    // wait goes on, made again with the queue's present state.
    Waiting counted(request->first_line(), !request->has_events());
    if (hold_off.caller_cancellable()) ++cdev().cancellable_waits;
    int waited = 0;
    if (clock_is_virtual()) {
      ClockWait on_board(board_deadline, wake_for_clock, nullptr, ClockChannel::Sysfs);
      while (!on_board.ended()) {
        // Cancellation is let in just around the sleep. A thread cancelled in pthread_cond_wait
        // takes the mutex again before it unwinds, so the counts are lowered and the lock is
        // released in good order.
        hold_off.allow();
        pthread_cond_wait(&cdev().changed, board_lock().native_handle());
        hold_off.forbid();
      }
      // ended() does not say why the wait is over, so the board's clock is asked whether the
      // deadline has come.
      if (clock_now_ns() >= board_deadline) waited = ETIMEDOUT;
    } else {
      hold_off.allow();
      waited = timeout_ms < 0 ? pthread_cond_wait(&cdev().changed, board_lock().native_handle())
                              : pthread_cond_timedwait(&cdev().changed, board_lock().native_handle(), &deadline);
      hold_off.forbid();
    }
    // Otherwise the loop starts over and looks at the queue again: the broadcast goes to all
    // waiters, and it may have been for another request.
    if (waited == ETIMEDOUT) return 0;
  }
}

void wake_line_waiters() {
  NoCancel hold_off;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  wake_all();
}

// ---- for tests ----------------------------------------------------------------

std::string gpio_chip_label() {
  root();
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  for (const Chip& chip : cdev().chips) {
    if (chip.pins) return chip.kind.label;
  }
  return "";
}

std::string gpio_chip_node() {
  root();
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  for (const Chip& chip : cdev().chips) {
    if (chip.pins) return chip.node;
  }
  return "";
}

void gpio_line_hold(int pin, const std::string& consumer) {
  root();
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  // Makes line_request answer EBUSY for this line and line_info report it used by this consumer. A
  // request that holds the line already is not disturbed; a second hold replaces the name.
  cdev().held[pin] = consumer;
}

void gpio_line_release(int pin) {
  root();
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  cdev().held.erase(pin);
}

std::string gpio_line_consumer(int pin) {
  root();
  NoCancel hold_off;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  auto it = cdev().holder.find(pin);
  if (it != cdev().holder.end()) return it->second->consumer();
  auto held = cdev().held.find(pin);
  return held == cdev().held.end() ? "" : held->second;
}

uint64_t gpio_line_flags(int pin) {
  root();
  NoCancel hold_off;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  auto it = cdev().holder.find(pin);
  // 0 means either that no request holds the line or that it was requested with no flags.
  return it == cdev().holder.end() ? 0 : it->second->flags_of(pin);
}

size_t gpio_line_events_queued(int pin) {
  root();
  NoCancel hold_off;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  auto it = cdev().holder.find(pin);
  return it == cdev().holder.end() ? 0 : it->second->queued();
}

// Waits are counted under the first line of their request: one on GPIO 17 and 22 shows under 17
// and not under 22. With idle_only, just those that began with an empty queue are counted.
int gpio_line_waiters(int pin, bool idle_only) {
  root();
  NoCancel hold_off;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  auto& counts = idle_only ? cdev().idle_waiting : cdev().waiting;
  auto it = counts.find(pin);
  return it == counts.end() ? 0 : it->second;
}

uint64_t gpio_line_cancellable_waits() {
  root();
  NoCancel hold_off;
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  return cdev().cancellable_waits;
}

bool gpio_line_wait_idle(int pin, int timeout_ms) {
  // A test's bound, on the wall clock, as sysfs_wait_idle's.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Both tests are needed: a waiter still counts as idle between the arrival of an event and its
    // own waking, and the queue shows that it is about to go on. pin has to be the first line of
    // the request.
    if (gpio_line_waiters(pin, true) > 0 && gpio_line_events_queued(pin) == 0) return true;
    // Looked at after the condition, so a timeout of 0 still makes one test.
    if (std::chrono::steady_clock::now() >= until) return false;
    usleep(1000);
  }
}

}  // namespace hwsim
