// How the module answers (ITU-T V.250, 5.7 and 5.8; 3GPP TS 27.007, 9.1):
// information text and result codes framed with S3 and S4 as ATV says,
// silenced by ATQ1, errors as +CMEE asks; and texts in the host's character
// set (+CSCS).
#include "sim/modem/sms/gsm_alphabet.h"
#include "sim/modem/at/core.h"

namespace hwsim {
namespace {

// S-registers the framing uses.
constexpr int S_LINE_END = 3;   // S3: CR
constexpr int S_LINE_FEED = 4;  // S4: LF

}  // namespace

// ---- answers ----

void ModemCore::info(const std::string& text) { info_lines({text}); }

// One line end opens the whole block and one closes each line: with the default S3 and S4, {"a",
// "b"} goes out as \r\na\r\nb\r\n, and under ATV0 as a\r\nb\r\n. ATQ1 is not consulted, so
// information text goes out even then.
void ModemCore::info_lines(const std::vector<std::string>& lines) {
  std::string end = {static_cast<char>(at.s[S_LINE_END]), static_cast<char>(at.s[S_LINE_FEED])};
  std::string out = at.verbose ? end : "";
  for (const std::string& l : lines) out += l + end;
  send(out);
}

void ModemCore::unsolicited(const std::string& text) { unsolicited_lines({text}); }

void ModemCore::unsolicited_lines(const std::vector<std::string>& lines) {
  // Raised only while the lines are handed over, so that chaos_send and the scheduler can tell a
  // report from an answer; left up, it would mark the next answer as a report too.
  sched.report = true;
  // RING alone is also a result code, so under ATV0 it goes out as its number followed by S3,
  // without S4.
  if (lines.size() == 1 && lines[0] == "RING" && !at.verbose) {
    if (!at.quiet) send(std::to_string(RESULT_RING) + static_cast<char>(at.s[S_LINE_END]));
  } else {
    info_lines(lines);
  }
  sched.report = false;
}

// Ends a command line with its one result. Both ways out call indicators_changed, so indicator
// reports are not lost under ATQ1.
void ModemCore::final_result(Result result) {
  if (at.quiet) {
    indicators_changed(*this);  // ATQ1 silences result codes, not reports
    return;
  }
  // Indexed by the numeric code, so a Code result must carry a value from 0 to 8; entry 5 has no
  // word.
  static const char* const WORDS[] = {"OK",    "CONNECT", "RING", "NO CARRIER", "ERROR",
                                      "",      "NO DIALTONE", "BUSY", "NO ANSWER"};
  int code = RESULT_OK;
  std::string text;
  switch (result.kind) {
    case Result::Kind::Ok:
    case Result::Kind::Later:
      break;
    case Result::Kind::Error:
      code = RESULT_ERROR;
      break;
    case Result::Kind::Code:
      code = result.code;
      break;
    case Result::Kind::Cme:
    case Result::Kind::Cms: {
      bool cme = result.kind == Result::Kind::Cme;
      // With +CMEE=0 text stays empty and code becomes RESULT_ERROR, which gives the plain ERROR
      // below. Otherwise text is filled and code keeps RESULT_OK, which then says nothing about
      // the result.
      if (at.cmee == 0) {
        code = RESULT_ERROR;
        break;
      }
      text = cme ? "+CME ERROR: " : "+CMS ERROR: ";
      text += at.cmee == 2 ? (cme ? cme_text(result.code) : cms_text(result.code)) : std::to_string(result.code);
      break;
    }
  }
  if (text.empty()) text = WORDS[code];
  char s3 = static_cast<char>(at.s[S_LINE_END]);
  std::string end = {s3, static_cast<char>(at.s[S_LINE_FEED])};
  if (at.verbose) {
    send(end + text + end);
  } else if (result.kind == Result::Kind::Cme || result.kind == Result::Kind::Cms) {
    // Here code tells the two cases apart: RESULT_ERROR means +CMEE=0 and goes out as a bare
    // number; otherwise the whole text is sent, ended by S3 alone, such as +CME ERROR: 10\r with
    // +CMEE=1.
    send(code == RESULT_ERROR ? std::to_string(code) + s3 : text + s3);
  } else {
    send(std::to_string(code) + s3);
  }
  // What the command changed (a call, a full store) shows after its result.
  indicators_changed(*this);
}

// The result must go out first: release clears busy and at once processes the input that waited,
// whose echo would otherwise come before it.
void ModemCore::finish(Result result) {
  final_result(result);
  release();
}

const char* cme_text(int code) {
  switch (code) {
    case CME_PHONE_FAILURE: return "phone failure";
    case CME_NOT_ALLOWED: return "operation not allowed";
    case CME_NOT_SUPPORTED: return "operation not supported";
    case CME_SIM_NOT_INSERTED: return "SIM not inserted";
    case CME_SIM_PIN_REQUIRED: return "SIM PIN required";
    case CME_SIM_PUK_REQUIRED: return "SIM PUK required";
    case CME_INCORRECT_PASSWORD: return "incorrect password";
    case CME_MEMORY_FULL: return "memory full";
    case CME_INVALID_INDEX: return "invalid index";
    case CME_NOT_FOUND: return "not found";
    case CME_TEXT_TOO_LONG: return "text string too long";
    case CME_INVALID_CHARACTERS: return "invalid characters in text string";
    case CME_DIAL_STRING_TOO_LONG: return "dial string too long";
    case CME_INVALID_DIAL_CHARACTERS: return "invalid characters in dial string";
    case CME_NO_NETWORK: return "no network service";
    case CME_INCORRECT_PARAMETERS: return "incorrect parameters";
    case CME_GPRS_UNSPECIFIED: return "unspecified GPRS error";
    default: return "unknown";
  }
}

const char* cms_text(int code) {
  switch (code) {
    case CMS_NOT_ALLOWED: return "operation not allowed";
    case CMS_NOT_SUPPORTED: return "operation not supported";
    case CMS_INVALID_PDU_PARAMETER: return "invalid PDU mode parameter";
    case CMS_INVALID_TEXT_PARAMETER: return "invalid text mode parameter";
    case CMS_SIM_NOT_INSERTED: return "SIM not inserted";
    case CMS_SIM_PIN_REQUIRED: return "SIM PIN required";
    case CMS_SIM_BUSY: return "SIM busy";
    case CMS_SIM_PUK_REQUIRED: return "SIM PUK required";
    case CMS_INVALID_INDEX: return "invalid memory index";
    case CMS_MEMORY_FULL: return "memory full";
    case CMS_NO_NETWORK: return "no network service";
    case CMS_NO_ACK_EXPECTED: return "no +CNMA acknowledgement expected";
    default: return "unknown error";
  }
}

// UCS2 and HEX give the host hex digits, so A becomes 0041 or 41. A text that to_septets refuses
// goes out wholly in IRA, not half in each.
std::string ModemCore::to_host(const std::string& utf8) const {
  switch (at.charset) {
    case Charset::Ucs2: return gsm::to_hex(gsm::to_ucs2(utf8));
    case Charset::Hex: return gsm::to_hex(utf8);
    case Charset::Gsm: {
      std::string septets;
      return gsm::to_septets(utf8, septets) ? septets : gsm::to_ira(utf8);
    }
    case Charset::Ira: break;
  }
  return gsm::to_ira(utf8);
}

// Only UCS2 and HEX can fail, and utf8 is then left as it was.
bool ModemCore::from_host(const std::string& text, std::string& utf8) const {
  std::string octets;
  switch (at.charset) {
    case Charset::Ucs2:
      // A UCS2 unit takes two octets, so 004100, which is three, is refused.
      if (!gsm::from_hex(text, octets) || octets.size() % 2) return false;
      utf8 = gsm::from_ucs2(octets);
      return true;
    case Charset::Hex:
      if (!gsm::from_hex(text, octets)) return false;
      utf8 = octets;
      return true;
    case Charset::Gsm:
      utf8 = gsm::from_septets(text);
      return true;
    case Charset::Ira:
      break;
  }
  utf8 = text;
  return true;
}

}  // namespace hwsim
