// The SIM in the virtual module: its message store, its small phone book,
// its PIN and PUK, and its subscriber identity. It knows no AT commands.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/modem/pdu_codec.h"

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

  std::map<int, PhonebookEntry>& phonebook() { return phonebook_; }

  // The PIN the SIM asks for (empty: none); three wrong tries block it
  // until the PUK is given with a new PIN.
  void require_pin(const std::string& pin, const std::string& puk);
  SimLock lock() const { return lock_; }
  // False for a wrong PIN (or PUK), which costs a try.
  bool enter_pin(const std::string& pin);
  bool enter_puk(const std::string& puk, const std::string& new_pin);
  int tries_left() const { return tries_; }

  std::string imsi = "001010000019190";  // test network 001-01

 private:
  std::map<int, StoredSms> messages_;
  std::map<int, PhonebookEntry> phonebook_;
  int next_reference_ = 1;
  SimLock lock_ = SimLock::Ready;
  std::string pin_;
  std::string puk_;
  int tries_ = 3;
};

}  // namespace hwsim
