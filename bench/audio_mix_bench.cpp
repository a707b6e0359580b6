// The master mix with all eight PCM channels playing, and the game's busiest mix (music, the eight PCM
// channels and sixteen sound-effect voices of all four engines, once as the game sets them and once with
// their most expensive settings), reported as a multiple of real time and as the share of real time one
// 1,024-frame block takes, from the rendering thread's CPU time. Denormal floats are flushed to zero, as on
// the audio thread.
#include <benchmark/benchmark.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "looping_sample.h"
#include "modwriter/mod_writer.h"
#include "quarn/audio/engine.h"
#include "quarn/audio/sfx_definition.h"
#include "quarn/console_memory.h"
#include "trevmor/reader.h"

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

void flush_denormals() {
#if defined(__SSE__)
  _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

// The game's PCM mix: looped synth samples with averaging, one-shots at other rates, each interpolation.
void eight_pcm_channels(uint8_t* base) {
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
  put_record(base, 0, 2, 0, 2, 22050, ints, 64);
  put_record(base, 1, 2, 0, 2, 44100, ints + 64, 64);
  put_record(base, 2, 2, 1, 2, 11025, ints + 4096, 8192);
  put_record(base, 3, 2, 0, 2, 8363, ints + 65536, 32768);
  put_record(base, 4, 2, 3, 0, 48000, floats, 65536);
  put_record(base, 5, 2, 4, 0, 32000, ints + 131072, 16384);
  put_record(base, 6, 2, 5, 1, 44100, floats + 4096, 16384);
  put_record(base, 7, 2, 2, 0, 16000, ints + 262144, 65536);
}

// Wavetable 1, a square wave, which the busiest mix's wavetable voices play.
void square_wavetable(uint8_t* base) {
  for (int i = 0; i < 256; ++i)
    base[QUARN_SFX_WAVETABLES_OFFSET + 256 + i] = static_cast<uint8_t>(128 + 100 * ((i / 16) % 2 ? 1 : -1));
}

// A definition's four FM operators at level and sustain 200, at one to four times the note's frequency.
void four_operators(uint8_t* definition) {
  for (size_t k = 0; k < 4; ++k) {
    uint8_t* op = definition + kDefOperators + kFmOperatorSize * k;
    op[kOpLevel] = 200;
    op[kOpSustain] = 200;
    op[kOpRatio] = static_cast<uint8_t>(16 * (k + 1));
  }
}

// A drum of `kind` with its tone and noise at level 200, decaying as slowly as they can.
void long_drum(uint8_t* definition, uint8_t kind) {
  definition[kDefDrumKind] = kind;
  definition[kDefDrumToneLevel] = 200;
  definition[kDefDrumToneDecay] = 255;
  definition[kDefDrumNoiseLevel] = 200;
  definition[kDefDrumNoiseDecay] = 255;
}

// Sound-effect channel c's record: a held note of `model` at `freq` on definition `definition`, panned by
// channel. Returns the record for the rest of its parameters.
uint8_t* held_channel(uint8_t* base, uint32_t c, uint8_t model, uint16_t freq, uint8_t definition) {
  uint8_t* r = base + QUARN_SFX_CHANNELS_OFFSET + 64 * c;
  r[kParamTrigger] = 1;
  r[kParamModel] = model;
  r[kParamVolume] = 180;
  r[kParamPan] = static_cast<uint8_t>(16 * c);
  quarn_store_u16le(r + kParamFreq, freq);
  r[kParamSustain] = 255;
  r[kChannelDefinition] = definition;
  const float ratio = 1.0f;
  std::memcpy(r + kChannelPitchRatio, &ratio, 4);
  r[kChannelSource] = 1;
  return r;
}

// Sixteen held sound-effect notes, four of each engine, with filters and vibrato on.
void sixteen_sfx_voices(uint8_t* base) {
  square_wavetable(base);
  for (uint8_t engine = 0; engine < 4; ++engine) {
    SfxDefinition d;
    uint8_t* b = d.bytes.data();
    uint8_t* p = b + kDefParams;
    b[kDefEngine] = engine;
    b[kDefWavetableIndex] = 1;
    b[kDefReleaseMs] = 100;
    p[kParamModel] = engine == kDrumEngine ? 7 : 1;
    p[kParamVolume] = 200;
    p[kParamSustain] = 255;
    p[kParamVibratoDepth] = 20;
    p[kParamVibratoSpeed] = 30;
    p[kParamLowpass] = 180;
    p[kParamResonance] = 100;
    four_operators(b);
    long_drum(b, 1);
    std::memcpy(base + QUARN_SFX_DEFINITIONS_OFFSET + kSfxDefinitionSize * (engine + 1), d.bytes.data(),
                kSfxDefinitionSize);
  }
  for (uint32_t c = 0; c < 16; ++c)
    held_channel(base, c, 1, static_cast<uint16_t>(220 + 37 * c), static_cast<uint8_t>(1 + c % 4));
}

// Sixteen held notes, four of each engine, with everything that costs most switched on: feedback on every
// FM operator and every FM waveform among them, the lowpass and the highpass sweeping up through the note,
// the delay comb (sfxr: its phaser) sweeping, trill (sfxr: its arpeggio) and vibrato. The feedback is kept
// below the point where it turns to noise, so the output is a stable function of the arithmetic.
void sixteen_heavy_sfx_voices(uint8_t* base) {
  square_wavetable(base);
  constexpr uint8_t kAlgorithms[4] = {0, 2, 5, 7};
  constexpr uint8_t kDrumKinds[4] = {0, 1, 3, 4};
  for (uint32_t c = 0; c < 16; ++c) {
    const uint8_t engine = static_cast<uint8_t>(c % 4);
    const uint32_t j = c / 4;  // which of its engine's four voices
    SfxDefinition d;
    uint8_t* b = d.bytes.data();
    b[kDefEngine] = engine;
    b[kDefWavetableIndex] = 1;
    b[kDefReleaseMs] = 100;
    b[kDefFmAlgorithm] = kAlgorithms[j];
    b[kDefFmFeedback] = 20;
    four_operators(b);
    for (size_t k = 0; k < 4; ++k) {
      uint8_t* op = b + kDefOperators + kFmOperatorSize * k;
      op[kOpFeedback] = 30;
      op[kOpWaveform] = static_cast<uint8_t>((4 * j + k) % 6);
    }
    if (engine == kDrumEngine) {
      long_drum(b, kDrumKinds[j]);
      b[kDefDrumClickLevel] = 100;
      b[kDefDrumPitchDecay] = 120;
      quarn_store_u16le(b + kDefDrumFreqStart, 240);
      quarn_store_u16le(b + kDefDrumFreqEnd, 70);
      b[kDefDrumFilterCutoff] = 150;
      b[kDefDrumDrive] = 60;
      b[kDefDrumTilt] = 180;
    }
    std::memcpy(base + QUARN_SFX_DEFINITIONS_OFFSET + kSfxDefinitionSize * (c + 1), d.bytes.data(), kSfxDefinitionSize);

    // sfxr plays square, saw, sine and noise; its frequency is a 0..2000 value.
    const uint8_t model = static_cast<uint8_t>(engine == kSfxrEngine ? 1 + j : 1);
    const uint16_t freq = static_cast<uint16_t>(engine == kSfxrEngine ? 700 + 60 * c : 220 + 37 * c);
    uint8_t* r = held_channel(base, c, model, freq, static_cast<uint8_t>(1 + c));
    r[kParamLowpass] = 120;
    r[kParamLowpassSweep] = 25;
    r[kParamResonance] = 120;
    r[kParamHighpass] = 20;
    r[kParamHighpassSweep] = 30;
    r[kParamVibratoDepth] = 20;
    r[kParamVibratoSpeed] = 30;
    r[kParamArpSpeed] = 12;
    r[kParamArpStep] = 7;
    r[kParamPhaserOffset] = 40;
    r[kParamPhaserSweep] = 20;
  }
}

// A busy four-channel song: looping samples, a note every two rows, slides and vibrato.
SongRef busy_song() {
  modwriter::Module m;
  for (int s = 0; s < 4; ++s) m.samples.push_back(looping_bench_sample(s));
  std::vector<modwriter::Cell> cells(64 * 4);
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 4; ++c)
      if ((r + c) % 2 == 0) cells[r * 4 + c] = {static_cast<uint16_t>(214 + 32 * ((r + c) % 8)), static_cast<uint8_t>(1 + c), 0xA, 0x01};
  m.patterns.push_back(cells);
  m.orders = {0};
  std::vector<uint8_t> file = modwriter::write_mod(m);
  return std::make_shared<trevmor::Song>(std::move(trevmor::load_module(file).value()));
}

// CPU time of this thread in seconds.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Renders blocks of `frames`; `every_block` runs before each block (the game writing its records).
template <typename BlockHook>
void render_blocks(benchmark::State& st, AudioEngineParts& engine, size_t frames, BlockHook every_block) {
  flush_denormals();
  std::vector<float> out(frames * 2);
  audio_callback_f32(*engine.state, out.data(), out.size(), CallbackGains{});  // takes the commands
  const double start = thread_seconds();
  for (auto _ : st) {
    every_block();
    audio_callback_f32(*engine.state, out.data(), out.size(), CallbackGains{});
    benchmark::DoNotOptimize(out.data());
  }
  const double busy = thread_seconds() - start;
  const double rendered = static_cast<double>(st.iterations()) * static_cast<double>(frames);
  st.counters["x_realtime"] = benchmark::Counter(rendered / kRate, benchmark::Counter::kIsRate);
  // The share of real time the rendering takes, in percent, and the milliseconds of work per 1,024 frames.
  st.counters["percent_of_realtime"] = 100.0 * busy / (rendered / kRate);
  st.counters["ms_per_1024_frames"] = 1000.0 * busy / (rendered / 1024.0);
  st.counters["frames"] = benchmark::Counter(rendered, benchmark::Counter::kIsRate);
}

void render_blocks(benchmark::State& st, AudioEngineParts& engine, size_t frames) {
  render_blocks(st, engine, frames, [] {});
}

void BM_RenderMixEightPcmVoices(benchmark::State& st) {
  std::unique_ptr<uint8_t, decltype(&std::free)> mem(static_cast<uint8_t*>(std::calloc(QUARN_MEMORY_SIZE, 1)),
                                                     &std::free);
  eight_pcm_channels(mem.get());
  AudioEngineParts engine = audio_engine_new(mem.get(), 2, kRate);
  MixSettings mix;
  mix.master_eq_enabled = 0;
  engine.commands.send(SetMix{mix});
  render_blocks(st, engine, static_cast<size_t>(st.range(0)));
}
BENCHMARK(BM_RenderMixEightPcmVoices)->Arg(480)->Arg(1024);

// Eight averaging PCM voices at a source rate far above the output's: the work per output frame is
// bounded, so the cost stays the same from a few megahertz up to the largest rate a record holds.
void BM_RenderMixAveragingAtRate(benchmark::State& st) {
  std::unique_ptr<uint8_t, decltype(&std::free)> mem(static_cast<uint8_t*>(std::calloc(QUARN_MEMORY_SIZE, 1)),
                                                     &std::free);
  const uint32_t rate = static_cast<uint32_t>(st.range(0));
  for (uint32_t k = 0; k < 8; ++k) put_record(mem.get(), k, 2, 0, 2, rate, QUARN_WRAM_OFFSET + 0x10000 * k, 0x10000);
  AudioEngineParts engine = audio_engine_new(mem.get(), 2, kRate);
  engine.commands.send(SetMix{MixSettings{}});
  render_blocks(st, engine, 480);
}
BENCHMARK(BM_RenderMixAveragingAtRate)->Arg(48000)->Arg(4'000'000)->Arg(16'000'000)->Arg(4'294'967'295)
    ->Unit(benchmark::kMicrosecond);

// The busiest mix again, its sixteen voices set up by `voices`.
void render_music_pcm_and_synth(benchmark::State& st, void (*voices)(uint8_t*)) {
  std::unique_ptr<uint8_t, decltype(&std::free)> mem(static_cast<uint8_t*>(std::calloc(QUARN_MEMORY_SIZE, 1)),
                                                     &std::free);
  eight_pcm_channels(mem.get());
  voices(mem.get());
  AudioEngineParts engine = audio_engine_new(mem.get(), 2, kRate);
  engine.commands.send(SetMix{MixSettings{}});
  engine.commands.send(PlaySong{.request_sequence = 1, .song = busy_song()});
  // The sfxr notes last about 2 s and the drums 1.55 s: every 64 blocks (1.37 s) the game triggers all
  // sixteen channels again, so all sixteen voices sound throughout (and the notes they replace fade out).
  uint32_t block = 0;
  uint8_t* records = mem.get() + QUARN_SFX_CHANNELS_OFFSET;
  render_blocks(st, engine, static_cast<size_t>(st.range(0)), [&] {
    if (++block % 64 != 0) return;
    for (uint32_t c = 0; c < 16; ++c) ++records[64 * c + kParamTrigger];
  });
}

// Music, eight PCM channels and sixteen synthesiser voices, with the project's default mix (equaliser off).
// The goal for this mix is 2% of real time: 0.43 ms per 1,024 frames.
void BM_RenderMixMusicPcmAndSynth(benchmark::State& st) { render_music_pcm_and_synth(st, sixteen_sfx_voices); }
BENCHMARK(BM_RenderMixMusicPcmAndSynth)->Arg(1024)->Unit(benchmark::kMicrosecond);

// The same with the sixteen voices at their most expensive; the same goal of 2% of real time.
void BM_RenderMixMusicPcmAndHeavySynth(benchmark::State& st) {
  render_music_pcm_and_synth(st, sixteen_heavy_sfx_voices);
}
BENCHMARK(BM_RenderMixMusicPcmAndHeavySynth)->Arg(1024)->Unit(benchmark::kMicrosecond);


}  // namespace
