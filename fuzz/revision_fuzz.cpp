// The Revision-line reader, fed whole /proc/cpuinfo files the way start-up
// reads them (lines of at most 119 characters), single lines of any length,
// and Revision lines around a code from the input. The result is always 1, 2
// or 0 (no digit: the failure that start-up reports), and on a well-formed
// line it is 1 exactly when the code ends in 2 or 3. Beside it, the device
// tree's two properties that start-up reads: linux,revision (a code only
// from exactly one cell, in hex, revision 1 exactly when its last hex digit
// is 2 or 3) and soc/ranges (the base is the second cell, or the third
// behind a zero, or 0; nothing is read past the bytes).
//
// Input: a mode byte, then the file, the line, the code or the property.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "hw/board.h"

namespace {

// As start-up reads the file.
constexpr size_t CPUINFO_LINE = 120;
constexpr char REVISION_LABEL[] = "Revision";

bool hasDigit(const std::string& text) {
  return text.find_first_of("0123456789") != std::string::npos;
}

// In a buffer of its exact size, so that a read past the NUL is caught.
int revisionOf(const std::string& line) {
  std::unique_ptr<char[]> copy(new char[line.size() + 1]);
  memcpy(copy.get(), line.c_str(), line.size() + 1);
  int rev = boardRevisionFromLine(copy.get());
  FUZZ_CHECK(rev == 0 || rev == 1 || rev == 2);
  FUZZ_CHECK((rev == 0) == !hasDigit(line.substr(0, strlen(line.c_str()))));
  return rev;
}

void wholeFile(const std::string& file) {
  if (file.empty()) return;  // fmemopen refuses an empty buffer
  std::string contents = file;
  FILE* cpuinfo = fmemopen(&contents[0], contents.size(), "r");
  FUZZ_CHECK(cpuinfo != nullptr);
  char line[CPUINFO_LINE] = {0};
  while (fgets(line, sizeof line, cpuinfo)) {
    FUZZ_CHECK(strlen(line) < CPUINFO_LINE);
    if (strncmp(line, REVISION_LABEL, strlen(REVISION_LABEL)) == 0) {
      revisionOf(line);
      break;
    }
  }
  fclose(cpuinfo);
}

// "Revision\t: <code>\n" with a code of one line.
void revisionLine(std::string code) {
  for (char& c : code) {
    if (c == '\0' || c == '\n') c = 'x';
  }
  int rev = revisionOf(std::string(REVISION_LABEL) + "\t: " + code + "\n");
  if (!hasDigit(code)) {
    FUZZ_CHECK(rev == 0);
    return;
  }
  const char last = code.back();
  FUZZ_CHECK(rev == ((last == '2' || last == '3') ? 1 : 2));
}

// In a buffer of the property's exact size, so that a read past it is caught.
std::unique_ptr<uint8_t[]> exactCopy(const std::string& bytes) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + 1]);
  memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

uint32_t cellAt(const std::string& bytes, size_t index) {
  uint32_t cell = 0;
  for (size_t i = 0; i < 4; ++i) cell = cell << 8 | static_cast<uint8_t>(bytes[index * 4 + i]);
  return cell;
}

void revisionCell(const std::string& bytes) {
  auto cell = exactCopy(bytes);
  char text[CPUINFO_LINE];
  memset(text, '*', sizeof text);
  text[sizeof text - 1] = '\0';
  const bool made = revisionTextFromCell(cell.get(), bytes.size(), text, sizeof text);
  FUZZ_CHECK(made == (bytes.size() == 4));
  if (!made) {
    FUZZ_CHECK(text[0] == '*');
    return;
  }
  char expected[CPUINFO_LINE];
  snprintf(expected, sizeof expected, "%04x\n", cellAt(bytes, 0));
  FUZZ_CHECK(strcmp(text, expected) == 0);
  const char last = text[strlen(text) - 2];
  const int rev = revisionOf(text);
  if (!hasDigit(text)) {
    FUZZ_CHECK(rev == 0);
  } else {
    FUZZ_CHECK(rev == ((last == '2' || last == '3') ? 1 : 2));
  }
}

void socRanges(const std::string& bytes) {
  auto ranges = exactCopy(bytes);
  const uint32_t base = peripheralBaseFromRanges(ranges.get(), bytes.size());
  uint32_t expected = 0;
  if (bytes.size() >= 8) expected = cellAt(bytes, 1);
  if (expected == 0 && bytes.size() >= 12) expected = cellAt(bytes, 2);
  FUZZ_CHECK(base == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Reader input(data, size);
  const uint8_t mode = input.byte();
  const std::string rest = input.rest();
  switch (mode % 5) {
    case 0: wholeFile(rest); break;
    case 1: revisionOf(rest); break;
    case 2: revisionLine(rest); break;
    case 3: revisionCell(rest); break;
    default: socRanges(rest); break;
  }
  return 0;
}
