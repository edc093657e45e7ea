// Prints analogRead of channels 0 to 7 on one line, as a program on the
// hardware layer sees the converter.
#include <cstdio>

#include "hw/hw.h"

int main() {
  for (int channel = 0; channel < 8; ++channel) {
    std::printf(channel ? " %d" : "%d", analogRead(channel));
  }
  std::printf("\n");
  return 0;
}
