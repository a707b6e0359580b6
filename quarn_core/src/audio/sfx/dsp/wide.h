// The synthesiser's hot loops in two builds: the x86-64 baseline (SSE2) and, where the processor has
// them, AVX2's instructions. Both run the same source with the same arithmetic (no fused multiply-add,
// which the build never contracts to), so they give the same samples bit for bit; the wider build only
// needs fewer instructions for them.
//
// A hot entry point keeps its body in an always-inlined function `name_body` in an unnamed namespace, and
// QUARN_WIDE_ENTRY(return type, name, (parameters), (arguments)) after it defines the entry point: it runs a
// flattened copy of the body built for AVX2 when `wide_instructions()` holds, else the body as built.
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
#define QUARN_WIDE_ENTRY(ret, name, params, args)                     \
  namespace {                                                         \
  QUARN_WIDE_COPY ret name##_wide params { return name##_body args; } \
  }                                                                   \
  ret name params {                                                   \
    if (wide_instructions()) return name##_wide args;                 \
    return name##_body args;                                          \
  }
#else
#define QUARN_WIDE_BUILD 0
#define QUARN_WIDE_ENTRY(ret, name, params, args) \
  ret name params { return name##_body args; }
#endif
