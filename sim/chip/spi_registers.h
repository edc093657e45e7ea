// The SPI0 controller's registers as the BCM2835 peripherals documentation
// names them: byte offsets in the block, and their bits. The model is written
// on these; tests take them to read a trace.
#pragma once

#include <cstdint>

namespace hwsim::reg {

constexpr uint32_t SPI_CS = 0x00;    // control and status
constexpr uint32_t SPI_FIFO = 0x04;  // TX on write, RX on read
constexpr uint32_t SPI_CLK = 0x08;   // clock divider
constexpr uint32_t SPI_DLEN = 0x0C;  // data length (DMA mode)
constexpr uint32_t SPI_LTOH = 0x10;  // LoSSI output hold delay
constexpr uint32_t SPI_DC = 0x14;    // DMA DREQ controls

constexpr uint32_t SPI_CS_CS = 0x00000003;  // chip-select line 0, 1 or 2
constexpr uint32_t SPI_CS_CPHA = 0x00000004;
constexpr uint32_t SPI_CS_CPOL = 0x00000008;
constexpr uint32_t SPI_CS_CLEAR_TX = 0x00000010;
constexpr uint32_t SPI_CS_CLEAR_RX = 0x00000020;
constexpr uint32_t SPI_CS_CLEAR = SPI_CS_CLEAR_TX | SPI_CS_CLEAR_RX;  // read as 0
constexpr uint32_t SPI_CS_CSPOL = 0x00000040;  // active level of the selected line, beside CSPOLn
constexpr uint32_t SPI_CS_TA = 0x00000080;  // transfer active
constexpr uint32_t SPI_CS_DMAEN = 0x00000100;  // DMA mode: 32-bit FIFO words
constexpr uint32_t SPI_CS_LOW_BYTE = 0x000000FF;  // what a DMA mode's first FIFO word sets
constexpr uint32_t SPI_CS_REN = 0x00001000;
constexpr uint32_t SPI_CS_DONE = 0x00010000;  // TX FIFO empty, last byte gone
constexpr uint32_t SPI_CS_RXD = 0x00020000;   // RX FIFO holds a byte
constexpr uint32_t SPI_CS_TXD = 0x00040000;   // TX FIFO has room
constexpr uint32_t SPI_CS_RXR = 0x00080000;   // RX FIFO needs reading (3/4 full)
constexpr uint32_t SPI_CS_RXF = 0x00100000;   // RX FIFO full
constexpr unsigned SPI_CS_CSPOL0_SHIFT = 21;  // CSPOL0..2: bits 21..23
constexpr uint32_t SPI_CS_CSPOL0 = 1u << SPI_CS_CSPOL0_SHIFT;
constexpr uint32_t SPI_CS_CSPOL1 = 1u << (SPI_CS_CSPOL0_SHIFT + 1);
constexpr uint32_t SPI_CS_CSPOL2 = 1u << (SPI_CS_CSPOL0_SHIFT + 2);
constexpr uint32_t SPI_CS_STATUS = SPI_CS_DONE | SPI_CS_RXD | SPI_CS_TXD | SPI_CS_RXR | SPI_CS_RXF;
constexpr uint32_t SPI_CS_RESERVED = 0xFC000000;
constexpr uint32_t SPI_CS_RESET = SPI_CS_REN;  // and TXD, as the FIFO is empty

constexpr uint32_t SPI_FIFO_DATA = 0xFF;
constexpr uint32_t SPI_CLK_CDIV = 0x0000FFFF;
constexpr uint32_t SPI_DLEN_LEN = 0x0000FFFF;
constexpr uint32_t SPI_LTOH_TOH = 0x0000000F;
constexpr unsigned SPI_FIFO_DLEN_SHIFT = 16;  // DMA mode's first word: DLEN in bits 31-16
constexpr uint32_t SPI_LTOH_RESET = 0x1;
constexpr uint32_t SPI_DC_RESET = 0x30201020;
constexpr unsigned SPI_FIFO_DEPTH = 64;

}  // namespace hwsim::reg
