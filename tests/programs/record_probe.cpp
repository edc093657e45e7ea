// Makes a little of everything the board records (pin changes, an I2C
// transfer), says "ready" and waits to be ended by a signal: the trace and
// waveform files must be complete all the same, and the board's root folder
// gone.
#include <unistd.h>

#include <cstdio>

#include "hw/hw.h"
#include "sim/sim.h"

int main() {
  pinMode(17, OUTPUT);
  for (int i = 0; i < 3; ++i) {
    digitalWrite(17, HIGH);
    digitalWrite(17, LOW);
  }
  std::printf("root %s\nanalog %d\nready\n", hwsim::root().c_str(), analogRead(0));
  std::fflush(stdout);
  for (;;) pause();
}
