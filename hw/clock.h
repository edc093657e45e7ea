// The clock of the hardware layer: milliseconds since start-up and delays.
#pragma once

#include <sys/time.h>

#include <cstdint>

// Milliseconds since start-up, from the time of day. Counts modulo 2^32, so
// the unsigned difference of two readings is right across the wrap.
uint32_t millis();

// The millis() value for the time of day `now`, counted from `start`.
uint32_t millisBetween(const struct timeval& start, const struct timeval& now);

// Sleeps ms milliseconds (nothing for ms <= 0).
void delay(long ms);

// Pauses us microseconds: busy-waits for 100 us or less, sleeps above.
// Ends the process with status 1 if the sleep call fails for a reason other
// than an interruption (which is resumed).
void delayMicroseconds(long us);
