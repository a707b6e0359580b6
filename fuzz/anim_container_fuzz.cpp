// The animation bank reader on arbitrary bytes: never reads outside its input, and an accepted bank always
// fits the console's two tables.
#include <cstdint>
#include <cstdlib>

#include "quarn/anim_container.h"
#include "quarn/console_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const quarn::AnimReadResult r = quarn::read_anim_container({data, size});
  if (r.container) {
    if (r.container->definitions.size() > QUARN_ANIM_DEFINITIONS_SIZE) std::abort();
    if (r.container->frames.size() > QUARN_ANIM_FRAMES_SIZE) std::abort();
    if (r.container->diagnostics.size() > quarn::kAnimMaxDiagnostics + 1) std::abort();
  } else if (r.error.text.empty()) {
    std::abort();
  }
  return 0;
}
