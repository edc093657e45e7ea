// The board revision that a Revision line of /proc/cpuinfo stands for. Kept
// apart from the start-up in board.cpp, whose globals start the board: this
// is a pure function of the line.
#include <cstddef>
#include <cstring>

#include "hw/board.h"

int boardRevisionFromLine(const char* line) {
  const char* digit = line;
  while (*digit && (*digit < '0' || *digit > '9')) ++digit;
  if (!*digit) return 0;
  // The line keeps its line end, so the character before the end is the
  // last one of the revision code. Revision-1 boards end in 2 or 3.
  size_t length = strlen(digit);
  char last = length >= 2 ? digit[length - 2] : digit[0];
  return (last == '2' || last == '3') ? 1 : 2;
}
