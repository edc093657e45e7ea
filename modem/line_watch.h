// The one loop of every exchange with the module: let the line settle, drop
// what came before, then echo what arrives while watching for awaited texts.
#pragma once

#include <cstddef>
#include <csignal>
#include <cstdint>

class ReceiveWindow;

namespace linewatch {

// Lets the module finish what it is sending, then drops what it has sent.
void settleAndDrain();

// Echoes every byte that arrives to standard output until the most recent
// window - 1 bytes end with one of texts (null entries are skipped; the
// first that matches wins), then prints a line end and returns its index + 1;
// or until limit_ms have passed from the call, and returns 0. The port is
// read at least once.
size_t echoUntil(const char* const* texts, size_t count, uint32_t limit_ms, size_t window);

// The same, keeping what was received in the caller's window (its capacity
// is the window), for a caller that reads the answer afterwards; and, when
// stop is given, also ending (with 0) as soon as *stop is set, as a signal
// handler sets it.
size_t echoUntil(const char* const* texts, size_t count, uint32_t limit_ms,
                 ReceiveWindow& received, const volatile sig_atomic_t* stop = nullptr);

}  // namespace linewatch
