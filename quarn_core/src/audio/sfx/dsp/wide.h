// The synthesiser's hot loops in two builds: the x86-64 baseline (SSE2) and, where the processor has
// them, AVX2's instructions. Both run the same source with the same arithmetic (no fused multiply-add,
// which the build never contracts to), so they give the same samples bit for bit; the wider build only
// needs fewer instructions for them.
//
// A hot entry point keeps its body in an always-inlined function and has a second, flattened copy built
// for AVX2 that the entry point calls when `wide_instructions()` holds:
//
//   QUARN_WIDE_COPY void fm_raw_blocks_wide(...) { fm_raw_blocks_body(...); }
//   void fm_raw_blocks(...) { if (wide_instructions()) return fm_raw_blocks_wide(...); fm_raw_blocks_body(...); }
#pragma once

namespace quarn::audio::sfx {

// True when the processor runs AVX2 and the wide copies have not been turned off.
bool wide_instructions();
// Turns the wide copies off (or on again, where the processor has them); for tests that compare the two.
void set_wide_instructions(bool on);

}  // namespace quarn::audio::sfx

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define QUARN_WIDE_BUILD 1
// A function built for AVX2, with everything it calls in its file inlined into it.
#define QUARN_WIDE_COPY [[gnu::target("avx2"), gnu::flatten, gnu::noinline]]
#else
#define QUARN_WIDE_BUILD 0
#endif
