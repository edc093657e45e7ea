// The SIM's message store, phone book and PIN.
#include "sim/modem/sim_card.h"

namespace hwsim {
namespace {

// Messages sit in a map keyed by slot number, and the PIN lock is a small state machine beside it.
// One counter, tries_, serves both codes: it counts PIN tries until the lock moves to Puk and PUK
// tries after that, so its value means something only together with lock_. require_pin sets the
// starting state; enter_pin and enter_puk move it on.
constexpr int PIN_TRIES = 3;
constexpr int PUK_TRIES = 10;

}  // namespace

int SimCard::store(StoredSms message) {
  for (int index = 1; index <= SMS_CAPACITY; ++index) {
    if (messages_.count(index)) continue;
    message.index = index;
    messages_[index] = message;
    return index;
  }
  return 0;
}

std::vector<int> SimCard::store_text(const std::string& sender, const std::string& timestamp,
                                     const std::string& text) {
  pdu::Coding coding = pdu::coding_for(text);
  std::vector<std::string> parts = pdu::split_text(text, coding);
  // Room for all the parts is checked before the first is stored, so a long text is not left half
  // kept: with 28 held, 3 parts make 31 and nothing is stored.
  if (messages_.size() + parts.size() > static_cast<size_t>(SMS_CAPACITY)) return {};
  int reference = parts.size() > 1 ? next_reference_++ % 256 : 0;
  std::vector<int> indices;
  for (size_t i = 0; i < parts.size(); ++i) {
    StoredSms message;
    message.sender = sender;
    message.timestamp = timestamp;
    message.text = parts[i];
    message.coding = coding;
    if (parts.size() > 1) {
      message.concat = {reference, static_cast<int>(parts.size()), static_cast<int>(i + 1), false};
    }
    indices.push_back(store(message));
  }
  return indices;
}

StoredSms* SimCard::message(int index) {
  auto found = messages_.find(index);
  return found == messages_.end() ? nullptr : &found->second;
}

void SimCard::require_pin(const std::string& pin, const std::string& puk) {
  pin_ = pin;
  puk_ = puk;
  tries_ = PIN_TRIES;
  lock_ = pin.empty() ? SimLock::Ready : SimLock::Pin;
}

bool SimCard::enter_pin(const std::string& pin) {
  if (lock_ != SimLock::Pin) return lock_ == SimLock::Ready && pin == pin_;
  if (pin == pin_) {
    lock_ = SimLock::Ready;
    tries_ = PIN_TRIES;
    return true;
  }
  // The third wrong PIN in a row takes the counter to 0, and it is refilled for the PUK.
  if (--tries_ == 0) {
    lock_ = SimLock::Puk;
    tries_ = PUK_TRIES;
  }
  return false;
}

bool SimCard::enter_puk(const std::string& puk, const std::string& new_pin) {
  if (lock_ != SimLock::Puk || tries_ == 0) return false;
  if (puk != puk_ || new_pin.size() < 4 || new_pin.size() > 8) {
    --tries_;
    return false;
  }
  pin_ = new_pin;
  lock_ = SimLock::Ready;
  tries_ = PIN_TRIES;
  return true;
}

}  // namespace hwsim
