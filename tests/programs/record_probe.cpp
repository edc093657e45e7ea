// Makes a little of everything the board records (pin changes, an I2C
// transfer), says "ready" and waits to be ended by a signal: the trace and
// waveform files must be complete all the same.
#include <unistd.h>

#include <cstdio>

#include "hw/hw.h"

int main() {
  pinMode(17, OUTPUT);
  for (int i = 0; i < 3; ++i) {
    digitalWrite(17, HIGH);
    digitalWrite(17, LOW);
  }
  std::printf("analog %d\nready\n", analogRead(0));
  std::fflush(stdout);
  for (;;) pause();
}
