// send-sms NUMBER TEXT: brings the module up and sends one text message.
#include <cstdio>

#include "modem/Tavik.h"

constexpr int POWER_KEY_PIN = 4;

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: send-sms NUMBER TEXT\n");
    return 2;
  }
  TavikC.PowerOn(POWER_KEY_PIN);
  int sent = TavikC.SendingShortMessage(argv[1], argv[2]);
  printf("send-sms: %s\n", sent == 1 ? "sent" : "not sent");
  return sent == 1 ? 0 : 1;
}
