#include "sim/board/vcd_writer.h"

#include <cstdlib>

namespace hwsim {
namespace {

constexpr char FIRST_ID = '!';
constexpr size_t TIME_DIGITS = 24;

// "#<t>\n": the time stamps are most of the file, and of the cost.
void append_time(uint64_t t, std::string& out) {
  char digits[TIME_DIGITS];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + t % 10);
    t /= 10;
  } while (t != 0);
  out += '#';
  while (n > 0) out += digits[--n];
  out += '\n';
}

}  // namespace

VcdWriter::VcdWriter(uint64_t start_ns, const std::string& date)
    : start_ns_(start_ns),
      date_(date),
      wires_(MAX_WIRES),
      ring_(QUEUE_CAPACITY),
      // A change at the first instant (on virtual time the program's first
      // write can come at the very time the recording began) is drawn a
      // nanosecond later: the initial values stay the levels the pins had.
      committed_ns_(start_ns + 1),
      written_ns_(start_ns) {
  header_.reserve(HEADER_SIZE);
}

void VcdWriter::add_wire(int wire, const std::string& name, int level) {
  if (wire < 0 || wire >= MAX_WIRES) return;
  Wire& w = wires_[wire];
  w.name = name;
  w.known = true;
  w.initial = w.level = level ? 1 : 0;
}

void VcdWriter::change(uint64_t t_ns, int wire, int level) {
  if (wire < 0 || wire >= MAX_WIRES || !wires_[wire].known) return;
  if (t_ns < committed_ns_) t_ns = committed_ns_;
  if (count_ == ring_.size()) return;
  // Nearly everything comes in order: look for the place from the back, and
  // keep changes of the same time in the order they came.
  size_t place = count_++;
  while (place > 0 && at(place - 1).t_ns > t_ns) {
    at(place) = at(place - 1);
    --place;
  }
  at(place) = {t_ns, wire, level ? 1 : 0};
}

void VcdWriter::write_change(const Change& c, std::string& body) {
  Wire& w = wires_[c.wire];
  if (c.level == w.level) return;
  w.level = c.level;
  if (!w.declared) {
    w.declared = true;
    header_changed_ = true;
  }
  if (c.t_ns != written_ns_) {
    append_time(c.t_ns, body);
    written_ns_ = c.t_ns;
  }
  body += static_cast<char>('0' + c.level);
  body += static_cast<char>(FIRST_ID + c.wire);
  body += '\n';
}

bool VcdWriter::commit(uint64_t t_ns, std::string& body, size_t limit) {
  while (count_ > 0 && at(0).t_ns <= t_ns) {
    if (body.size() >= limit) return true;
    write_change(at(0), body);
    head_ = (head_ + 1) % ring_.size();
    --count_;
  }
  if (t_ns > committed_ns_) committed_ns_ = t_ns;
  return false;
}

void VcdWriter::end(uint64_t end_ns, std::string& body) {
  if (end_ns <= written_ns_) end_ns = written_ns_ + 1;
  append_time(end_ns, body);
  written_ns_ = committed_ns_ = end_ns;
}

const std::string& VcdWriter::header() {
  header_changed_ = false;
  std::string& h = header_;
  h.clear();
  h += "$date ";
  h += date_;
  h += " $end\n";
  h += "$version hwsim, the simulated board $end\n";
  h += "$comment times are nanoseconds on the board's monotonic clock $end\n";
  h += "$timescale 1ns $end\n";
  h += "$scope module board $end\n";
  for (int wire = 0; wire < MAX_WIRES; ++wire) {
    if (!wires_[wire].declared) continue;
    h += "$var wire 1 ";
    h += static_cast<char>(FIRST_ID + wire);
    h += ' ';
    h += wires_[wire].name;
    h += " $end\n";
  }
  h += "$upscope $end\n$enddefinitions $end\n";
  append_time(start_ns_, h);
  h += "$dumpvars\n";
  for (int wire = 0; wire < MAX_WIRES; ++wire) {
    if (!wires_[wire].declared) continue;
    h += static_cast<char>('0' + wires_[wire].initial);
    h += static_cast<char>(FIRST_ID + wire);
    h += '\n';
  }
  h += "$end\n";
  // Names are short (gpio53): every wire declared still fits.
  if (h.size() >= HEADER_SIZE) std::abort();
  h.append(HEADER_SIZE - 1 - h.size(), ' ');
  h += '\n';
  return h;
}

}  // namespace hwsim
