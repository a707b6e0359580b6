// load_sfx_bank on arbitrary bytes: it must never read past its input, and every table keeps its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "quarn/audio/sfx_bank.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quarn::audio::SfxBank bank = quarn::audio::load_sfx_bank({data, size});
  if (bank.definitions.size() != 32768 || bank.wavetables.size() != 65536 || bank.curves.size() != 32768) std::abort();
  return 0;
}
