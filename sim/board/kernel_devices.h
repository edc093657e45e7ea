// The kernel's character devices on the simulated board: the file of each
// open descriptor, and the device nodes in dev/ that the board makes. Each
// kind lives in a file of its own (gpio_cdev.cpp, i2c_dev.cpp, spidev.cpp)
// and answers as Linux's driver of it does, through the board's pin and bus
// models.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace hwsim {

// What the kernel keeps for an open descriptor of one of these devices.
class KernelFile {
 public:
  virtual ~KernelFile() = default;
  // The node, as messages name it ("/dev/i2c-1").
  virtual std::string node() const = 0;
  // The ioctl's result (0 or more), or -errno. A refusal that only a
  // program's mistake brings (an ioctl the device lacks, a malformed
  // request) also names its reason in why, for strict mode.
  virtual long ioctl(unsigned long request, void* arg, std::string& why) = 0;
  virtual ssize_t read(void* bytes, size_t size) {
    (void)bytes;
    (void)size;
    return -EINVAL;
  }
  // The descriptor is being closed.
  virtual void release() {}
};

// A descriptor the board now answers for (a node opened, or a line request
// made); made with the board locked.
void add_kernel_file(int fd, std::shared_ptr<KernelFile> file);
// The file of a descriptor, or null; with the board locked.
std::shared_ptr<KernelFile> kernel_file(int fd);

// Made by the board at its start, after the sysfs GPIO folder: the nodes
// dev/gpiochipN, dev/i2c-1, dev/spidev0.0 and 0.1, but those whose fault
// (gpiochip, i2c-dev, spidev) is among the board's faults, as on a Pi whose
// config.txt does not enable them.
void start_kernel_devices(const std::string& root, const std::set<std::string>& faults);

// The files that each node's open makes; null where the path is no node.
std::shared_ptr<KernelFile> open_gpio_chip(const std::string& path);
std::shared_ptr<KernelFile> open_i2c_bus(const std::string& path);
std::shared_ptr<KernelFile> open_spidev(const std::string& path);
// The chips are listed even without their nodes (the pin listener too).
void make_gpio_chip_nodes(const std::string& root, bool nodes);
void make_i2c_nodes(const std::string& root);
void make_spidev_nodes(const std::string& root);

// A pin's function set as the kernel's pin control sets it for a driver
// (its accesses traced as the kernel's); with the board locked.
void kernel_set_pin_function(int pin, uint32_t function);

// board_poll where fds[0] is a line request: waits for its edge events, or
// for any other descriptor, as the kernel's poll does. -1 when fds[0] is
// not a line request.
bool is_line_request(int fd);
int wait_line_events(struct pollfd* fds, nfds_t count, int timeout_ms);
// Wakes the line requests' waits (a detach's wake-up).
void wake_line_waiters();

}  // namespace hwsim
