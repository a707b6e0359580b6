// Work RAM: a bump heap over the WRAM region. Blocks are never freed; the use is kept in the system
// block so the host's data-file copies land right at its end.
#include <cstdio>

#include "qvn.h"
#include "runtime_state.h"

extern "C" {

void qvn_memory_reset(void) {
  if (qvn::attached()) qvn::views().system->wram_used = 0;
}

void* qvn_memory_reserve(uint32_t size) {
  if (!qvn::attached()) return nullptr;
  if (size > QUARN_WRAM_SIZE) {
    printf("[ERROR] Out of WRAM: requested %u bytes, capacity %u bytes\n", size, unsigned(QUARN_WRAM_SIZE));
    return nullptr;
  }
  QuarnSystemBlock& sys = *qvn::views().system;
  // 64-bit sums: the use word lives in shared memory, so do not trust it to be in range.
  const uint64_t rounded = (uint64_t{size} + 7) & ~uint64_t{7};
  const uint64_t used = sys.wram_used;
  if (used + rounded > QUARN_WRAM_SIZE) {
    const uint64_t remaining = used < QUARN_WRAM_SIZE ? QUARN_WRAM_SIZE - used : 0;
    printf("[ERROR] Out of WRAM: requested %u bytes, remaining %u bytes\n", unsigned(rounded),
           unsigned(remaining));
    return nullptr;
  }
  sys.wram_used = static_cast<uint32_t>(used + rounded);
  return qvn::views().wram + used;
}

uint32_t qvn_memory_used(void) { return qvn::attached() ? qvn::views().system->wram_used : 0; }

}  // extern "C"
