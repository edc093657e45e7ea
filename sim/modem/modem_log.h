// HWSIM_MODEM_LOG=FILE: every byte on the virtual module's line, both ways,
// with the time it passed, for a soak or a test in another process to check.
// The file is a sequence of records: a direction byte ('H' from the host,
// 'M' from the module), the time on the monotonic clock in nanoseconds (8
// bytes), the byte count (4 bytes), both in the machine's byte order, then
// the bytes.
#pragma once

#include "sim/modem/modem_port.h"

namespace hwsim {

// Sets the port's taps when HWSIM_MODEM_LOG names a file; a file that cannot
// be written ends the process with a message naming it.
void start_modem_log(ModemPort& port);

}  // namespace hwsim
