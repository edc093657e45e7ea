// The one loop of every exchange with the module: let the line settle, drop
// what came before, then echo what arrives while watching for awaited texts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace linewatch {

// Lets the module finish what it is sending, then drops what it has sent.
void settleAndDrain();

// Echoes every byte that arrives to standard output until the most recent
// window - 1 bytes end with one of texts (null entries are skipped; the
// first that matches wins), then prints a line end and returns its index + 1;
// or until limit_ms have passed from the call, and returns 0. The port is
// read at least once.
size_t echoUntil(const char* const* texts, size_t count, uint32_t limit_ms, size_t window);

}  // namespace linewatch
