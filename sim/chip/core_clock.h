// Time on the bus controllers: their dividers count cycles of the core clock
// (HWSIM_CORE_CLOCK), read on the board's clock (now_ns).
#pragma once

#include <cstdint>

#include "sim/sim.h"

namespace hwsim {

inline uint64_t core_cycles_ns(uint64_t cycles) {
  constexpr uint64_t NS_PER_S = 1000000000;
  return cycles * NS_PER_S / core_clock_hz();
}

}  // namespace hwsim
