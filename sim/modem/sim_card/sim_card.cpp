// The SIM's message store, phone book and PIN.
#include "sim/modem/sim_card/sim_card.h"

namespace hwsim {
namespace {

// Messages are kept by slot number, and the PIN lock runs on separate PIN and PUK counters.
// set_codes fills both counters, then power_on locks the SIM if its check is on. The private
// verify compares and counts for enter_pin, verify_pin, set_pin_enabled and change_pin, so they
// draw on the same tries.
constexpr char DEFAULT_PIN[] = "0000";  // the PIN of a SIM whose PIN check is off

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
  if (messages_.size() + parts.size() > static_cast<size_t>(SMS_CAPACITY)) return {};
  // The reference stays within 0 to 255: the 256th long text gets 0, the next 1.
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

void SimCard::set_codes(const std::string& pin, const std::string& puk) {
  pin_enabled_ = !pin.empty();
  pin_ = pin_enabled_ ? pin : DEFAULT_PIN;
  puk_ = puk;
  pin_tries_ = PIN_TRIES;
  puk_tries_ = PUK_TRIES;
  // A blocked SIM must be made Ready first, since power_on leaves Puk as it is.
  lock_ = SimLock::Ready;
  power_on();
}

void SimCard::power_on() {
  if (lock_ == SimLock::Ready && pin_enabled_) lock_ = SimLock::Pin;
}

bool SimCard::verify(const std::string& pin) {
  if (lock_ == SimLock::Puk) return false;
  if (pin == pin_) {
    pin_tries_ = PIN_TRIES;
    return true;
  }
  if (--pin_tries_ == 0) lock_ = SimLock::Puk;
  return false;
}

bool SimCard::enter_pin(const std::string& pin) {
  // An open SIM only compares here and spends no try, whereas verify_pin counts a wrong PIN even
  // then.
  if (lock_ != SimLock::Pin) return lock_ == SimLock::Ready && pin == pin_;
  if (!verify(pin)) return false;
  lock_ = SimLock::Ready;
  return true;
}

bool SimCard::verify_pin(const std::string& pin) {
  if (lock_ == SimLock::Pin) return enter_pin(pin);
  return verify(pin);
}

bool SimCard::enter_puk(const std::string& puk, const std::string& new_pin) {
  // Taken blocked or not, as a card's UNBLOCK is; +CPIN asks only when blocked.
  if (puk_tries_ == 0) return false;
  // A malformed new PIN costs a try even with the right PUK: "123" takes the counter from 10 to 9.
  if (puk != puk_ || !valid_pin(new_pin)) {
    --puk_tries_;
    return false;
  }
  pin_ = new_pin;
  // pin_enabled_ is untouched, so a SIM whose check was off still asks for nothing at the next
  // power_on.
  lock_ = SimLock::Ready;
  pin_tries_ = PIN_TRIES;
  puk_tries_ = PUK_TRIES;
  return true;
}

bool SimCard::set_pin_enabled(bool enabled, const std::string& pin) {
  if (lock_ != SimLock::Ready || !verify(pin)) return false;
  pin_enabled_ = enabled;
  return true;
}

bool SimCard::change_pin(const std::string& old_pin, const std::string& new_pin) {
  // verify comes last because it can spend a try; a malformed new PIN is turned down before that.
  if (lock_ != SimLock::Ready || !pin_enabled_ || !valid_pin(new_pin) || !verify(old_pin)) return false;
  pin_ = new_pin;
  return true;
}

bool SimCard::valid_pin(const std::string& pin) {
  return pin.size() >= 4 && pin.size() <= 8 && pin.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace hwsim
