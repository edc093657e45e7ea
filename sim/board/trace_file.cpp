// HWSIM_TRACE: every register access and pin change, one line each, written
// to the file as it is made (tail -f follows it; a program killed leaves
// every line up to then).
//   <ns> <BLOCK> 0x<offset> <R|W> 0x<value>   a register access; " unknown"
//                                             after it where the block has
//                                             no register at that offset
//   <ns> PIN <gpio> <level>                   a pin's level changed
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sim/board/environment.h"
#include "sim/board/file_stream.h"
#include "sim/board/recordings.h"
#include "sim/board/register_block.h"

namespace hwsim {

std::atomic<bool> trace_file_recording{false};

namespace {

// Longest line: 20 digits of time, a block name, offset, value.
constexpr size_t LINE_MAX = 96;

struct TraceFile {
  RecorderLock lock;
  FileStream file;
};

TraceFile& trace_file() {
  static auto* t = new TraceFile;  // never destroyed: exit flushes it
  return *t;
}

void append_line(const char* line, int length) {
  TraceFile& t = trace_file();
  std::lock_guard<RecorderLock> hold(t.lock);
  if (length <= 0) return;
  t.file.append(line, static_cast<size_t>(length));
  t.file.flush();
}

void finish_trace_file() {
  TraceFile& t = trace_file();
  // The interrupted thread is in the middle of a line: what is buffered
  // before it is lost with it, the file stays as far as it was written.
  if (t.lock.held_by_this_thread()) return;
  std::lock_guard<RecorderLock> hold(t.lock);
  trace_file_recording = false;
  t.file.close();
}

}  // namespace

void trace_file_access(const Access& a) {
  if (!trace_file_recording) return;
  char line[LINE_MAX];
  int n = std::snprintf(line, sizeof line, "%" PRIu64 " %s 0x%02x %s 0x%08x%s\n", a.t_ns,
                        block_name(a.block), a.offset, a.write ? "W" : "R", a.value,
                        a.unknown ? " unknown" : "");
  append_line(line, n);
}

void start_trace_file() {
  std::string path = env("HWSIM_TRACE");
  if (path.empty()) return;
  TraceFile& t = trace_file();
  if (!t.file.open(path)) {
    const char* why = std::strerror(errno);
    bad_setting("HWSIM_TRACE", "names " + path + ", a file that cannot be made: " + why);
  }
  trace_file_recording = true;
  at_process_end(finish_trace_file);
  add_pin_listener([](int pin, int level, uint64_t t_ns) {
    if (!trace_file_recording) return;
    char line[LINE_MAX];
    int n = std::snprintf(line, sizeof line, "%" PRIu64 " PIN %d %d\n", t_ns, pin, level);
    append_line(line, n);
  });
}

}  // namespace hwsim
