// A value change dump (IEEE 1364, the waveform format of GTKWave, PulseView
// and sigrok) of one-bit wires, made as it goes.
//
// Changes may reach the writer a little out of time order (a bus drawn once
// its byte has moved, a line drawn ahead of time): they wait in a queue kept
// in time order until the caller commits a time before which nothing more
// can come. A wire enters the header with its first change. The header is a
// region of fixed size at the start of the file, padded with blanks and
// rewritten in place when a wire is added, so that the file is a whole dump
// after every write, however long the run. Its memory is taken once, at
// construction: committing, finishing and the header allocate nothing, so
// that a handler of a fatal signal may complete the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hwsim {

class VcdWriter {
 public:
  // One printable character per identifier code ('!' to '~').
  static constexpr int MAX_WIRES = 94;
  static constexpr size_t HEADER_SIZE = 4096;
  // Changes that can wait at once; beyond it a change is dropped (the caller
  // commits the oldest before that happens).
  static constexpr size_t QUEUE_CAPACITY = 1u << 14;

  // Times are nanoseconds; start_ns is the time of the initial values.
  VcdWriter(uint64_t start_ns, const std::string& date);

  // A wire that may change, with its level at the start. It is not in the
  // header until it changes.
  void add_wire(int wire, const std::string& name, int level);

  // The wire goes to level at t_ns. A time before the committed one counts
  // as the committed one (the order of the dump cannot go back).
  void change(uint64_t t_ns, int wire, int level);

  // Appends to body, in time order, the queued changes up to t_ns; stops
  // early, returning true, once body holds limit bytes or more.
  bool commit(uint64_t t_ns, std::string& body, size_t limit = SIZE_MAX);
  // A last time stamp at end_ns (or just after the last change written), so
  // that a reader sees the last levels last; after every change is committed.
  void end(uint64_t end_ns, std::string& body);

  size_t queued() const { return count_; }
  // The time of the queued change at position i (0: the earliest).
  uint64_t queued_time(size_t i) const { return at(i).t_ns; }
  // The time of the latest queued change, or the committed time.
  uint64_t last_queued() const { return count_ ? at(count_ - 1).t_ns : committed_ns_; }
  uint64_t committed() const { return committed_ns_; }

  // Exactly HEADER_SIZE bytes: declarations and initial values of the wires
  // that have changed. header_changed() tells whether it differs from the
  // last one taken.
  const std::string& header();
  bool header_changed() const { return header_changed_; }

 private:
  struct Change {
    uint64_t t_ns;
    int wire;
    int level;
  };
  struct Wire {
    std::string name;
    bool known = false;
    bool declared = false;
    int initial = 0;
    int level = 0;  // as committed
  };

  void write_change(const Change& c, std::string& body);
  Change& at(size_t i) { return ring_[(head_ + i) % ring_.size()]; }
  const Change& at(size_t i) const { return ring_[(head_ + i) % ring_.size()]; }

  uint64_t start_ns_;
  std::string date_;
  std::vector<Wire> wires_;
  std::vector<Change> ring_;  // the queue, in time order from head_
  size_t head_ = 0;
  size_t count_ = 0;
  std::string header_;
  uint64_t committed_ns_;
  uint64_t written_ns_;  // the time of the last "#" line
  bool header_changed_ = true;
};

}  // namespace hwsim
