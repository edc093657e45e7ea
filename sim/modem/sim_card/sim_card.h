// The SIM in the virtual module: its message store, its small phone book,
// its PIN and PUK, and its subscriber identity. It knows no AT commands.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/modem/sms/pdu_codec.h"

namespace hwsim {

constexpr int SMS_CAPACITY = 30;        // messages the SIM holds
constexpr int PHONEBOOK_CAPACITY = 50;  // entries of its phone book
constexpr size_t PHONEBOOK_NUMBER_LENGTH = 40;
constexpr size_t PHONEBOOK_NAME_LENGTH = 14;

struct StoredSms {
  int index = 0;                       // 1 .. SMS_CAPACITY on the SIM
  bool read = false;                   // REC READ, else REC UNREAD
  bool outgoing = false;               // written by the host (AT+CMGW): STO SENT or STO UNSENT
  bool sent = false;
  std::string sender;                  // the destination of an outgoing one
  std::string timestamp;               // yy/MM/dd,hh:mm:ss+zz
  std::string text;                    // UTF-8 (the octets for 8-bit data)
  pdu::Coding coding = pdu::Coding::Gsm7;
  pdu::Concat concat;                  // a part of a longer message
  std::string tpdu;                    // an outgoing one written in PDU mode: its octets, kept
  // A status report (+CNMI <ds> 2): the sender is the recipient of the
  // message it reports on, the timestamp when the centre took it.
  int message_class = -1;              // from the network with a class (0: to be shown at once); -1 none
  bool report = false;
  int report_reference = 0;
  std::string discharge_time;
  int report_status = 0;
};

struct PhonebookEntry {
  int index = 0;
  std::string number;
  int type = 129;                      // 145: international ("+" first)
  std::string name;                    // UTF-8
};

enum class SimLock { Ready, Pin, Puk };

class SimCard {
 public:
  // A message at the first free index, whose coding follows its text (UCS2
  // when the 7-bit alphabet cannot hold it) unless given; 0 when full.
  int store(StoredSms message);
  // A text too long for one message is stored as the parts of a
  // concatenated one, as the network delivers it; the indices of the parts
  // (empty when the SIM has no room for them all).
  std::vector<int> store_text(const std::string& sender, const std::string& timestamp,
                              const std::string& text);
  StoredSms* message(int index);
  std::map<int, StoredSms>& messages() { return messages_; }
  const std::map<int, StoredSms>& messages() const { return messages_; }

  std::map<int, PhonebookEntry>& phonebook() { return phonebook_; }
  const std::map<int, PhonebookEntry>& phonebook() const { return phonebook_; }

  // The codes: a PIN the SIM asks for at power-on (empty: the check is off,
  // and the PIN is 0000), and the PUK. Three wrong PINs block it until the
  // PUK is given with a new PIN; ten wrong PUKs block it for good.
  void set_codes(const std::string& pin, const std::string& puk);
  // Power-on: a SIM whose check is on asks for its PIN again.
  void power_on();
  SimLock lock() const { return lock_; }
  // False for a wrong PIN (or PUK), which costs a try.
  bool enter_pin(const std::string& pin);
  // The PUK with a new PIN opens the SIM, blocked or not.
  bool enter_puk(const std::string& puk, const std::string& new_pin);
  // The PIN checked as a VERIFY checks it: a locked SIM opens, an open one
  // only compares; a wrong one costs a try either way.
  bool verify_pin(const std::string& pin);
  // The PIN check on or off (+CLCK "SC"), and a new PIN (+CPWD "SC"), each
  // with the PIN; only on an open SIM.
  bool pin_enabled() const { return pin_enabled_; }
  bool set_pin_enabled(bool enabled, const std::string& pin);
  bool change_pin(const std::string& old_pin, const std::string& new_pin);
  int pin_tries_left() const { return pin_tries_; }
  int puk_tries_left() const { return puk_tries_; }
  static bool valid_pin(const std::string& pin);  // 4 to 8 digits

  static constexpr int PIN_TRIES = 3;
  static constexpr int PUK_TRIES = 10;

  std::string imsi = "001010000019190";  // test network 001-01

 private:
  std::map<int, StoredSms> messages_;
  std::map<int, PhonebookEntry> phonebook_;
  int next_reference_ = 1;
  SimLock lock_ = SimLock::Ready;
  bool verify(const std::string& pin);  // the PIN, counting a wrong one
  bool pin_enabled_ = false;
  std::string pin_;
  std::string puk_;
  int pin_tries_ = PIN_TRIES;
  int puk_tries_ = PUK_TRIES;
};

}  // namespace hwsim
