// The seam's calls for the kernel's devices: which descriptors the board
// answers for, and the strict mode's end for a refused ioctl that only a
// program's mistake brings. Other descriptors get the plain system calls.
#include "sim/board/kernel_devices.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "sim/board/environment.h"
#include "sim/board/register_block.h"
#include "sim/board/seam.h"
#include "sim/sim.h"

namespace hwsim {
namespace {

// The table is allocated once and never deleted, so it can still be used while the process runs
// its exit handlers. It has no lock of its own: callers hold board_lock().
std::map<int, std::shared_ptr<KernelFile>>& files() {
  static auto* table = new std::map<int, std::shared_ptr<KernelFile>>;
  return *table;
}

}  // namespace

void add_kernel_file(int fd, std::shared_ptr<KernelFile> file) { files()[fd] = std::move(file); }

std::shared_ptr<KernelFile> kernel_file(int fd) {
  auto it = files().find(fd);
  return it == files().end() ? nullptr : it->second;
}

void start_kernel_devices(const std::string& root, const std::set<std::string>& faults) {
  make_gpio_chip_nodes(root, faults.count("gpiochip") == 0);
  if (!faults.count("i2c-dev")) make_i2c_nodes(root);
  if (!faults.count("spidev")) make_spidev_nodes(root);
}

namespace seam {

int board_device_open(const char* path, int flags) {
  const std::string moved = board_path(path);
  int fd = ::open(moved.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fd;
  // The openers get the program's own path, since open_i2c_bus compares it with "/dev/i2c-1",
  // which the path moved into the root folder would not match.
  std::shared_ptr<KernelFile> file = open_gpio_chip(path);
  if (!file) file = open_i2c_bus(path);
  if (!file) file = open_spidev(path);
  if (file) {
    std::lock_guard<std::recursive_mutex> hold(board_lock());
    add_kernel_file(fd, file);
  }
  return fd;
}

int board_device_ioctl(int fd, unsigned long request, void* arg) {
  std::shared_ptr<KernelFile> file;
  {
    // The lock covers only the lookup. An I2C transfer unlocks it once per step to let the bus
    // move on, and a recursive lock also held here would stay locked. The shared pointer keeps the
    // file alive if another thread closes fd meanwhile.
    std::lock_guard<std::recursive_mutex> hold(board_lock());
    file = kernel_file(fd);
  }
  if (!file) return ::ioctl(fd, request, arg);
  std::string why;
  long result = file->ioctl(request, arg, why);
  if (result >= 0) return static_cast<int>(result);
  // 43 messages in one I2C_RDWR set why, so strict mode exits; a message of 8193 bytes leaves it
  // empty and just gives -1 with EINVAL.
  if (!why.empty() && strict()) {
    std::fprintf(stderr, "hwsim: ioctl 0x%08lx on %s, which the kernel refuses with %s: %s (HWSIM_STRICT=1)\n",
                 request, file->node().c_str(), strerrorname_np(static_cast<int>(-result)), why.c_str());
    std::exit(1);
  }
  errno = static_cast<int>(-result);
  return -1;
}

ssize_t board_device_read(int fd, void* bytes, size_t size) {
  std::shared_ptr<KernelFile> file;
  {
    std::lock_guard<std::recursive_mutex> hold(board_lock());
    file = kernel_file(fd);
  }
  if (!file) return ::read(fd, bytes, size);
  ssize_t n = file->read(bytes, size);
  if (n >= 0) return n;
  errno = static_cast<int>(-n);
  return -1;
}

int board_device_close(int fd) {
  std::shared_ptr<KernelFile> file;
  {
    std::lock_guard<std::recursive_mutex> hold(board_lock());
    file = kernel_file(fd);
    // Erased before ::close, because the number can then be reused at once, and a later erase
    // could drop the new descriptor's file.
    files().erase(fd);
  }
  if (file) file->release();
  return ::close(fd);
}

}  // namespace seam
}  // namespace hwsim
