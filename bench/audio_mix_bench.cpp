// The master mix with all eight PCM channels playing, reported as a multiple of real time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "quarn/audio/engine.h"
#include "quarn/console_memory.h"

using namespace quarn::audio;

namespace {

constexpr float kRate = 48000.0f;

void put_record(uint8_t* base, uint32_t k, uint8_t mode, uint8_t format, uint8_t interpolation, uint32_t rate,
                uint32_t offset, uint32_t frames) {
  uint8_t* r = base + QUARN_PCM_CHANNELS_OFFSET + QUARN_PCM_CHANNEL_RECORD_SIZE * k;
  r[QUARN_PCM_CHANNEL_TRIGGER] = 1;
  r[QUARN_PCM_CHANNEL_MODE] = mode;
  r[QUARN_PCM_CHANNEL_FORMAT] = format;
  r[QUARN_PCM_CHANNEL_VOLUME] = 200;
  r[QUARN_PCM_CHANNEL_PAN] = static_cast<uint8_t>(32 * k);
  r[QUARN_PCM_CHANNEL_INTERPOLATION] = interpolation;
  std::memcpy(r + QUARN_PCM_CHANNEL_RATE, &rate, 4);
  std::memcpy(r + QUARN_PCM_CHANNEL_DATA_OFFSET, &offset, 4);
  std::memcpy(r + QUARN_PCM_CHANNEL_FRAMES, &frames, 4);
  uint32_t loop_end = frames;
  std::memcpy(r + QUARN_PCM_CHANNEL_LOOP_END, &loop_end, 4);
}

void BM_RenderMixEightPcmVoices(benchmark::State& st) {
  const size_t frames = static_cast<size_t>(st.range(0));
  std::unique_ptr<uint8_t, decltype(&std::free)> mem(static_cast<uint8_t*>(std::calloc(QUARN_MEMORY_SIZE, 1)),
                                                     &std::free);
  uint8_t* base = mem.get();
  // Noise-like data in WRAM, long enough for every format.
  uint32_t seed = 1;
  for (uint32_t i = 0; i < 0x100000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    base[QUARN_WRAM_OFFSET + i] = static_cast<uint8_t>(seed >> 24);
  }
  for (uint32_t i = 0; i < 0x40000; ++i) {  // the float formats get finite values
    float v = static_cast<float>(static_cast<int8_t>(base[QUARN_WRAM_OFFSET + i])) / 128.0f;
    std::memcpy(base + QUARN_WRAM_OFFSET + 0x100000 + 4 * i, &v, 4);
  }
  const uint32_t ints = QUARN_WRAM_OFFSET, floats = QUARN_WRAM_OFFSET + 0x100000;
  // The game's mix: looped synth samples with averaging, one-shots at other rates, each interpolation.
  put_record(base, 0, 2, 0, 2, 22050, ints, 64);
  put_record(base, 1, 2, 0, 2, 44100, ints + 64, 64);
  put_record(base, 2, 2, 1, 2, 11025, ints + 4096, 8192);
  put_record(base, 3, 2, 0, 2, 8363, ints + 65536, 32768);
  put_record(base, 4, 2, 3, 0, 48000, floats, 65536);
  put_record(base, 5, 2, 4, 0, 32000, ints + 131072, 16384);
  put_record(base, 6, 2, 5, 1, 44100, floats + 4096, 16384);
  put_record(base, 7, 2, 2, 0, 16000, ints + 262144, 65536);

  AudioEngineParts engine = audio_engine_new(base, 2, kRate);
  MixSettings mix;
  mix.master_eq_enabled = 0;
  engine.sender.send(SetMix{mix});
  std::vector<float> out(frames * 2);
  for (auto _ : st) {
    audio_callback_f32(*engine.state, out.data(), out.size(), CallbackGains{});
    benchmark::DoNotOptimize(out.data());
  }
  const double rendered = static_cast<double>(st.iterations()) * static_cast<double>(frames);
  st.counters["x_realtime"] = benchmark::Counter(rendered / kRate, benchmark::Counter::kIsRate);
  st.counters["frames"] = benchmark::Counter(rendered, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderMixEightPcmVoices)->Arg(480)->Arg(1024);

}  // namespace
