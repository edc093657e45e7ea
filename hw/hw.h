// The hardware layer: serial port, board start-up and registers, clock, GPIO
// pins, pin-change interrupts, I2C and SPI masters, analog input.
//
// Start-up happens before main, in the construction of the globals Serial,
// Wire and SPI (in that order): the board revision is read from
// /proc/cpuinfo, the GPIO, BSC1 and SPI0 register blocks are mapped through
// /dev/mem, and the clock of millis() starts.
#pragma once

#include "hw/board.h"
#include "hw/hw_path.h"
#include "hw/clock.h"
#include "hw/gpio.h"
#include "hw/interrupts.h"
#include "hw/serial.h"
#include "hw/i2c.h"
#include "hw/spi.h"
#include "hw/analog.h"
