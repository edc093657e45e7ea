// The Revision-line reader, fed whole /proc/cpuinfo files the way start-up
// reads them (lines of at most 119 characters), single lines of any length,
// and Revision lines around a code from the input. The result is always 1, 2
// or 0 (no digit: the failure that start-up reports), and on a well-formed
// line it is 1 exactly when the code ends in 2 or 3.
//
// Input: a mode byte, then the file, the line or the code.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Reader input(data, size);
  const uint8_t mode = input.byte();
  const std::string rest = input.rest();
  switch (mode % 3) {
    case 0: wholeFile(rest); break;
    case 1: revisionOf(rest); break;
    default: revisionLine(rest); break;
  }
  return 0;
}
