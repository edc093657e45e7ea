// Files that the simulated board writes as the program runs (the access
// trace, the waveform file): appends are buffered and written out when the
// buffer fills and when the file is flushed, so memory stays bounded however
// long the run. Every open stream is completed at exit and when SIGINT,
// SIGTERM or SIGHUP ends the process (flush_recordings).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <string>

namespace hwsim {

class FileStream {
 public:
  FileStream() = default;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream() { close(); }

  // Makes (or empties) the file; false with errno when it cannot be made.
  bool open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }

  // Allocates nothing (the buffer's memory is taken by open).
  void append(const char* bytes, size_t count);
  void append(const std::string& text) { append(text.data(), text.size()); }
  // Writes bytes at offset of the file at once, past the buffer (a header
  // rewritten in place).
  void write_at(off_t offset, const std::string& bytes);
  void flush();
  void close();

  size_t buffered() const { return buffer_.size(); }

 private:
  int fd_ = -1;
  std::string buffer_;
};

// A mutex that knows its owner, so that a signal handler can tell whether
// the thread it interrupted holds it (and must not wait for it).
class RecorderLock {
 public:
  void lock() {
    mutex_.lock();
    owner_.store(pthread_self(), std::memory_order_relaxed);
    owned_.store(true, std::memory_order_release);
  }
  void unlock() {
    owned_.store(false, std::memory_order_release);
    mutex_.unlock();
  }
  bool held_by_this_thread() const {
    return owned_.load(std::memory_order_acquire) &&
           pthread_equal(owner_.load(std::memory_order_relaxed), pthread_self());
  }

 private:
  std::mutex mutex_;
  std::atomic<pthread_t> owner_{};
  std::atomic<bool> owned_{false};
};

// Something to complete when the process ends: called once, at exit or from
// the handler of a fatal signal. At most a few are registered, once each.
void at_process_end(void (*finish)());

// Completes every recording (at exit, or before a fatal signal ends the
// process). Each finisher skips what the interrupted thread is in the middle
// of writing.
void flush_recordings();

}  // namespace hwsim
