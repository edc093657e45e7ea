// The BSC (I2C) controller's registers as the BCM2835 peripherals
// documentation names them: byte offsets in the block, and their bits. The
// model is written on these; tests take them to read a trace.
#pragma once

#include <cstdint>

namespace hwsim::reg {

constexpr uint32_t BSC_C = 0x00;     // control
constexpr uint32_t BSC_S = 0x04;     // status
constexpr uint32_t BSC_DLEN = 0x08;  // data length
constexpr uint32_t BSC_A = 0x0C;     // slave address
constexpr uint32_t BSC_FIFO = 0x10;  // data FIFO
constexpr uint32_t BSC_DIV = 0x14;   // clock divider
constexpr uint32_t BSC_DEL = 0x18;   // data delay
constexpr uint32_t BSC_CLKT = 0x1C;  // clock-stretch timeout

constexpr uint32_t BSC_C_I2CEN = 1u << 15;
constexpr uint32_t BSC_C_INTR = 1u << 10;
constexpr uint32_t BSC_C_INTT = 1u << 9;
constexpr uint32_t BSC_C_INTD = 1u << 8;
constexpr uint32_t BSC_C_ST = 1u << 7;     // start a transfer; reads as 0
constexpr uint32_t BSC_C_CLEAR = 3u << 4;  // either bit empties the FIFO; reads as 0
constexpr uint32_t BSC_C_READ = 1u << 0;

constexpr uint32_t BSC_S_CLKT = 1u << 9;  // write 1 to clear
constexpr uint32_t BSC_S_ERR = 1u << 8;   // write 1 to clear
constexpr uint32_t BSC_S_RXF = 1u << 7;
constexpr uint32_t BSC_S_TXE = 1u << 6;
constexpr uint32_t BSC_S_RXD = 1u << 5;
constexpr uint32_t BSC_S_TXD = 1u << 4;
constexpr uint32_t BSC_S_RXR = 1u << 3;
constexpr uint32_t BSC_S_TXW = 1u << 2;
constexpr uint32_t BSC_S_DONE = 1u << 1;  // write 1 to clear
constexpr uint32_t BSC_S_TA = 1u << 0;

constexpr uint32_t BSC_DLEN_DLEN = 0xFFFF;
constexpr uint32_t BSC_A_ADDR = 0x7F;
constexpr uint32_t BSC_FIFO_DATA = 0xFF;
constexpr uint32_t BSC_DIV_CDIV = 0xFFFF;
constexpr uint32_t BSC_CLKT_TOUT = 0xFFFF;

constexpr uint32_t BSC_DIV_RESET = 0x5DC;  // 1500: 166 kHz from the 250 MHz core clock
constexpr uint32_t BSC_DEL_RESET = 0x00300030;
constexpr uint32_t BSC_CLKT_RESET = 0x40;
constexpr unsigned BSC_FIFO_DEPTH = 16;

}  // namespace hwsim::reg
