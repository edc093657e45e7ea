// Starts the hardware layer with a heap that refuses blocks of the size SPI's
// construction reserves, to show its fatal report. The program's own malloc
// stands in front of the C library's and hands every other request on.
// Under AddressSanitizer and ThreadSanitizer the allocator belongs to the
// sanitizer, so no fault is injected and the program says so.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "hw/hw.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HEAP_FAULT 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HEAP_FAULT 0
#endif
#endif
#ifndef HEAP_FAULT
#define HEAP_FAULT 1
#endif

#if HEAP_FAULT

extern "C" void* __libc_malloc(size_t size);

namespace {

// Twice a page less one: the block SPI0 is mapped over.
constexpr size_t REFUSED_SIZE = 2 * BLOCK_SIZE - 1;

}  // namespace

extern "C" void* malloc(size_t size) noexcept {
  if (size == REFUSED_SIZE) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

#endif

int main() {
  // Reached only when start-up went on. The board's revision is asked for
  // so that the start-up code is linked in at all.
  printf("%s %d\n", HEAP_FAULT ? "started" : "no-heap-fault", getBoardRev());
  return 0;
}
