// The seam between the hardware layer and the board. These calls are the
// only places where hw/ touches the board; everything else in hw/ goes
// through them. On the Pi they are the plain operations; on the simulated
// board the register accesses reach the register models and the paths lead
// into the simulated board's root folder.
#pragma once

#include <poll.h>
#include <sys/mman.h>
#include <sys/types.h>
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

#else
#error "Define HW_BOARD_PI or HW_BOARD_SIM (the build does this from HW_BOARD)"
#endif
