// Blinks GPIO 17 a few times and reads the converter on channel 0.
#include <cstdio>

#include "hw/hw.h"

int main() {
  const int led = 17;
  pinMode(led, OUTPUT);
  for (int i = 0; i < 3; ++i) {
    digitalWrite(led, HIGH);
    delay(100);
    printf("led %d\n", digitalRead(led));
    digitalWrite(led, LOW);
    delay(100);
    printf("led %d\n", digitalRead(led));
  }
  printf("channel 0: %d\n", analogRead(0));
  return 0;
}
