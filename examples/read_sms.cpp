// read-sms: brings the module up and prints the message at index 1 of the
// SIM.
#include <cstdio>

#include "modem/Tavik.h"

constexpr int POWER_KEY_PIN = 4;

int main(int argc, char**) {
  if (argc != 1) {
    fprintf(stderr, "usage: read-sms\n");
    return 2;
  }
  TavikC.PowerOn(POWER_KEY_PIN);
  int read = TavikC.ReceivingShortMessage();
  printf("read-sms: %s\n", read == 1 ? "message read" : "no message read");
  return read == 1 ? 0 : 1;
}
