// The simulated board's side of the seam. hw/platform.h forwards to these in
// sim builds; nothing else calls them.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace hwsim::seam {

// A register access through a mapping of the stand-in /dev/mem reaches the
// model of the block that holds it; any other address is a plain access.
uint32_t mmio_read(volatile uint32_t* reg);
void mmio_write(volatile uint32_t* reg, uint32_t value);

// An absolute path, moved into the simulated board's root folder.
std::string board_path(const char* path);

// mmap; a mapping of the stand-in /dev/mem is recorded so that the register
// model of its block answers the accesses made through it.
void* board_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);

// poll; where fds[0] is a simulated sysfs value file it waits for the pin's
// next edge, or for any of the other descriptors to be ready.
int board_poll(struct pollfd* fds, nfds_t count, int timeout_ms);

// Signals the eventfd fd, and wakes the board's waits so that one that
// watches fd sees it.
void board_wake(int fd);

}  // namespace hwsim::seam
