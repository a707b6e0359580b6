/*
 * Keeps one process-wide switch for the AVX2 copies, set on first use from the processor's
 * support; it can be turned off, but never on without AVX2.
 */
#include "wide.h"

#include <atomic>

namespace quarn::audio::sfx {

namespace {

bool processor_has_avx2() {
#if QUARN_WIDE_BUILD
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

std::atomic<bool>& wide_switch() {
  static std::atomic<bool> on{processor_has_avx2()};
  return on;
}

}  // namespace

// Relaxed order is enough here, because the flag only picks between two builds that give the same
// samples.
bool wide_instructions() { return wide_switch().load(std::memory_order_relaxed); }

void set_wide_instructions(bool on) { wide_switch().store(on && processor_has_avx2(), std::memory_order_relaxed); }

}  // namespace quarn::audio::sfx
