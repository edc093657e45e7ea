// The waveform file of the board (HWSIM_VCD, vcd_start): the GPIO pins as
// the GPIO model drives them, and the pins that a peripheral owns (alternate
// function 0) as the peripheral drives them: BSC1 on GPIO 2 and 3, SPI0 on
// GPIO 7 to 11, the UART on GPIO 14 and 15.
//
// The bus models are evaluated lazily, so a bus is drawn after the fact:
// while an I2C transfer or an SPI exchange is under way, nothing at or after
// what it has drawn so far is written out, and the other pins' changes wait
// in the writer's queue (bounded: a bus that never finishes is overtaken).
// UART bytes wait for their line: each frame starts when its byte was
// written or when the frame before it has ended, whichever is later, and is
// drawn once its start has come (a flood of bytes waits as bytes, not as
// edges).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "sim/board/bus_waveforms.h"
#include "sim/board/environment.h"
#include "sim/board/file_stream.h"
#include "sim/board/recordings.h"
#include "sim/board/register_block.h"
#include "sim/board/vcd_writer.h"
#include "sim/chip/gpio_registers.h"
#include "sim/chip/spi_registers.h"
#include "sim/sim.h"

namespace hwsim {
namespace vcd {

std::atomic<bool> recording{false};

namespace {

// The peripherals' lines, and the pin each one reaches in alternate
// function 0.
enum Line { SDA1, SCL1, SCLK, MOSI, MISO, CE0, CE1, TXD0, RXD0, LINES };
constexpr int PIN_OF_LINE[LINES] = {2, 3, 11, 10, 9, 8, 7, 14, 15};
constexpr int IDLE_LEVEL[LINES] = {1, 1, 0, 0, 0, 1, 1, 1, 1};

// Changes are written out once they are this far in the past: a thread that
// read the clock just before another one wrote out would otherwise find its
// change moved to the time written.
constexpr uint64_t SLACK_NS = 1000000;
// At most this many changes wait; beyond it the oldest are written out.
constexpr size_t QUEUE_LIMIT = VcdWriter::QUEUE_CAPACITY / 2;
// The body is written out in pieces of this size, so that its buffer never
// grows.
constexpr size_t BODY_PIECE = 16 * 1024;
constexpr size_t EDGES_AT_ONCE = 256;  // more than any one drawing makes
// A line that never catches up drops the bytes it has drawn from this many.
constexpr size_t UART_COMPACT_AT = 4096;
// What is in the buffer goes to the file at least this often.
constexpr uint64_t DISK_EVERY_NS = 1000000000;

struct Recorder {
  RecorderLock lock;
  FileStream file;
  std::unique_ptr<VcdWriter> writer;
  std::string body;
  int function[GPIO_PINS] = {};
  int gpio_level[GPIO_PINS] = {};  // as the GPIO model gives it (pulls included)
  int line_of_pin[GPIO_PINS] = {};
  int line_level[LINES] = {};
  std::unique_ptr<I2cDrawing> i2c;
  bool spi_active = false;
  uint64_t spi_drawn_until = 0;
  struct UartByte {
    uint64_t written_ns;
    unsigned baud;
    uint8_t byte;
  };
  // Toward the module, from it; taken from the front at uart_taken.
  std::vector<UartByte> uart_waiting[2];
  size_t uart_taken[2] = {};
  uint64_t uart_free_ns[2] = {};
  uint64_t last_disk_ns = 0;
  std::vector<Edge> edges;
  bool open = false;  // a file is being written
  bool listening = false;
};

Recorder& rec() {
  static auto* r = [] {
    auto* made = new Recorder;  // never destroyed: exit completes the file
    for (int pin = 0; pin < GPIO_PINS; ++pin) made->line_of_pin[pin] = -1;
    for (int line = 0; line < LINES; ++line) made->line_of_pin[PIN_OF_LINE[line]] = line;
    return made;
  }();
  return *r;
}

// The line that drives the pin now, or -1 when the GPIO model does.
int owner(const Recorder& r, int pin) {
  return r.function[pin] == static_cast<int>(reg::GPFSEL_ALT0) ? r.line_of_pin[pin] : -1;
}

// The level the GPIO side gives the pin.
int gpio_view(const Recorder& r, int pin) { return r.gpio_level[pin]; }

void draw(Recorder& r, const std::vector<Edge>& edges);

// Draws the UART frames whose start has come by until.
void draw_uart(Recorder& r, uint64_t until) {
  for (int way = 0; way < 2; ++way) {
    auto& waiting = r.uart_waiting[way];
    size_t& taken = r.uart_taken[way];
    uint64_t& free_ns = r.uart_free_ns[way];
    while (taken < waiting.size()) {
      const Recorder::UartByte& next = waiting[taken];
      uint64_t start = next.written_ns > free_ns ? next.written_ns : free_ns;
      if (start > until) break;
      r.edges.clear();
      free_ns = draw_uart_frame(start, next.baud, next.byte, way == 0 ? TXD0 : RXD0, r.edges);
      draw(r, r.edges);
      ++taken;
    }
    // What has been drawn goes, without giving memory back.
    if (taken == waiting.size()) {
      waiting.clear();
      taken = 0;
    } else if (taken > UART_COMPACT_AT && 2 * taken > waiting.size()) {
      waiting.erase(waiting.begin(), waiting.begin() + static_cast<long>(taken));
      taken = 0;
    }
  }
}

void write_body(Recorder& r, uint64_t until) {
  bool more;
  do {
    more = r.writer->commit(until, r.body, BODY_PIECE);
    r.file.append(r.body);
    r.body.clear();
  } while (more);
}

// Writes out what can no longer be overtaken.
void settle(Recorder& r, uint64_t now) {
  draw_uart(r, now);
  uint64_t until = now > SLACK_NS ? now - SLACK_NS : 0;
  if (r.i2c->open() && r.i2c->drawn_until() < until) until = r.i2c->drawn_until();
  if (r.spi_active && r.spi_drawn_until < until) until = r.spi_drawn_until;
  size_t queued = r.writer->queued();
  if (queued > QUEUE_LIMIT) {
    uint64_t oldest = r.writer->queued_time(queued - QUEUE_LIMIT / 2);
    if (oldest > until) until = oldest;
  }
  write_body(r, until);
  if (r.writer->header_changed()) r.file.write_at(0, r.writer->header());
  if (now > r.last_disk_ns + DISK_EVERY_NS) {
    r.file.flush();
    r.last_disk_ns = now;
  }
}

void draw(Recorder& r, const std::vector<Edge>& edges) {
  for (const Edge& e : edges) {
    r.line_level[e.line] = e.level;
    int pin = PIN_OF_LINE[e.line];
    if (owner(r, pin) == e.line) r.writer->change(e.t_ns, pin, e.level);
  }
}

// Allocates nothing: it may run in the handler of a fatal signal.
void finish_locked(Recorder& r) {
  recording = false;
  if (!r.open) return;
  r.open = false;
  draw_uart(r, UINT64_MAX);
  write_body(r, r.writer->last_queued());
  r.writer->end(now_ns(), r.body);
  r.file.append(r.body);
  r.body.clear();
  r.file.write_at(0, r.writer->header());
  r.file.close();
}

void finish_at_exit() {
  Recorder& r = rec();
  // The interrupted thread is in the middle of a change: the file stays as
  // far as it was written, which is a whole dump.
  if (r.lock.held_by_this_thread()) return;
  std::lock_guard<RecorderLock> hold(r.lock);
  finish_locked(r);
}

void on_pin_level(int pin, int level, uint64_t t_ns) {
  if (!recording) return;
  Recorder& r = rec();
  std::lock_guard<RecorderLock> hold(r.lock);
  if (!r.open) return;
  r.gpio_level[pin] = level;
  if (owner(r, pin) < 0) r.writer->change(t_ns, pin, level);
  settle(r, t_ns);
}

void on_i2c_event(const I2cBusEvent& event) {
  if (!recording) return;
  Recorder& r = rec();
  std::lock_guard<RecorderLock> hold(r.lock);
  if (!r.open) return;
  r.edges.clear();
  r.i2c->feed(event, r.edges);
  draw(r, r.edges);
  settle(r, now_ns());
}

std::string date_text() {
  char text[64] = {};
  time_t t = time(nullptr);
  tm local{};
  localtime_r(&t, &local);
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

bool start(const std::string& path) {
  std::lock_guard<std::recursive_mutex> board(board_lock());
  Recorder& r = rec();
  std::lock_guard<RecorderLock> hold(r.lock);
  finish_locked(r);
  if (!r.file.open(path)) return false;
  if (!r.listening) {
    r.listening = true;
    add_pin_listener(on_pin_level);
    add_i2c_listener(on_i2c_event);
    at_process_end(finish_at_exit);
  }
  uint64_t now = now_ns();
  r.writer = std::make_unique<VcdWriter>(now, date_text());
  r.body.reserve(BODY_PIECE + EDGES_AT_ONCE);
  r.edges.reserve(EDGES_AT_ONCE);
  r.i2c = std::make_unique<I2cDrawing>(SDA1, SCL1);
  for (int line = 0; line < LINES; ++line) r.line_level[line] = IDLE_LEVEL[line];
  r.line_level[SCLK] = (peek_register(Block::SPI0, reg::SPI_CS) & reg::SPI_CS_CPOL) ? 1 : 0;
  r.line_level[CE0] = spi_chip_select_level(0);
  r.line_level[CE1] = spi_chip_select_level(1);
  r.spi_active = false;
  r.uart_free_ns[0] = r.uart_free_ns[1] = now;
  for (int way = 0; way < 2; ++way) {
    r.uart_waiting[way].clear();
    r.uart_taken[way] = 0;
  }
  r.last_disk_ns = now;
  for (int pin = 0; pin < GPIO_PINS; ++pin) {
    r.function[pin] = hwsim::pin_function(pin);
    r.gpio_level[pin] = pin_level(pin);
    int line = owner(r, pin);
    r.writer->add_wire(pin, "gpio" + std::to_string(pin),
                       line >= 0 ? r.line_level[line] : gpio_view(r, pin));
  }
  r.file.append(r.writer->header());
  r.file.flush();
  r.open = true;
  recording = true;
  return true;
}

void stop() {
  Recorder& r = rec();
  std::lock_guard<RecorderLock> hold(r.lock);
  finish_locked(r);
}

void pin_function(int pin, int function) {
  Recorder& r = rec();
  std::lock_guard<RecorderLock> hold(r.lock);
  if (!r.open || pin < 0 || pin >= GPIO_PINS) return;
  int before = owner(r, pin);
  r.function[pin] = function;
  int after = owner(r, pin);
  if (after == before) return;
  uint64_t now = now_ns();
  r.writer->change(now, pin, after >= 0 ? r.line_level[after] : gpio_view(r, pin));
  settle(r, now);
}

void spi_lines(uint64_t t_ns, bool active, int clock_rest, const int* chip_select_levels) {
  Recorder& r = rec();
  std::lock_guard<RecorderLock> hold(r.lock);
  if (!r.open) return;
  if (active && !r.spi_active) r.spi_drawn_until = t_ns;
  r.spi_active = active;
  r.edges.clear();
  const int levels[] = {clock_rest, chip_select_levels[0], chip_select_levels[1]};
  const Line lines[] = {SCLK, CE0, CE1};
  for (int i = 0; i < 3; ++i) {
    if (r.line_level[lines[i]] != levels[i]) r.edges.push_back({t_ns, lines[i], levels[i]});
  }
  draw(r, r.edges);
  settle(r, now_ns());
}

void spi_byte(uint64_t start_ns, uint64_t byte_ns, int mode, uint8_t mosi, uint8_t miso) {
  Recorder& r = rec();
  std::lock_guard<RecorderLock> hold(r.lock);
  if (!r.open) return;
  r.edges.clear();
  draw_spi_byte(start_ns, byte_ns, mode, mosi, miso, {SCLK, MOSI, MISO}, r.edges);
  draw(r, r.edges);
  if (start_ns + byte_ns > r.spi_drawn_until) r.spi_drawn_until = start_ns + byte_ns;
  settle(r, now_ns());
}

void uart_byte(bool to_module, uint8_t byte, unsigned baud) {
  if (!recording || baud == 0) return;
  Recorder& r = rec();
  std::lock_guard<RecorderLock> hold(r.lock);
  if (!r.open) return;
  uint64_t now = now_ns();
  r.uart_waiting[to_module ? 0 : 1].push_back({now, baud, byte});
  settle(r, now);
}

}  // namespace vcd

void start_vcd_file() {
  std::string path = env("HWSIM_VCD");
  if (path.empty()) return;
  if (!vcd::start(path)) {
    const char* why = std::strerror(errno);
    bad_setting("HWSIM_VCD", "names " + path + ", a file that cannot be made: " + why);
  }
}

void start_recordings() {
  start_trace_file();
  start_vcd_file();
}

bool vcd_start(const std::string& path) { return vcd::start(path); }
void vcd_stop() { vcd::stop(); }

}  // namespace hwsim
