// A block of plain registers: reads give back what was written. Stands in for
// a controller whose behaviour is not modelled.
#pragma once

#include <array>

#include "sim/board/register_block.h"

namespace hwsim {

class PlainBlock : public RegisterBlock {
 public:
  uint32_t read(uint32_t offset) override { return peek(offset); }
  void write(uint32_t offset, uint32_t value) override { poke(offset, value); }
  uint32_t peek(uint32_t offset) override { return offset / 4 < regs_.size() ? regs_[offset / 4] : 0; }
  void poke(uint32_t offset, uint32_t value) override {
    if (offset / 4 < regs_.size()) regs_[offset / 4] = value;
  }
  void reset() override { regs_.fill(0); }

 private:
  std::array<uint32_t, 1024> regs_{};
};

}  // namespace hwsim
