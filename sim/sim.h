// The simulated board, for tests and tools in the same process: one include
// for all of it (the parts are in sim/hooks/).
//
// The board starts itself the first time it is used (the hardware layer's
// start-up does that before main). Environment, read once at that start:
//   HWSIM_REVISION  code on the Revision line of proc/cpuinfo and in the
//                   device tree (default a02082); a Pi 4 code (c03111) makes
//                   the board a Pi 4 (see soc())
//   HWSIM_CPUINFO   a file to serve as /proc/cpuinfo instead
//   HWSIM_DEVICE_TREE  none: no proc/device-tree
//   HWSIM_GPIO_BASE, HWSIM_GPIO_CHIP  the pin chip in sysfs (see below)
//   HWSIM_FAIL      comma-separated faults: cpuinfo, devmem, gpio-mmap,
//                   bsc1-mmap, spi0-mmap, tty (no dev/ttyAMA0), the
//                   sysfs-* faults of sysfs GPIO (below), gpiochip (no
//                   dev/gpiochipN), i2c-dev (no dev/i2c-1), spidev (no
//                   dev/spidev0.N)
//   HWSIM_MODEM*    the virtual GSM module (see sim/modem/gsm_module.h)
//   HWSIM_TTY       a serial device of the host to link at dev/ttyAMA0 instead
//                   of the virtual module (which is then not started: modem()
//                   and the uart_ functions end the process)
//   HWSIM_TRACE     a file that receives the access and pin trace, written as
//                   the program runs (see README)
//   HWSIM_VCD       a waveform file of the pins, the same way (vcd_start)
//   HWSIM_CORE_CLOCK  the core (VPU) clock in Hz that the BSC and SPI
//                   dividers divide (default 250000000, on a Pi 4 500000000)
//   HWSIM_STRICT    1: an access to an offset that a block has no register
//                   at ends the program with a message naming both
// A setting that is not understood, or a file that cannot be made, ends the
// program at start with a message "hwsim: <VARIABLE> ..." and exit status 1.
#pragma once

// Its calls for tests, by part: the board as a whole, its pins, the UART and
// the virtual module, SPI0, I2C, the kernel's devices.
#include "sim/hooks/board.h"
#include "sim/hooks/i2c.h"
#include "sim/hooks/kernel_devices.h"
#include "sim/hooks/pins.h"
#include "sim/hooks/spi.h"
#include "sim/hooks/uart.h"
