// The GPIO block's registers as the BCM2835 peripherals documentation names
// them: byte offsets in the block, and their fields. The model is written on
// these; tests take them to read a trace.
#pragma once

#include <cstdint>

namespace hwsim::reg {

constexpr uint32_t GPFSEL0 = 0x00;  // function select: 10 pins a register, 3 bits a pin
constexpr uint32_t GPFSEL1 = 0x04;
constexpr uint32_t GPFSEL2 = 0x08;
constexpr uint32_t GPFSEL3 = 0x0C;
constexpr uint32_t GPFSEL4 = 0x10;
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
// BCM2835/7: the pull of the pins whose GPPUDCLK bit is set takes GPPUD.
constexpr uint32_t GPPUD = 0x94;  // pull-up/down control
constexpr uint32_t GPPUDCLK0 = 0x98;
constexpr uint32_t GPPUDCLK1 = 0x9C;
// BCM2711 instead: two bits a pin, 16 pins a register.
constexpr uint32_t GPIO_PUP_PDN_CNTRL_REG0 = 0xE4;
constexpr uint32_t GPIO_PUP_PDN_CNTRL_REG1 = 0xE8;
constexpr uint32_t GPIO_PUP_PDN_CNTRL_REG2 = 0xEC;
constexpr uint32_t GPIO_PUP_PDN_CNTRL_REG3 = 0xF0;

constexpr uint32_t GPFSEL_RESERVED = 0xC0000000;  // bits 30-31
constexpr uint32_t GPIO_BANK1_PINS = 0x003FFFFF;  // GPIO 32..53 in the second registers
constexpr uint32_t GPPUD_PUD = 0x3;
constexpr uint32_t GPPUD_OFF = 0;  // BCM2835/7 codes
constexpr uint32_t GPPUD_DOWN = 1;
constexpr uint32_t GPPUD_UP = 2;
constexpr uint32_t PUP_PDN_NONE = 0;  // BCM2711 codes (the reverse of the above)
constexpr uint32_t PUP_PDN_UP = 1;
constexpr uint32_t PUP_PDN_DOWN = 2;
constexpr uint32_t PUP_PDN_FIELD = 0x3;
constexpr unsigned PUP_PDN_PINS = 16;
constexpr unsigned PUP_PDN_BITS = 2;
// The BCM2711's reset values: GPIO 0-8 up, 9-27 down, 28-29 none, ...
constexpr uint32_t PUP_PDN_CNTRL_REG0_RESET = 0xAAA95555;
constexpr uint32_t PUP_PDN_CNTRL_REG1_RESET = 0xA0AAAAAA;
constexpr uint32_t PUP_PDN_CNTRL_REG2_RESET = 0x50AAA95A;
constexpr uint32_t PUP_PDN_CNTRL_REG3_RESET = 0x00055555;
// GPFSEL5 holds GPIO 50-53 on the BCM2835/7, 50-57 on the BCM2711.
constexpr uint32_t GPFSEL5_BCM2835_PINS = 0x00000FFF;
constexpr uint32_t GPFSEL5_BCM2711_PINS = 0x00FFFFFF;
constexpr unsigned GPFSEL_PINS = 10;
constexpr unsigned GPFSEL_BITS = 3;
constexpr uint32_t GPFSEL_FIELD = 7;
constexpr uint32_t GPFSEL_INPUT = 0;
constexpr uint32_t GPFSEL_OUTPUT = 1;
constexpr uint32_t GPFSEL_ALT0 = 4;

}  // namespace hwsim::reg
