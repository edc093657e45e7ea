// Serves a virtual GSM module on the master side of a pty, or on a
// connected socket.
#include "sim/modem/modem_port.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "sim/common/monotonic.h"

namespace hwsim {
namespace {

constexpr size_t READ_CHUNK = 512;
// A pty whose slave nobody holds open reports a hang-up at once: look again
// after this long instead of spinning.
constexpr long HANGUP_RETRY_NS = 1000000;
// How long a write to a full line waits before it tries again.
constexpr int FULL_LINE_WAIT_MS = 10;
// The module's bytes that the line has not taken yet, at most.
constexpr size_t PENDING_LIMIT = 256 * 1024;

void make_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Errors that say only "not now".
bool transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

ModemPort::ModemPort(GsmModule* module) : module_(module) {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    std::fprintf(stderr, "hwsim: cannot make an eventfd for the modem line: %s\n",
                 std::strerror(errno));
    std::exit(1);
  }
  module_->set_wakeup([this] { wake(); });
}

ModemPort::ModemPort(int master, GsmModule* module) : ModemPort(module) { serve_pty(master); }

void ModemPort::serve_pty(int master) {
  make_nonblocking(master);
  {
    std::lock_guard<std::mutex> hold(lock_);
    line_ = master;
    stream_ = false;
  }
  // The line's thread takes no signal: they are the program's, which blocks
  // them for a moment where it must not be stopped (a key held pressed), and
  // a signal taken here meanwhile would end it all the same. It takes part in
  // virtual time from its start.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  uint64_t token = clock_reserve();
  std::thread([this, master, token] {
    clock_adopt(token);
    serve(master, false);
  }).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void ModemPort::serve_stream(int fd) {
  make_nonblocking(fd);
  module_->transmit();  // sent to nobody
  {
    std::lock_guard<std::mutex> hold(lock_);
    line_ = fd;
    stream_ = true;
    pending_.clear();
  }
  serve(fd, true);
  module_->line_dropped();
  std::lock_guard<std::mutex> hold(lock_);
  line_ = -1;
  pending_.clear();
}

void ModemPort::wake() {
  uint64_t one = 1;
  ssize_t n = ::write(wake_fd_, &one, sizeof one);
  (void)n;
  // The module planned something new: its line's wait is over.
  clock_wake_channel(ClockChannel::Line);
}

void ModemPort::wait_on_board(pollfd* fds, uint64_t due) {
  // The line waits on the board's time for the module's next byte or event;
  // bytes from the host, and a wake-up (the module planned something since
  // it was asked), are work to do before time may move on.
  const int fd = fds[0].fd;
  const int wake_fd = wake_fd_;
  ClockWait waiting(due, [this] {
    uint64_t one = 1;
    ssize_t n = ::write(wake_fd_, &one, sizeof one);
    (void)n;
  }, [fd, wake_fd] {
    pollfd in[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    return ::poll(in, 2, 0) > 0 && ((in[0].revents | in[1].revents) & POLLIN);
  }, ClockChannel::Line);
  if (ppoll(fds, 2, nullptr, nullptr) < 0 && errno != EINTR) fds[0].revents = fds[1].revents = 0;
}

void ModemPort::set_host_fifo(size_t trigger, uint64_t idle_ns) {
  std::lock_guard<std::mutex> hold(lock_);
  fifo_trigger_ = trigger;
  fifo_idle_ns_ = idle_ns;
}

void ModemPort::set_sink(Sink sink) {
  std::lock_guard<std::mutex> hold(lock_);
  sink_ = std::move(sink);
  pending_.clear();
  wake();
}

void ModemPort::add_taps(Sink from_host, Sink to_host) {
  std::lock_guard<std::mutex> hold(lock_);
  if (from_host) from_host_taps_.push_back(std::move(from_host));
  if (to_host) to_host_taps_.push_back(std::move(to_host));
}

std::unique_lock<std::mutex> ModemPort::hold_line() { return std::unique_lock<std::mutex>(put_lock_); }

ssize_t ModemPort::put(int fd, bool stream, const char* bytes, size_t count) {
  std::lock_guard<std::mutex> hold(put_lock_);
  // A socket whose peer has gone must not raise SIGPIPE in the host program.
  ssize_t n = stream ? ::send(fd, bytes, count, MSG_NOSIGNAL) : ::write(fd, bytes, count);
  if (n > 0) {
    for (const Sink& tap : to_host_taps_) tap(bytes, static_cast<size_t>(n));
  }
  return n;
}

void ModemPort::write_to_host(const std::string& bytes) {
  int fd;
  bool stream;
  {
    std::lock_guard<std::mutex> hold(lock_);
    fd = line_;
    stream = stream_;
  }
  if (fd < 0) return;
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = put(fd, stream, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, FULL_LINE_WAIT_MS);
    } else if (n < 0 && errno != EINTR) {
      return;
    }
  }
}

void ModemPort::serve(int fd, bool stream) {
  char buf[READ_CHUNK];
  for (;;) {
    bool want_out;
    {
      std::lock_guard<std::mutex> hold(lock_);
      want_out = !pending_.empty();
    }
    pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (want_out ? POLLOUT : 0)), 0},
                     {wake_fd_, POLLIN, 0}};
    uint64_t due = module_->next_due_ns();
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!fifo_.empty()) due = std::min(due, fifo_last_ns_ + fifo_idle_ns_);
    }
    if (clock_is_virtual() && !stream) {
      wait_on_board(fds, due);
    } else {
      timespec timeout{};
      timespec* limit = nullptr;
      if (due != UINT64_MAX) {
        uint64_t now = monotonic_ns();
        uint64_t wait = due > now ? due - now : 0;
        timeout.tv_sec = static_cast<time_t>(wait / 1000000000ull);
        timeout.tv_nsec = static_cast<long>(wait % 1000000000ull);
        limit = &timeout;
      }
      if (ppoll(fds, 2, limit, nullptr) < 0 && errno != EINTR) continue;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      ssize_t n = ::read(wake_fd_, &count, sizeof count);
      (void)n;
    }
    if (fds[0].revents & POLLIN) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        for (const Sink& tap : from_host_taps_) tap(buf, static_cast<size_t>(n));
        std::lock_guard<std::mutex> hold(lock_);
        if (sink_) {
          sink_(buf, static_cast<size_t>(n));
        } else {
          module_->receive(std::string(buf, static_cast<size_t>(n)));
        }
      } else if (stream && (n == 0 || !transient(errno))) {
        return;  // the peer has closed the connection
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      if (stream) return;
      timespec pause{0, HANGUP_RETRY_NS};
      nanosleep(&pause, nullptr);
    }
    std::string out = module_->transmit();
    std::lock_guard<std::mutex> hold(lock_);
    // A host that does not read loses what its input cannot hold, as on a
    // line without flow control.
    auto keep = [this](const std::string& bytes, size_t from, size_t count) {
      pending_.append(bytes, from, std::min(count, PENDING_LIMIT - std::min(PENDING_LIMIT, pending_.size())));
    };
    if (!sink_ && fifo_trigger_ == 0) keep(out, 0, out.size());
    if (!sink_ && fifo_trigger_ != 0) {
      uint64_t now = module_->now_ns();
      if (!out.empty()) fifo_last_ns_ = now;
      fifo_ += out;
      if (fifo_.size() >= fifo_trigger_ || (!fifo_.empty() && now >= fifo_last_ns_ + fifo_idle_ns_)) {
        size_t taken = fifo_.size() >= fifo_trigger_ ? fifo_.size() - fifo_.size() % fifo_trigger_ : fifo_.size();
        keep(fifo_, 0, taken);
        fifo_.erase(0, taken);
      }
    }
    while (!pending_.empty()) {
      ssize_t n = put(fd, stream, pending_.data(), pending_.size());
      if (n < 0 && stream && !transient(errno)) return;  // the peer is gone
      if (n <= 0) break;  // the host's input is full: the rest waits
      pending_.erase(0, static_cast<size_t>(n));
    }
  }
}

}  // namespace hwsim
