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

bool revisionTextFromCell(const uint8_t* bytes, size_t length, char* text, size_t size) {
  if (length != CELL_SIZE) return false;
  // As the kernel prints the Revision line: lower-case hex, at least four
  // digits.
  snprintf(text, size, "%04x\n", cellAt(bytes, 0));
  return true;
}
