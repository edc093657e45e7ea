// The receive buffer of an exchange: the most recent bytes from the module,
// as one NUL-terminated text, never more than the buffer holds.
//
// A long answer must not run past the buffer, yet an awaited text that
// arrives after the buffer has filled must still be found. So the window
// keeps the newest bytes and drops the oldest, and a text is found when its
// last byte arrives (the search runs after every byte, so a text that is in
// the window ends at the byte just stored the first time it is there).
#pragma once

#include <cstddef>
#include <vector>

class ReceiveWindow {
 public:
  // capacity: the size of the buffer, its terminating NUL included, so the
  // window holds up to capacity - 1 bytes. At least 1.
  explicit ReceiveWindow(size_t capacity);

  // Appends one received byte; the oldest byte goes when the window is full.
  void append(unsigned char byte);

  // The bytes held, oldest first, followed by a NUL. A NUL byte received
  // from the module ends this text early; endsWith still sees past it.
  const char* text() const { return storage_.data() + start_; }
  size_t length() const { return end_ - start_; }
  size_t capacity() const { return capacity_; }
  // Every byte appended since construction, dropped ones included.
  size_t received() const { return received_; }

  // Whether the bytes held end with awaited (a NUL-terminated text). The
  // empty text ends every text.
  bool endsWith(const char* awaited) const;

  void clear();

 private:
  size_t capacity_;
  // Twice the window, so that sliding it is a rare block move and the held
  // bytes always lie in one piece.
  std::vector<char> storage_;
  size_t start_ = 0;
  size_t end_ = 0;
  size_t received_ = 0;
};
