// The 8-channel 12-bit converter at I2C address 8: bits 6 to 4 of the
// command byte select the input; a read answers the value left-aligned in two
// bytes. Its inputs come from HWSIM_ADC at reset, or from a test.
#include <array>
#include <cctype>
#include <sstream>

#include "sim/board/environment.h"
#include "sim/board/register_block.h"
#include "sim/devices/default_devices.h"

namespace hwsim {
namespace {

constexpr int VALUE_MAX = 0xFFF;
constexpr unsigned LOW_BITS = 4;  // of the value, in the second byte's upper half
constexpr uint8_t LOW_NIBBLE = 0xF;

using Inputs = std::array<int, ADC_CHANNELS>;

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A number of digits only, bounded; one past the limit stands for anything
// larger.
int bounded(const std::string& digits, int limit) {
  long value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > limit) return limit + 1;
  }
  return static_cast<int>(value);
}

// HWSIM_ADC=0:4095,1:2048: inputs that are not named read 0.
Inputs inputs_from_env() {
  const char* const VARIABLE = "HWSIM_ADC";
  Inputs inputs{};
  std::stringstream in(env(VARIABLE));
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item.empty()) continue;
    size_t colon = item.find(':');
    std::string channel = item.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : item.substr(colon + 1);
    if (!all_digits(channel) || !all_digits(value)) {
      bad_setting(VARIABLE, "takes channel:value pairs separated by commas (e.g. 0:4095,1:2048); '" +
                                item + "' is not one");
    }
    int n = bounded(channel, ADC_CHANNELS - 1);
    if (n >= ADC_CHANNELS) {
      bad_setting(VARIABLE, "names channel " + channel + " in '" + item +
                                "'; the converter's channels are 0 to 7");
    }
    int v = bounded(value, VALUE_MAX);
    if (v > VALUE_MAX) {
      bad_setting(VARIABLE, "gives channel " + channel + " the value " + value + " in '" + item +
                                "'; an input is 12 bits, 0 to 4095 (analogRead scales it to 0..1023)");
    }
    inputs[n] = v;
  }
  return inputs;
}

class Converter : public I2cDevice {
 public:
  // Input select code (command bits 6..4) to channel.
  static constexpr std::array<int, ADC_CHANNELS> CHANNEL_OF_SELECT = {3, 1, 4, 6, 2, 0, 5, 7};
  static constexpr uint8_t CMD_SINGLE_ENDED = 0x80;
  static constexpr unsigned CMD_SELECT_SHIFT = 4;
  static constexpr uint8_t CMD_SELECT_MASK = 7;

  bool start(bool) override {
    answer_byte_ = 0;
    return present_;
  }

  bool write(uint8_t byte) override {
    command_ = byte;
    return true;
  }

  uint8_t read() override {
    int channel = CHANNEL_OF_SELECT[(command_ >> CMD_SELECT_SHIFT) & CMD_SELECT_MASK];
    // Differential pairs are not wired on this board: they read 0.
    bool single = (command_ & CMD_SINGLE_ENDED) != 0;
    int value = single ? values_[channel] : 0;
    uint8_t trailing = single ? trailing_[channel] : 0;
    // Further reads repeat the conversion.
    bool upper = answer_byte_++ % 2 == 0;
    if (upper) return static_cast<uint8_t>(value >> LOW_BITS);
    return static_cast<uint8_t>(((value & LOW_NIBBLE) << LOW_BITS) | (trailing & LOW_NIBBLE));
  }

  void reset() {
    static const Inputs at_start = inputs_from_env();  // read once, checked at the board's start
    values_ = at_start;
    trailing_.fill(0);
    command_ = 0;
    answer_byte_ = 0;
    present_ = true;
  }

  void set(int channel, int value, int trailing) {
    if (channel < 0 || channel >= ADC_CHANNELS) return;
    values_[channel] = value < 0 ? 0 : (value > VALUE_MAX ? VALUE_MAX : value);
    trailing_[channel] = static_cast<uint8_t>(trailing & LOW_NIBBLE);
  }

  int value(int channel) const {
    return channel < 0 || channel >= ADC_CHANNELS ? 0 : values_[channel];
  }

  void set_present(bool present) { present_ = present; }

 private:
  Inputs values_{};
  std::array<uint8_t, ADC_CHANNELS> trailing_{};
  uint8_t command_ = 0;
  unsigned answer_byte_ = 0;
  bool present_ = true;
};

// Never destroyed, so that threads still running at exit find it intact.
const std::shared_ptr<Converter>& the_converter() {
  static auto* made = new std::shared_ptr<Converter>(std::make_shared<Converter>());
  return *made;
}

}  // namespace

std::shared_ptr<I2cDevice> converter_at_reset() {
  the_converter()->reset();
  return the_converter();
}

void adc_set(int channel, int value, int trailing_bits) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  the_converter()->set(channel, value, trailing_bits);
}

int adc_value(int channel) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  return the_converter()->value(channel);
}

void adc_set_present(bool present) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  the_converter()->set_present(present);
}

}  // namespace hwsim
