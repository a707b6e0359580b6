// The cartridge bundle unpacker on arbitrary bytes, both as given and behind a valid magic: never crashes,
// writes nothing outside the font slots, and keeps only "data/" paths.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/cart_bundle.h"
#include "quarn/console_memory_block.h"

namespace {

void check(const quarn::UnpackResult& r) {
  if (!r.files) {
    if (r.error.empty()) std::abort();
    return;
  }
  for (const auto& [path, bytes] : *r.files)
    if (path.size() < 5 || path.compare(0, 5, "data/") != 0 || path == "data/font.rom") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quarn::ConsoleMemoryBlock memory = quarn::allocate_console_memory();
  check(quarn::unpack_cart_bundle({data, size}, memory.get()));
  std::vector<uint8_t> with_magic(6 + size);
  std::memcpy(with_magic.data(), "QUARN", 6);
  if (size > 0) std::memcpy(with_magic.data() + 6, data, size);
  check(quarn::unpack_cart_bundle(with_magic, memory.get()));
  // Only the font slots may change.
  if (memory[QUARN_FONT_SLOTS_OFFSET - 1] != 0 || memory[QUARN_FONT_SLOTS_OFFSET + QUARN_FONT_SLOTS_SIZE] != 0)
    std::abort();
  return 0;
}
