// Pin-change interrupts through the kernel's sysfs GPIO interface, or on
// the kernel path through the edge events of the pin's line request (the
// GPIO character device).
//
// attachInterrupt exports the pin, chooses its edge and starts one watcher
// thread for it (GPIO 2 to 13; other pins are refused with a line on
// standard error). The handler runs on that thread, concurrently with the
// rest of the program and with the other watchers, and nothing here takes a
// lock around it: data that it shares with other threads needs its own
// protection (an atomic, a mutex).
//
// attachInterrupt and detachInterrupt are called from one thread (they
// change the thread slots without a lock). Both wait for a watcher they
// replace or stop: a handler that is running finishes first.
#pragma once

#include <pthread.h>

#include <cstdint>

// The edge that calls the handler. Any value other than RISING and FALLING
// means both edges.
enum Digivalue : int32_t { BOTH = 0, RISING = 2, FALLING = 3 };

// What a watcher thread is started with; it owns the record and frees it
// when it ends.
struct ThreadArg {
  void (*handler)();
  int pin;  // the GPIO number (not its sysfs number)
  // The slot's wake-up (an eventfd, -1 if none), signalled when the watcher
  // is stopped; the slot owns it.
  int wakeFd = -1;
  // On the kernel path: the pin's line request, whose edge events the
  // watcher reads (the GPIO code owns it); -1 on the register path.
  int lineFd = -1;
};

// The watcher thread of GPIO 2 to 13; 0 when the pin has none.
extern pthread_t idThread2, idThread3, idThread4, idThread5, idThread6, idThread7,
    idThread8, idThread9, idThread10, idThread11, idThread12, idThread13;

// The sysfs number of GPIO 0: the base of the gpiochip under /sys/class/gpio
// labelled pinctrl-bcm2835 or pinctrl-bcm2711, 0 when none is listed (the
// older kernels). Found on first use; later calls answer from memory. The
// export, unexport, edge and value files name a pin by this base plus its
// GPIO number.
int sysfsPinBase();

// The slot of GPIO 2 to 13; null for any other pin.
pthread_t* getThreadIdFromPin(int pin);
void attachInterrupt(int pin, void (*handler)(), Digivalue mode);
void detachInterrupt(int pin);
// The body of a watcher thread (arg is its ThreadArg). Returns only by
// cancellation; ends the process when its value file fails it.
void* threadFunction(void* arg);
