// The player memory reader on arbitrary text: never crashes, and whatever it reads is written back to a
// file that reads to the same memory.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "display/player_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const quarn::display::PlayerMemory memory = quarn::display::read_player_memory(text);
  if (quarn::display::read_player_memory(quarn::display::write_player_memory(memory)) != memory) std::abort();
  return 0;
}
