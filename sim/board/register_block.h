// The register model of one peripheral block, behind the simulated bus, and
// the common code that every model is written on: a table of its registers,
// as the datasheet lists them, whose masks are applied here once. A model's
// own code is only its behaviour (a FIFO, a transfer in time), in hooks.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/board/environment.h"
#include "sim/sim.h"

namespace hwsim {

class RegisterBlock {
 public:
  virtual ~RegisterBlock() = default;
  // The datasheet's name of the register at offset; nullptr where the block
  // has none (the bus records and, in strict mode, refuses such an access).
  virtual const char* register_name(uint32_t offset) const = 0;
  // A read as the chip answers it (side effects included: popping a FIFO).
  virtual uint32_t read(uint32_t offset) = 0;
  virtual void write(uint32_t offset, uint32_t value) = 0;
  // The register's value without side effects; poke sets it the same way.
  virtual uint32_t peek(uint32_t offset) = 0;
  virtual void poke(uint32_t offset, uint32_t value) = 0;
  virtual void reset() = 0;
};

// Who makes an access: the bus (the system's loads and stores, with every side
// effect) or a test (peek and poke: a FIFO register shows its first entry, a
// poke stores the bits as given, write-1-to-clear bits included).
enum class Via { Bus, Test };

// One register of a model's table.
template <class Model>
struct Register {
  uint32_t offset;
  const char* name;
  uint32_t reset;
  // Bits that a write leaves as they are: status that the model drives and
  // reserved bits (stored 0, so they read 0).
  uint32_t read_only;
  // Bits that a 1 written clears and a 0 leaves.
  uint32_t write_1_to_clear;
  // Bits that act when written and are not stored: a start, a FIFO's data.
  uint32_t write_only;
  // The value a read gives, from what is stored (status bits ORed in, a FIFO
  // popped); nullptr: what is stored.
  uint32_t (Model::*on_read)(uint32_t offset, uint32_t stored, Via via);
  // After the masks are applied: value is what was written, before what was
  // stored until then.
  void (Model::*on_write)(uint32_t offset, uint32_t value, uint32_t before, Via via);
};

template <class Model>
class TableBlock : public RegisterBlock {
 public:
  const char* register_name(uint32_t offset) const override {
    const Register<Model>* r = find(offset);
    return r ? r->name : nullptr;
  }
  uint32_t read(uint32_t offset) override { return get(offset, Via::Bus); }
  void write(uint32_t offset, uint32_t value) override { put(offset, value, Via::Bus); }
  uint32_t peek(uint32_t offset) override { return get(offset, Via::Test); }
  void poke(uint32_t offset, uint32_t value) override { put(offset, value, Via::Test); }

  void reset() override {
    for (size_t i = 0; i < table_.size(); ++i) stored_[i] = table_[i].reset;
    reset_state();
  }

 protected:
  explicit TableBlock(std::vector<Register<Model>> table) : table_(std::move(table)) {
    for (size_t i = 0; i < table_.size(); ++i) {
      size_t word = table_[i].offset / 4;
      if (word >= index_.size()) index_.resize(word + 1, NONE);
      index_[word] = static_cast<int>(i);
    }
    stored_.resize(table_.size());
  }

  // The stored bits of a register of the table, for the model's behaviour.
  uint32_t& stored(uint32_t offset) { return stored_[index_[offset / 4]]; }
  uint32_t stored(uint32_t offset) const { return stored_[index_[offset / 4]]; }

  // Before every access: the model brings its state up to the present.
  virtual void catch_up() {}
  // After every write and poke, once its register's hook has run.
  virtual void settle() {}
  // The state outside the registers, at reset (the registers are reset first).
  virtual void reset_state() {}

 private:
  static constexpr int NONE = -1;

  const Register<Model>* find(uint32_t offset) const {
    if (offset % 4 != 0 || offset / 4 >= index_.size() || index_[offset / 4] == NONE) return nullptr;
    return &table_[index_[offset / 4]];
  }

  Model* self() { return static_cast<Model*>(this); }

  uint32_t get(uint32_t offset, Via via) {
    const Register<Model>* r = find(offset);
    if (!r) return 0;
    catch_up();
    uint32_t value = stored(offset);
    return r->on_read ? (self()->*r->on_read)(offset, value, via) : value;
  }

  void put(uint32_t offset, uint32_t value, Via via) {
    const Register<Model>* r = find(offset);
    if (!r) return;
    catch_up();
    uint32_t before = stored(offset);
    uint32_t kept = r->read_only;
    uint32_t taken = ~(r->read_only | r->write_only);
    if (via == Via::Bus) {
      kept |= r->write_1_to_clear & ~value;
      taken &= ~r->write_1_to_clear;
    }
    stored(offset) = (before & kept) | (value & taken);
    if (r->on_write) (self()->*r->on_write)(offset, value, before, via);
    settle();
  }

  std::vector<Register<Model>> table_;
  std::vector<int> index_;
  std::vector<uint32_t> stored_;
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

// An access of the kernel's pin driver (sim/board/gpio_cdev.cpp), made on
// the model directly: recorded in the traces as the program's are, marked
// kernel.
void record_kernel_access(Block block, uint32_t offset, bool write, uint32_t value);

// Pin changes reported by the GPIO model to the listeners and the pin trace.
void notify_pin_change(int pin, int level);

}  // namespace hwsim
