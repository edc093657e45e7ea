// modem-sim --print-log FILE: a log of the module's line (HWSIM_MODEM_LOG)
// as lines a person reads.
#pragma once

#include <cstdio>

// Prints the log at path to out, one line for each stretch of bytes in one
// direction: the seconds since the log's first byte, H (from the host to the
// module) or M (from the module), and the bytes, with CR, LF, TAB and the
// backslash as \r, \n, \t and \\, and every other byte outside printable
// ASCII as \xHH. A stretch ends after a LF, where the direction turns, and
// at a silence of 100 ms or more. From the module's CONNECT to its NO
// CARRIER (or the OK after the escape) the line carries PPP: each frame is
// a line of its own, "PPP" and what it holds ("PPP LCP Configure-Request id
// 1", "PPP IP 60 octets"). Problems go to standard error as
// "modem-sim: ..."; the result is the program's exit status: 0, or 1 for a
// file that cannot be read, is no log, or ends inside a record (whatever was
// whole before is printed).
int print_modem_log(const char* path, FILE* out);
