// The simulated board's settings from the environment (HWSIM_*), each read
// once and checked: a setting that is not understood ends the program with a
// message naming the variable, as a wrong setting must not pass unseen.
#pragma once

#include <set>
#include <string>

namespace hwsim {

// A variable's value ("" when unset).
std::string env(const char* name);

// "hwsim: <variable> <what>" on standard error, then exit status 1.
[[noreturn]] void bad_setting(const char* variable, const std::string& what);

// The faults HWSIM_FAIL names, parsed once; an unknown name ends the program.
const std::set<std::string>& faults_from_env();

// HWSIM_STRICT=1: an access to an offset that a register block does not have
// ends the program instead of reading 0 or being dropped.
bool strict();

}  // namespace hwsim
