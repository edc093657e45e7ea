// The receive window of the exchanges.
#include "modem/receive_window.h"

#include <algorithm>
#include <cstring>

ReceiveWindow::ReceiveWindow(size_t capacity)
    : capacity_(capacity < 1 ? 1 : capacity), storage_(2 * capacity_, '\0') {}

void ReceiveWindow::append(unsigned char byte) {
  ++received_;
  const size_t held = capacity_ - 1;
  if (held == 0) return;
  if (end_ - start_ == held) ++start_;
  // The last slot of the storage is kept for the NUL: move the window back
  // to the front when it would reach it.
  if (end_ + 1 >= storage_.size()) {
    size_t length = end_ - start_;
    memmove(storage_.data(), storage_.data() + start_, length);
    start_ = 0;
    end_ = length;
  }
  storage_[end_++] = static_cast<char>(byte);
  storage_[end_] = '\0';
}

bool ReceiveWindow::endsWith(const char* awaited) const {
  size_t length = strlen(awaited);
  if (length > end_ - start_) return false;
  return memcmp(storage_.data() + end_ - length, awaited, length) == 0;
}

void ReceiveWindow::clear() {
  std::fill(storage_.begin(), storage_.end(), '\0');
  start_ = 0;
  end_ = 0;
  received_ = 0;
}
