// Tables of exchanges with the virtual module: what a host sends at once and
// everything the module sends back, with the framing of its answers.
#pragma once

#include <ostream>
#include <string>

namespace moduletest {

struct Exchange {
  const char* name;
  std::string input;     // sent at once
  std::string expected;  // everything the module sends back
};
inline void PrintTo(const Exchange& e, std::ostream* os) { *os << e.name; }

const std::string OK = "\r\nOK\r\n";

// The echo, an information answer and its final OK.
inline std::string answer(const std::string& echo, const std::string& info) {
  return echo + "\r\n" + info + "\r\n" + OK;
}
inline std::string cme(const std::string& echo, int code) {
  return echo + "\r\n+CME ERROR: " + std::to_string(code) + "\r\n";
}

}  // namespace moduletest
