// The SPI devices the board brings: a loopback (MISO wired to MOSI), on line
// 0 at reset, and a scripted device that answers the bytes a test gives it.
#include <deque>

#include "sim/board/register_block.h"
#include "sim/devices/default_devices.h"

namespace hwsim {
namespace {

class Loopback : public SpiDevice {
 public:
  uint8_t exchange(uint8_t mosi) override { return mosi; }
};

class Scripted : public SpiDevice {
 public:
  uint8_t exchange(uint8_t) override {
    if (answers_.empty()) return fill_;
    uint8_t answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  void script(const std::vector<uint8_t>& answers, uint8_t fill) {
    answers_.assign(answers.begin(), answers.end());
    fill_ = fill;
  }

 private:
  std::deque<uint8_t> answers_;
  uint8_t fill_ = 0;
};

}  // namespace

std::shared_ptr<SpiDevice> loopback_at_reset() { return std::make_shared<Loopback>(); }

void spi_attach(int line, SpiSlave slave) {
  switch (slave) {
    case SpiSlave::None: spi_attach(line, nullptr); break;
    case SpiSlave::Loopback: spi_attach(line, std::make_shared<Loopback>()); break;
    case SpiSlave::Scripted: spi_attach(line, std::make_shared<Scripted>()); break;
  }
}

void spi_script(int line, const std::vector<uint8_t>& answers, uint8_t fill) {
  std::lock_guard<std::recursive_mutex> hold(board_lock());
  auto* scripted = dynamic_cast<Scripted*>(spi_device(line).get());
  if (scripted) scripted->script(answers, fill);
}

}  // namespace hwsim
