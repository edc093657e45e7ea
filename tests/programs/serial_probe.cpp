// Drives the serial port into its fatal paths, for the tests that check the
// message and the exit status. Actions, named on the command line:
//   open        Serial.begin(115200)
//   count-fail  the byte count asked of a descriptor that is no terminal
#include <fcntl.h>

#include <cstdio>
#include <string>

#include "hw/hw.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string action = argv[i];
    if (action == "open") {
      Serial.begin(115200);
      printf("opened\n");
    } else if (action == "count-fail") {
      Serial.portFd = open("/dev/null", O_RDWR);
      printf("available %d\n", Serial.available());
    }
  }
  return 0;
}
