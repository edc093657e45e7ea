#include "sim/board/file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace hwsim {
namespace {

// Large enough that a busy trace costs one write(2) per few hundred lines.
constexpr size_t BUFFER_LIMIT = 64 * 1024;

void write_all(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses the rest; the program goes on
    bytes += n;
    count -= static_cast<size_t>(n);
  }
}

// Plain slots, so that a signal handler can walk them without a lock.
constexpr int FINISHER_SLOTS = 8;
std::atomic<void (*)()> finishers[FINISHER_SLOTS];
std::atomic<int> finisher_count{0};
std::atomic<bool> finished{false};

}  // namespace

bool FileStream::open(const std::string& path) {
  close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  buffer_.reserve(BUFFER_LIMIT);
  return true;
}

void FileStream::append(const char* bytes, size_t count) {
  if (fd_ < 0) return;
  // The buffer never grows past what open reserved: no allocation here.
  if (buffer_.size() + count > BUFFER_LIMIT) flush();
  if (count > BUFFER_LIMIT) {
    write_all(fd_, bytes, count);
    return;
  }
  buffer_.append(bytes, count);
}

void FileStream::write_at(off_t offset, const std::string& bytes) {
  if (fd_ < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void FileStream::flush() {
  if (fd_ < 0 || buffer_.empty()) return;
  write_all(fd_, buffer_.data(), buffer_.size());
  buffer_.clear();
}

void FileStream::close() {
  if (fd_ < 0) return;
  flush();
  ::close(fd_);
  fd_ = -1;
}

void at_process_end(void (*finish)()) {
  int slot = finisher_count.fetch_add(1);
  if (slot >= FINISHER_SLOTS) std::abort();  // a board that registers more is broken
  finishers[slot].store(finish);
  if (slot == 0) std::atexit(flush_recordings);
}

void flush_recordings() {
  if (finished.exchange(true)) return;
  int count = finisher_count.load();
  for (int i = 0; i < count && i < FINISHER_SLOTS; ++i) {
    if (auto finish = finishers[i].load()) finish();
  }
}

}  // namespace hwsim
