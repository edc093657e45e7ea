// call NUMBER: brings the module up and holds a voice call for 50 seconds.
#include <cstdio>

#include "modem/Tavik.h"

constexpr int POWER_KEY_PIN = 4;

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: call NUMBER\n");
    return 2;
  }
  TavikC.PowerOn(POWER_KEY_PIN);
  TavikC.PhoneCall(argv[1]);
  printf("call: done\n");
  return 0;
}
