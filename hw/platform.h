// The seam between the hardware layer and the board. These calls are the
// only places where hw/ touches the board; everything else in hw/ goes
// through them. On the Pi they are the plain operations; on the simulated
// board the register accesses reach the register models and the paths lead
// into the simulated board's root folder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(HW_BOARD_SIM)
#include "sim/board/seam.h"
#endif

#if defined(HW_BOARD_PI)

// One volatile 32-bit load.
inline uint32_t mmio_read(volatile uint32_t* reg) { return *reg; }

// One volatile 32-bit store.
inline void mmio_write(volatile uint32_t* reg, uint32_t value) { *reg = value; }

inline std::string board_path(const char* path) { return path; }

inline void* board_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return mmap(addr, length, prot, flags, fd, offset);
}

inline int board_poll(struct pollfd* fds, nfds_t count, int timeout_ms) {
  return poll(fds, count, timeout_ms);
}

// Signals the eventfd fd, which a board_poll elsewhere may be waiting on.
inline void board_wake(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
}

// The board's clock: every reading of time and every sleep of the layer.
inline int board_time_of_day(struct timeval* now) { return gettimeofday(now, nullptr); }

inline int board_clock(clockid_t id, struct timespec* now) { return clock_gettime(id, now); }

inline int board_sleep(const struct timespec* want, struct timespec* left) {
  return nanosleep(want, left);
}

inline int board_usleep(useconds_t us) { return usleep(us); }

// Spins on the time of day until it reaches target; now holds the last
// reading.
inline void board_spin_until(const struct timeval& target, struct timeval& now) {
  do {
    gettimeofday(&now, nullptr);
  } while (now.tv_sec < target.tv_sec || (now.tv_sec == target.tv_sec && now.tv_usec < target.tv_usec));
}

// A look at the serial port fd found nothing. True when bytes have come
// after all, for the caller to look again; the Pi's port has no such delay.
inline bool board_input_idle(int) { return false; }

// The layer's own threads (the interrupt watchers), started and joined.
inline int board_thread_start(pthread_t* thread, void* (*body)(void*), void* arg) {
  return pthread_create(thread, nullptr, body, arg);
}

inline int board_thread_join(pthread_t thread) { return pthread_join(thread, nullptr); }

// ---- The kernel's devices, for the kernel path: the GPIO character device
// (/dev/gpiochipN and its line requests), i2c-dev (/dev/i2c-1), spidev
// (/dev/spidev0.N). The plain system calls. ----

inline int board_device_open(const char* path, int flags) { return open(path, flags | O_CLOEXEC); }

inline int board_device_ioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }

inline ssize_t board_device_read(int fd, void* bytes, size_t size) { return read(fd, bytes, size); }

inline int board_device_close(int fd) { return close(fd); }

#elif defined(HW_BOARD_SIM)

inline uint32_t mmio_read(volatile uint32_t* reg) { return hwsim::seam::mmio_read(reg); }

inline void mmio_write(volatile uint32_t* reg, uint32_t value) {
  hwsim::seam::mmio_write(reg, value);
}

inline std::string board_path(const char* path) { return hwsim::seam::board_path(path); }

inline void* board_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return hwsim::seam::board_mmap(addr, length, prot, flags, fd, offset);
}

inline int board_poll(struct pollfd* fds, nfds_t count, int timeout_ms) {
  return hwsim::seam::board_poll(fds, count, timeout_ms);
}

inline void board_wake(int fd) { hwsim::seam::board_wake(fd); }

inline int board_time_of_day(struct timeval* now) { return hwsim::seam::board_time_of_day(now); }

inline int board_clock(clockid_t id, struct timespec* now) { return hwsim::seam::board_clock(id, now); }

inline int board_sleep(const struct timespec* want, struct timespec* left) {
  return hwsim::seam::board_sleep(want, left);
}

inline int board_usleep(useconds_t us) { return hwsim::seam::board_usleep(us); }

inline void board_spin_until(const struct timeval& target, struct timeval& now) {
  hwsim::seam::board_spin_until(target, now);
}

inline bool board_input_idle(int fd) { return hwsim::seam::board_input_idle(fd); }

inline int board_thread_start(pthread_t* thread, void* (*body)(void*), void* arg) {
  return hwsim::seam::board_thread_start(thread, body, arg);
}

inline int board_thread_join(pthread_t thread) { return hwsim::seam::board_thread_join(thread); }

// ---- The kernel's devices, for the kernel path: the board's /dev/gpiochipN,
// line requests, /dev/i2c-1 and /dev/spidev0.N, answered by its pin and bus
// models; any other descriptor gets the plain system call. ----

inline int board_device_open(const char* path, int flags) {
  return hwsim::seam::board_device_open(path, flags);
}

inline int board_device_ioctl(int fd, unsigned long request, void* arg) {
  return hwsim::seam::board_device_ioctl(fd, request, arg);
}

inline ssize_t board_device_read(int fd, void* bytes, size_t size) {
  return hwsim::seam::board_device_read(fd, bytes, size);
}

inline int board_device_close(int fd) { return hwsim::seam::board_device_close(fd); }

#else
#error "Define HW_BOARD_PI or HW_BOARD_SIM (the build does this from HW_BOARD)"
#endif
