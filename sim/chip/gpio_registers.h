// The GPIO block's registers as the BCM2835 peripherals documentation names
// them: byte offsets in the block, and their fields. The model is written on
// these; tests take them to read a trace.
#pragma once

#include <cstdint>

namespace hwsim::reg {

constexpr uint32_t GPFSEL0 = 0x00;  // function select: 10 pins a register, 3 bits a pin
constexpr uint32_t GPFSEL5 = 0x14;
constexpr uint32_t GPSET0 = 0x1C;  // output set: a 1 sets the pin's latch
constexpr uint32_t GPSET1 = 0x20;
constexpr uint32_t GPCLR0 = 0x28;  // output clear: a 1 clears it
constexpr uint32_t GPCLR1 = 0x2C;
constexpr uint32_t GPLEV0 = 0x34;  // pin level, read-only
constexpr uint32_t GPLEV1 = 0x38;
constexpr uint32_t GPEDS0 = 0x40;  // event detect status, write 1 to clear
constexpr uint32_t GPEDS1 = 0x44;
constexpr uint32_t GPREN0 = 0x4C;  // rising edge detect enable
constexpr uint32_t GPREN1 = 0x50;
constexpr uint32_t GPFEN0 = 0x58;  // falling edge detect enable
constexpr uint32_t GPFEN1 = 0x5C;
constexpr uint32_t GPHEN0 = 0x64;  // high detect enable
constexpr uint32_t GPHEN1 = 0x68;
constexpr uint32_t GPLEN0 = 0x70;  // low detect enable
constexpr uint32_t GPLEN1 = 0x74;
constexpr uint32_t GPAREN0 = 0x7C;  // asynchronous rising edge detect
constexpr uint32_t GPAREN1 = 0x80;
constexpr uint32_t GPAFEN0 = 0x88;  // asynchronous falling edge detect
constexpr uint32_t GPAFEN1 = 0x8C;
constexpr uint32_t GPPUD = 0x94;  // pull-up/down control
constexpr uint32_t GPPUDCLK0 = 0x98;
constexpr uint32_t GPPUDCLK1 = 0x9C;

constexpr uint32_t GPFSEL_RESERVED = 0xC0000000;  // bits 30-31
constexpr uint32_t GPIO_BANK1_PINS = 0x003FFFFF;  // GPIO 32..53 in the second registers
constexpr uint32_t GPPUD_PUD = 0x3;
constexpr unsigned GPFSEL_PINS = 10;
constexpr unsigned GPFSEL_BITS = 3;
constexpr uint32_t GPFSEL_FIELD = 7;
constexpr uint32_t GPFSEL_INPUT = 0;
constexpr uint32_t GPFSEL_OUTPUT = 1;
constexpr uint32_t GPFSEL_ALT0 = 4;

}  // namespace hwsim::reg
