// Ownership of one console-memory block: QUARN_MEMORY_SIZE bytes, zeroed, 16-byte aligned, freed when the
// owner goes. The zeroed pages are only committed as they are written.
#pragma once

#include <cstdint>
#include <memory>

#include "quarn/console_memory.h"

namespace quarn {

struct FreeBytes {
  void operator()(uint8_t* p) const;
};
using ConsoleMemoryBlock = std::unique_ptr<uint8_t[], FreeBytes>;

// A fresh zeroed block. An allocation failure is not recoverable and ends the process.
ConsoleMemoryBlock allocate_console_memory();

}  // namespace quarn
