#include "quarn/console_memory_block.h"

#include <cstdlib>
#include <new>

namespace quarn {

void FreeBytes::operator()(uint8_t* p) const { std::free(p); }

ConsoleMemoryBlock allocate_console_memory() {
  // calloc hands back zero pages lazily; glibc aligns large blocks to at least 16 bytes.
  void* p = std::calloc(QUARN_MEMORY_SIZE, 1);
  if (p == nullptr || reinterpret_cast<uintptr_t>(p) % QUARN_MEMORY_ALIGN != 0) {
    std::free(p);
    throw std::bad_alloc();
  }
  return ConsoleMemoryBlock(static_cast<uint8_t*>(p));
}

}  // namespace quarn
