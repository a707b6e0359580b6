// The sound-effect synthesiser: N voices of one engine rendered for a block of 1024 frames, each voice a
// block at a time as the mixer renders them, with the per-block table refresh, reported as a multiple of
// real time. Denormal floats are flushed to zero, as on the audio thread.
#include <benchmark/benchmark.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "quarn/audio/sfx_voice.h"
#include "quarn/console_memory.h"

using namespace quarn::audio;

namespace {

constexpr float kRate = 48000.0f;
constexpr size_t kFrames = 1024;

// A busy definition of each engine: effects on, so the shared chain is part of the cost.
SfxDefinition definition_for(uint8_t engine) {
  SfxDefinition d;
  uint8_t* b = d.bytes.data();
  uint8_t* p = b + kDefParams;
  b[kDefEngine] = engine;
  p[kParamModel] = engine == kSfxrEngine ? 2 : 1;
  p[kParamVolume] = 200;
  p[kParamPan] = 100;
  quarn_store_u16le(p + kParamFreq, engine == kSfxrEngine ? 900 : 330);
  p[kParamSustain] = 255;
  p[kParamVibratoDepth] = 20;
  p[kParamVibratoSpeed] = 30;
  if (engine != kSfxrEngine) {
    p[kParamLowpass] = 180;
    p[kParamResonance] = 100;
    p[kParamHighpass] = 10;
    p[kParamPhaserOffset] = 30;
  }
  b[kDefWavetableIndex] = 1;
  b[kDefFmAlgorithm] = 0;
  for (size_t k = 0; k < 4; ++k) {
    uint8_t* op = b + kDefOperators + kFmOperatorSize * k;
    op[kOpLevel] = 200;
    op[kOpSustain] = 200;
    op[kOpRatio] = static_cast<uint8_t>(16 * (k + 1));
    op[kOpWaveform] = static_cast<uint8_t>(k);
    op[kOpFeedback] = 40;
  }
  if (engine == kDrumEngine) {
    b[kDefDrumKind] = 1;  // snare: tone, filtered noise and the common chain
    b[kDefDrumToneLevel] = 200;
    b[kDefDrumToneDecay] = 255;
    b[kDefDrumNoiseLevel] = 200;
    b[kDefDrumNoiseDecay] = 255;
    b[kDefDrumDrive] = 100;
    b[kDefDrumTilt] = 200;
    quarn_store_u16le(b + kDefDrumFreqStart, 180);
    p[kParamModel] = 7;
  }
  return d;
}

void BM_SfxVoices(benchmark::State& st) {
#if defined(__SSE__)
  _mm_setcsr(_mm_getcsr() | 0x8040);  // denormals flushed to zero, as on the audio thread
#endif
  const uint8_t engine = static_cast<uint8_t>(st.range(0));
  const size_t count = static_cast<size_t>(st.range(1));
  std::unique_ptr<uint8_t, decltype(&std::free)> mem(static_cast<uint8_t*>(std::calloc(QUARN_MEMORY_SIZE, 1)),
                                                     &std::free);
  for (int i = 0; i < 256; ++i) mem.get()[QUARN_SFX_WAVETABLES_OFFSET + 256 + i] = static_cast<uint8_t>(i * 7);
  const SfxDefinition def = definition_for(engine);
  std::vector<SfxVoice> voices;
  voices.reserve(count);
  uint8_t trigger = 1;
  auto restart = [&] {
    ++trigger;
    for (SfxVoice& v : voices) {
      SfxVoiceParams params = def.params();
      params[kParamTrigger] = trigger;
      start_sfx_voice(v, params, def);
    }
  };
  for (size_t i = 0; i < count; ++i) voices.push_back(fresh_sfx_voice(static_cast<uint32_t>(1000 + i)));
  restart();
  std::vector<float> block(kFrames);
  for (auto _ : st) {
    float sum = 0.0f;
    for (SfxVoice& v : voices) {
      load_voice_curves(v, mem.get());
      if (plays_wavetable(v.definition, v.params[kParamModel])) load_voice_wavetable(v, mem.get(), 1);
    }
    for (SfxVoice& v : voices) {  // a block per voice, as the mixer renders them
      if (!sfx_voice_active(v)) continue;
      render_sfx_voice_block(v, mem.get(), 1.0f / kRate, kRate, block.data(), kFrames);
      for (float x : block) sum += x;
    }
    benchmark::DoNotOptimize(sum);
    if (!sfx_voice_active(voices.front())) restart();  // drums end by themselves
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * kFrames * count));
  st.counters["x_realtime"] = benchmark::Counter(static_cast<double>(st.iterations() * kFrames) / kRate,
                                                 benchmark::Counter::kIsRate);
}

}  // namespace

// Engines 0 (sfxr), 1 (wavetable), 2 (FM), 3 (drum), with 1, 16 and 53 voices (every voice the engine has).
BENCHMARK(BM_SfxVoices)->ArgsProduct({{0, 1, 2, 3}, {1, 16, 53}})->Unit(benchmark::kMicrosecond);
