// The register model of one peripheral block, behind the simulated bus.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "sim/board/environment.h"
#include "sim/sim.h"

namespace hwsim {

class RegisterBlock {
 public:
  virtual ~RegisterBlock() = default;
  // A read as the chip answers it (side effects included: popping a FIFO).
  virtual uint32_t read(uint32_t offset) = 0;
  virtual void write(uint32_t offset, uint32_t value) = 0;
  // The register's value without side effects.
  virtual uint32_t peek(uint32_t offset) = 0;
  virtual void poke(uint32_t offset, uint32_t value) = 0;
  virtual void reset() = 0;
};

// The models of the blocks, made once by the bus.
RegisterBlock* make_gpio_model();
RegisterBlock* make_bsc1_model();
RegisterBlock* make_spi0_model();

// The model behind a block (made with the bus on first use).
RegisterBlock* model_of_block(Block block);

// One lock for the whole board: register models, pins and the devices on them.
std::recursive_mutex& board_lock();

// Called by the board at its start, in this order, with the root folder made.
void start_uart(const std::string& root);
void start_sysfs_gpio(const std::string& root);

// Told of every path the system looks up, before it opens it: the sysfs GPIO
// files take in what was written to them and prepare for what comes.
void sysfs_gpio_lookup(const std::string& path);

// Pin changes reported by the GPIO model to the listeners and the pin trace.
void notify_pin_change(int pin, int level);

}  // namespace hwsim
