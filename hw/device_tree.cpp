// What the hardware layer reads of the board's device tree, as pure functions
// of a property's bytes (the files themselves are read in board.cpp).
#include <cstdio>

#include "hw/board.h"

namespace {

constexpr size_t CELL_SIZE = 4;
// The first range of soc/ranges: child address (one cell), parent address
// (one cell on the Pi 2 and 3, two on the Pi 4), size.
constexpr size_t PARENT_CELL = 1;
constexpr size_t PARENT_LOW_CELL_OF_TWO = 2;

// BCM2835 (Pi 1, Zero), BCM2836 and BCM2837 (Pi 2, 3, Zero 2 W), BCM2711 (Pi 4).
constexpr uint32_t KNOWN_BASES[] = {0x20000000, 0x3F000000, 0xFE000000};

uint32_t cellAt(const uint8_t* bytes, size_t index) {
  const uint8_t* c = bytes + index * CELL_SIZE;
  return static_cast<uint32_t>(c[0]) << 24 | static_cast<uint32_t>(c[1]) << 16 |
         static_cast<uint32_t>(c[2]) << 8 | static_cast<uint32_t>(c[3]);
}

bool hasCell(size_t length, size_t index) { return length >= (index + 1) * CELL_SIZE; }

}  // namespace

uint32_t peripheralBaseFromRanges(const uint8_t* bytes, size_t length) {
  if (!hasCell(length, PARENT_CELL)) return 0;
  uint32_t parent = cellAt(bytes, PARENT_CELL);
  if (parent != 0) return parent;
  // No peripheral base is 0: a zero is the upper cell of a two-cell address.
  if (!hasCell(length, PARENT_LOW_CELL_OF_TWO)) return 0;
  return cellAt(bytes, PARENT_LOW_CELL_OF_TWO);
}

uint32_t peripheralBaseFromRanges(const uint8_t* bytes, size_t length, uint32_t parentCells) {
  if (parentCells != 2) return peripheralBaseFromRanges(bytes, length);
  if (!hasCell(length, PARENT_LOW_CELL_OF_TWO)) return 0;
  // Above 4 GB: no base of a board whose registers are mapped in 32 bits.
  if (cellAt(bytes, PARENT_CELL) != 0) return 0;
  return cellAt(bytes, PARENT_LOW_CELL_OF_TWO);
}

bool knownPeripheralBase(uint32_t base) {
  for (uint32_t known : KNOWN_BASES) {
    if (base == known) return true;
  }
  return false;
}

uint32_t addressCellsFromProperty(const uint8_t* bytes, size_t length) {
  return length == CELL_SIZE ? cellAt(bytes, 0) : 0;
}

bool revisionTextFromCell(const uint8_t* bytes, size_t length, char* text, size_t size) {
  if (length != CELL_SIZE) return false;
  // As the kernel prints the Revision line: lower-case hex, at least four
  // digits.
  snprintf(text, size, "%04x\n", cellAt(bytes, 0));
  return true;
}
