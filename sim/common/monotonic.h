// The board's clock in nanoseconds: the one time base of the simulated
// board's traces and of the virtual module, which needs no board. The host's
// monotonic clock, or virtual time (sim/common/board_clock.h).
#pragma once

#include <cstdint>

#include "sim/common/board_clock.h"

namespace hwsim {

inline uint64_t monotonic_ns() { return clock_now_ns(); }

}  // namespace hwsim
