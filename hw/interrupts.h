// Pin-change interrupts through the kernel's sysfs GPIO interface.
//
// attachInterrupt starts one watcher thread per pin (GPIO 2 to 13); the
// handler runs on that thread, concurrently with the rest of the program, so
// data that it shares with other threads needs its own protection.
#pragma once

#include <pthread.h>

enum Digivalue { BOTH = 0, RISING = 2, FALLING = 3 };

struct ThreadArg {
  void (*handler)();
  int pin;
};

extern pthread_t idThread2, idThread3, idThread4, idThread5, idThread6, idThread7,
    idThread8, idThread9, idThread10, idThread11, idThread12, idThread13;

pthread_t* getThreadIdFromPin(int pin);
void attachInterrupt(int pin, void (*handler)(), Digivalue mode);
void detachInterrupt(int pin);
void* threadFunction(void* arg);
