// The monotonic clock in nanoseconds: the one time base of the simulated
// board's traces and of the virtual module, which needs no board.
#pragma once

#include <time.h>

#include <cstdint>

namespace hwsim {

inline uint64_t monotonic_ns() {
  constexpr uint64_t NS_PER_S = 1000000000ull;
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * NS_PER_S + static_cast<uint64_t>(t.tv_nsec);
}

}  // namespace hwsim
