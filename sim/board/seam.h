// The simulated board's side of the seam. hw/platform.h forwards to these in
// sim builds; nothing else calls them.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace hwsim::seam {

// A register access through a mapping of the stand-in /dev/mem reaches the
// model of the block that holds it; any other address is a plain access. On
// virtual time a long run of reads moves the time on (clock_count_read).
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

// The board's clock (sim/common/board_clock.h): real or virtual time. On
// virtual time a sleep waits on the board's time, a long run of readings
// moves it on as a busy wait's (clock_count_read), and the time of day
// counts from a fixed start.
int board_time_of_day(struct timeval* now);
int board_clock(clockid_t id, struct timespec* now);
int board_sleep(const struct timespec* want, struct timespec* left);
int board_usleep(useconds_t us);
void board_spin_until(const struct timeval& target, struct timeval& now);

// A look at the serial port fd found nothing. On virtual time the pty's
// input is brought up to date first (the module's bytes reach it a moment
// after they were written), and a second look at the same time waits for the
// module's next byte (or the next millisecond). True when bytes are there.
bool board_input_idle(int fd);

// Threads of the layer, which take part in virtual time from their start.
int board_thread_start(pthread_t* thread, void* (*body)(void*), void* arg);
int board_thread_join(pthread_t thread);

// The kernel's devices of the board (/dev/gpiochipN, /dev/i2c-1,
// /dev/spidev0.0 and 0.1) and the line requests made on a chip: opened from
// the root folder, their ioctls, reads and close answered by the board's
// models as Linux's drivers answer them. Other descriptors: the plain calls.
int board_device_open(const char* path, int flags);
int board_device_ioctl(int fd, unsigned long request, void* arg);
ssize_t board_device_read(int fd, void* bytes, size_t size);
int board_device_close(int fd);

}  // namespace hwsim::seam
