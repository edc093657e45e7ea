// The SIM's phone book (3GPP TS 27.007, 8.11 to 8.14): +CPBS chooses it
// (the SIM's is the one there is), +CPBR reads entries, +CPBW writes and
// deletes them. Names are in the host's character set (+CSCS); numbers are
// digits whatever it is, as <number> is no text.
#include "sim/modem/at/core.h"

namespace hwsim {
namespace {

// Handles the phone book commands, reading and changing the map that m.sim.phonebook() returns,
// whose keys are indices from 1 to PHONEBOOK_CAPACITY and which holds the used ones alone. A
// handler first asks whether the SIM is usable, even for the test form, then parses its arguments,
// passes its lines to m.info or m.info_lines and returns the final result. +CPBS only compares and
// reports, so no choice of storage is kept between commands.
const char STORAGE[] = "\"SM\"";
constexpr int TYPE_INTERNATIONAL = 145;
constexpr int TYPE_UNKNOWN = 129;

bool usable(ModemCore& m, Result& refusal) { return m.sim_usable(refusal, false); }

bool in_range(int index) { return index >= 1 && index <= PHONEBOOK_CAPACITY; }

Result select_storage(ModemCore& m, const Command& c) {
  Result refusal;
  if (!usable(m, refusal)) return refusal;
  if (c.form == Form::Read) {
    m.info(std::string("+CPBS: ") + STORAGE + "," + std::to_string(m.sim.phonebook().size()) + "," +
           std::to_string(PHONEBOOK_CAPACITY));
  } else if (c.form == Form::Test) {
    m.info(std::string("+CPBS: (") + STORAGE + ")");
  } else if (c.form != Form::Set || c.args != STORAGE) {
    // STORAGE includes its quotes, so SM without them is refused like a foreign storage. A bare
    // AT+CPBS is a plain error instead.
    return c.form == Form::Set ? Result::cme(CME_NOT_SUPPORTED) : Result::error();
  }
  return Result::ok();
}

Result read_entries(ModemCore& m, const Command& c) {
  Result refusal;
  if (!usable(m, refusal)) return refusal;
  if (c.form == Form::Test) {
    m.info("+CPBR: (1-" + std::to_string(PHONEBOOK_CAPACITY) + ")," + std::to_string(PHONEBOOK_NUMBER_LENGTH) +
           "," + std::to_string(PHONEBOOK_NAME_LENGTH));
    return Result::ok();
  }
  std::vector<std::string> args = split_arguments(c.args);
  int first = 0, last = 0;
  if (c.form != Form::Set || args.size() > 2 || !parse_number(args[0], first) ||
      (args.size() == 2 && !parse_number(args[1], last))) {
    return Result::error();
  }
  // One index reads one entry: AT+CPBR=5 becomes the range 5 to 5.
  if (args.size() == 1) last = first;
  if (!in_range(first) || !in_range(last) || last < first) return Result::cme(CME_INVALID_INDEX);
  std::vector<std::string> lines;
  // Free indices have no element, so the range 1 to 3 with only 2 in use gives a single line.
  for (const auto& [index, entry] : m.sim.phonebook()) {
    if (index < first || index > last) continue;
    lines.push_back("+CPBR: " + std::to_string(index) + ",\"" + entry.number + "\"," +
                    std::to_string(entry.type) + ",\"" + m.to_host(entry.name) + "\"");
  }
  // A valid range with nothing in it still ends in OK, without any line.
  if (!lines.empty()) m.info_lines(lines);
  return Result::ok();
}

// AT+CPBW=<index> deletes; AT+CPBW=[<index>],<number>[,<type>[,<text>]]
// writes at the index, or at the first free one when none is given.
Result write_entry(ModemCore& m, const Command& c) {
  Result refusal;
  if (!usable(m, refusal)) return refusal;
  if (c.form == Form::Test) {
    m.info("+CPBW: (1-" + std::to_string(PHONEBOOK_CAPACITY) + ")," + std::to_string(PHONEBOOK_NUMBER_LENGTH) +
           ",(129,145)," + std::to_string(PHONEBOOK_NAME_LENGTH));
    return Result::ok();
  }
  if (c.form != Form::Set) return Result::error();
  std::vector<std::string> args = split_arguments(c.args);
  auto& book = m.sim.phonebook();
  int index = 0;
  if (args.size() > 4 || (!args[0].empty() && !parse_number(args[0], index))) return Result::error();
  // An index of 0 the host typed is refused here, so from here on 0 can only mean that none was
  // given.
  if (!args[0].empty() && !in_range(index)) return Result::cme(CME_INVALID_INDEX);
  if (args.size() == 1) {
    if (args[0].empty()) return Result::error();
    // Erasing an index that holds nothing changes nothing and is OK too.
    book.erase(index);
    return Result::ok();
  }
  // The entry is built aside and put in the book last, so a refusal on the way leaves the book as
  // it was.
  PhonebookEntry entry;
  std::string text;
  if (!unquote(args[1], entry.number) || entry.number.empty()) return Result::error();
  // The default type follows the number: +49123 gives 145, 0123 gives 129. The test for an empty
  // number must come before number[0] is read. A <type> given below replaces the default, an empty
  // one keeps it.
  entry.type = entry.number[0] == '+' ? TYPE_INTERNATIONAL : TYPE_UNKNOWN;
  if (args.size() >= 3 && !args[2].empty() && (!parse_number(args[2], entry.type) || entry.type > 255)) {
    return Result::error();
  }
  if (args.size() == 4 && (!unquote(args[3], text) || !m.from_host(text, entry.name))) return Result::error();
  if (entry.number.size() > PHONEBOOK_NUMBER_LENGTH) return Result::cme(CME_DIAL_STRING_TOO_LONG);
  if (entry.number.find_first_not_of("+0123456789*#") != std::string::npos) {
    return Result::cme(CME_INVALID_DIAL_CHARACTERS);
  }
  if (entry.name.size() > PHONEBOOK_NAME_LENGTH) return Result::cme(CME_TEXT_TOO_LONG);
  if (index == 0) {
    // Takes the lowest gap: with 1, 2 and 4 in use the entry goes to 3. If index is still 0
    // afterwards, the book is full. A write at a given index skips this, so it can replace an
    // entry in a full book.
    for (int i = 1; i <= PHONEBOOK_CAPACITY && index == 0; ++i) {
      if (!book.count(i)) index = i;
    }
    if (index == 0) return Result::cme(CME_MEMORY_FULL);
  }
  entry.index = index;
  book[index] = entry;
  return Result::ok();
}

}  // namespace

const std::vector<CommandEntry>& phonebook_commands() {
  static const auto* entries = new std::vector<CommandEntry>{
      {"+CPBS", select_storage},
      {"+CPBR", read_entries},
      {"+CPBW", write_entry},
  };
  return *entries;
}

}  // namespace hwsim
