// The PDU codec, fed any bytes: decoding an SMS-DELIVER or SMS-SUBMIT of
// any octets (with any length given) must not crash or read past them; and
// a message built from the input, encoded and decoded again, must come back
// as it was: addresses, time stamp, coding, text and concatenation.
//
// Input: a selector byte, then the fields of a message (see below); the
// whole input is also decoded as it stands.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "sim/modem/sms/gsm_alphabet.h"
#include "sim/modem/sms/pdu_codec.h"

namespace {

using hwsim::pdu::Coding;

const char DIGITS[] = "0123456789*#";
// More than a message holds in any coding.
constexpr size_t MOST_TEXT = 400;

std::string number(fuzzinput::Reader& in, size_t most) {
  size_t length = in.byte() % (most + 1);
  std::string out = (in.byte() & 1) ? "+" : "";
  for (size_t i = 0; i < length; ++i) out += DIGITS[in.byte() % 12];
  return out;
}

std::string timestamp(fuzzinput::Reader& in) {
  char text[24];
  int zone = in.byte() % 80;  // the sign takes the tens digit's high bit
  std::snprintf(text, sizeof text, "%02d/%02d/%02d,%02d:%02d:%02d%c%02d", in.byte() % 100,
                1 + in.byte() % 12, 1 + in.byte() % 31, in.byte() % 24, in.byte() % 60, in.byte() % 60,
                (in.byte() & 1) ? '-' : '+', zone);
  return text;
}

// The longest front of a text that fits room: septets, octets or UTF-16
// units, whole characters only, and none after one the coding lacks.
std::string fitting(const std::string& text, Coding coding, size_t room) {
  if (coding == Coding::Data8) return text.substr(0, room);
  std::u32string chars = hwsim::gsm::utf8_decode(text);
  size_t used = 0, kept = 0;
  for (char32_t c : chars) {
    int septets = hwsim::gsm::septet_count(c);
    if (coding == Coding::Gsm7 && septets < 0) break;
    size_t n = coding == Coding::Ucs2 ? hwsim::gsm::ucs2_units(c) : static_cast<size_t>(septets);
    if (used + n > room) break;
    used += n;
    ++kept;
  }
  return kept == chars.size() ? text : hwsim::gsm::utf8_encode(chars.substr(0, kept));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  hwsim::pdu::Deliver deliver;
  hwsim::pdu::Submit submit;
  hwsim::pdu::decode_deliver(all, deliver);
  hwsim::pdu::decode_submit(all, submit);
  if (size > 0) {
    hwsim::pdu::decode_submit(all.substr(1), submit, data[0]);
    hwsim::gsm::from_septets(hwsim::gsm::unpack_septets(all, size * 8 / 7, data[0] % 7));
    hwsim::gsm::from_ucs2(all);
  }

  fuzzinput::Reader in(data, size);
  const uint8_t selector = in.byte();
  const Coding codings[] = {Coding::Gsm7, Coding::Data8, Coding::Ucs2};
  hwsim::pdu::UserData ud;
  ud.coding = codings[selector % 3];
  if (selector & 0x04) {
    ud.concat.wide_reference = selector & 0x08;
    ud.concat.reference = in.byte() | (ud.concat.wide_reference ? in.byte() << 8 : 0);
    ud.concat.total = 1 + in.byte() % 255;
    ud.concat.sequence = in.byte();
  }
  std::string smsc = number(in, 20);
  std::string address = number(in, 20);
  std::string when = timestamp(in);
  std::string raw = in.bytes(MOST_TEXT);
  std::string text = hwsim::pdu::split_text(ud.coding == Coding::Data8 ? raw : hwsim::gsm::utf8_clean(raw),
                                            ud.coding)
                         .front();
  if (ud.coding == Coding::Gsm7 && hwsim::gsm::septet_count(text) < 0) {
    text = hwsim::pdu::split_text(hwsim::gsm::to_ira(text), Coding::Gsm7).front();
  }
  // A part's header takes room from the text.
  size_t header = ud.concat.total == 0 ? 0 : ud.concat.wide_reference ? 7 : 6;
  size_t room = hwsim::pdu::capacity(ud.coding, header);
  ud.text = fitting(text, ud.coding, room);

  deliver = {};
  deliver.smsc = smsc.size() > 1 ? smsc : "";
  deliver.sender = address.size() > 1 ? address : "+1";
  deliver.timestamp = when;
  deliver.ud = ud;
  hwsim::pdu::Deliver back;
  std::string octets = hwsim::pdu::encode_deliver(deliver);
  int tpdu = static_cast<int>(octets.size() - hwsim::pdu::smsc_octets(octets));
  FUZZ_CHECK(hwsim::pdu::decode_deliver(octets, back, tpdu) == hwsim::pdu::Fault::None);
  FUZZ_CHECK(back.smsc == deliver.smsc);
  FUZZ_CHECK(back.sender == deliver.sender);
  FUZZ_CHECK(back.timestamp == deliver.timestamp);
  FUZZ_CHECK(back.ud.coding == ud.coding);
  FUZZ_CHECK(back.ud.text == ud.text);
  FUZZ_CHECK(back.ud.concat.total == ud.concat.total);
  FUZZ_CHECK(back.ud.concat.reference == ud.concat.reference);
  FUZZ_CHECK(back.ud.concat.sequence == ud.concat.sequence);

  submit = {};
  submit.smsc = deliver.smsc;
  submit.reference = selector;
  submit.destination = deliver.sender;
  submit.validity_format = (selector >> 4) & 3;
  static const size_t VALIDITY_OCTETS[] = {0, 7, 1, 7};
  submit.validity = std::string(VALIDITY_OCTETS[submit.validity_format], '\x11');
  submit.ud = ud;
  hwsim::pdu::Submit sent;
  octets = hwsim::pdu::encode_submit(submit);
  tpdu = static_cast<int>(octets.size() - hwsim::pdu::smsc_octets(octets));
  FUZZ_CHECK(hwsim::pdu::decode_submit(octets, sent, tpdu) == hwsim::pdu::Fault::None);
  FUZZ_CHECK(sent.reference == submit.reference);
  FUZZ_CHECK(sent.destination == submit.destination);
  FUZZ_CHECK(sent.validity == submit.validity);
  FUZZ_CHECK(sent.ud.text == ud.text);
  FUZZ_CHECK(sent.ud.concat.sequence == ud.concat.sequence);
  // A wrong length is refused, never read past.
  FUZZ_CHECK(hwsim::pdu::decode_submit(octets, sent, tpdu + 1) == hwsim::pdu::Fault::Length);
  return 0;
}
