// The synthesiser across its whole pitch range: wavetable notes (and an FM and a drum note) up to the top of
// the range, with limits, slides and modulators that push them past it, at low and high output rates, heard
// through the whole engine; and the wavetable's four-wide block path against its one-sample path at every
// pitch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../src/audio/sfx/dsp/wide.h"
#include "audio_sfx_test_support.h"
#include "quarn/audio/mixer.h"

using namespace quarn::audio;
using namespace sfx_test;
using audio_test::ConsoleMemory;

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr int kAmplitude = 48;  // the sine table's peak, in byte steps from the centre
constexpr int kSquareAmplitude = 32;  // the square table's: its fundamental peaks below the sine's

// Wavetable 1: one cycle of a sine.
void sine_table(ConsoleMemory& mem) {
  std::vector<uint8_t> sine(256);
  for (int i = 0; i < 256; ++i)
    sine[i] = static_cast<uint8_t>(std::lround(128 + kAmplitude * std::sin(kTwoPi * i / 256)));
  put_wavetable(mem, 1, sine);
}

struct Note {
  int freq = 440;
  int limit = 0;
  int slide = 0;  // tens of Hz per second
  uint8_t vibrato_depth = 0;
  uint8_t trill_step = 0;   // semitones, every 10 ms
  int retune = 0;           // a live update to this frequency word after the first block
  float rate = 48000.0f;
  float tone_hz = 0.0f;     // where set, the pitch the note must be heard at
  uint8_t definition = 1;   // 1: the sine table; 2: a square, less loud; 3: one FM sine operator, less loud;
                            // 4: a drum's steady tone at 65,535 Hz, less loud
};

::testing::Message describe(const Note& n) {
  return ::testing::Message() << n.freq << " Hz, limit " << n.limit << ", slide " << n.slide << ", vibrato "
                              << int(n.vibrato_depth) << ", trill " << int(n.trill_step) << ", retune to "
                              << n.retune << ", at " << n.rate << " Hz";
}

// Sound-effect channel 0's record: a held wavetable note on table 1, centred, at full volume.
void write_note(ConsoleMemory& mem, const Note& n, int freq) {
  const uint32_t r = QUARN_SFX_CHANNELS_OFFSET;
  mem.put<uint8_t>(r + kParamTrigger, 1);
  mem.put<uint8_t>(r + kParamModel, 1);
  mem.put<uint8_t>(r + kParamVolume, 255);
  mem.put<uint8_t>(r + kParamPan, 128);
  mem.put<uint16_t>(r + kParamFreq, static_cast<uint16_t>(freq));
  mem.put<uint16_t>(r + kParamFreqLimit, static_cast<uint16_t>(n.limit));
  mem.put<int16_t>(r + kParamSlide, static_cast<int16_t>(n.slide));
  mem.put<uint8_t>(r + kParamSustain, 255);
  mem.put<uint8_t>(r + kParamVibratoDepth, n.vibrato_depth);
  mem.put<uint8_t>(r + kParamVibratoSpeed, 40);
  mem.put<uint8_t>(r + kParamArpSpeed, n.trill_step != 0 ? 1 : 0);
  mem.put<uint8_t>(r + kParamArpStep, n.trill_step);
  mem.put<uint8_t>(r + kChannelDefinition, n.definition);
  mem.put<float>(r + kChannelPitchRatio, 1.0f);
  mem.put<uint8_t>(r + kChannelSource, 1);
}

// The note played on a sound-effect channel through a new engine, 4,096 frames after a tenth of a second;
// returns their left side. Definition 1 plays wavetable 1.
std::vector<float> heard(ConsoleMemory& mem, const Note& n) {
  write_note(mem, n, n.freq);
  AudioEngineParts engine = audio_engine_new(mem.base(), 2, n.rate);
  MixSettings mix;
  mix.master_eq_enabled = 0;
  EXPECT_TRUE(engine.commands.send(SetMix{mix}));
  std::vector<float> out(2 * 1024), left;
  const size_t blocks = static_cast<size_t>(0.1f * n.rate / 1024.0f) + 5;
  for (size_t b = 0; b < blocks; ++b) {
    if (b == 1 && n.retune != 0) write_note(mem, n, n.retune);
    audio_callback_f32(*engine.state, out.data(), out.size(), CallbackGains{});
    for (size_t i = 0; i < 1024; ++i) left.push_back(out[2 * i]);
  }
  return {left.end() - 4096, left.end()};
}

// The share of x's power in a tone of `hz` (1 for a pure tone at that pitch), by the Goertzel recursion.
float tone_share(const std::vector<float>& x, float hz, float rate) {
  const double w = 2.0 * 3.14159265358979323846 * hz / rate, c = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0, power = 0.0;
  for (float v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
    power += double{v} * v;
  }
  const double at = s1 * s1 + s2 * s2 - c * s1 * s2;
  return power > 0.0 ? static_cast<float>(2.0 * at / (static_cast<double>(x.size()) * power)) : 0.0f;
}

}  // namespace

// A note whose pitch lands anywhere in the range, or is pushed past its top by a limit, a slide, vibrato,
// a trill or a live retune, stays a tone no louder than its table allows: above the output's Nyquist
// frequency it aliases as a table read does; it never runs away to a level that pins the sfx bus's
// saturator (a constant 0.36 here). Where a row names a pitch, the tone is heard there.
TEST(PitchRange, EveryNoteStaysAToneAtItsTablesLevel) {
  std::vector<Note> notes;
  for (float rate : {11025.0f, 22050.0f, 48000.0f}) {
    for (int freq : {440, 6000, 12000, 22000})
      for (int limit : {0, 2000, 65535})
        for (int slide : {-1000, 0, 1000}) notes.push_back({.freq = freq, .limit = limit, .slide = slide, .rate = rate});
    notes.push_back({.freq = 20000, .vibrato_depth = 255, .rate = rate});
    notes.push_back({.freq = 15000, .trill_step = 24, .rate = rate});
    // A falling slide floored at 20,000 Hz, then retuned two octaves up: the floor moves to 80,000 Hz.
    notes.push_back({.freq = 440, .limit = 20000, .slide = -1000, .retune = 1760, .rate = rate});
  }
  // A floor above the range plays at the range's top, not where the floor would alias to (17,535 Hz).
  notes.push_back({.freq = 440, .limit = 65535, .slide = -1000, .tone_hz = 22000.0f});
  // An FM operator at the range's top steps by more than a cycle a sample at 11,025 Hz: its phase keeps
  // to one cycle, so that it plays the alias (50 Hz) as a steady tone.
  notes.push_back({.freq = 22000, .rate = 11025.0f, .tone_hz = 50.0f, .definition = 3});
  // So does a drum's, whose pitch the range does not bound: at 65,535 Hz it plays its alias, 17,535 Hz.
  notes.push_back({.tone_hz = 17535.0f, .definition = 4});
  // A square's overtones above the output's Nyquist frequency are left out of the table the note reads (its
  // four-sample level, where the eight-sample one would fold its third harmonic back to 18,000 Hz).
  notes.push_back({.freq = 10000, .tone_hz = 10000.0f, .definition = 2});
  // The loudest a clean read of the table can be: the cubic's overshoot is at most a quarter of the
  // table's peak; then the centre pan, the sfx bus's drive, saturator, makeup and gain and the master gain.
  const float pan = pan_table()[128].left;
  const float loudest = 0.5f * 0.9f * 0.8f * std::tanh(1.2f * pan * 1.25f * kAmplitude / 128.0f);
  ConsoleMemory mem;
  sine_table(mem);
  std::vector<uint8_t> square(256);
  for (int i = 0; i < 256; ++i) square[i] = static_cast<uint8_t>(i < 128 ? 128 + kSquareAmplitude : 128 - kSquareAmplitude);
  put_wavetable(mem, 2, square);
  for (uint8_t table : {1, 2}) {
    Def wt(kWavetableEngine, 1, 440);
    wt.b(kDefWavetableIndex) = table;
    put_definition(mem, table, wt.d);
  }
  Def fm(kFmEngine, 1, 440);
  fm.b(kDefFmAlgorithm) = 7;  // every operator heard, at 0.2
  fm.op(0, kOpLevel) = 255;
  fm.op(0, kOpSustain) = 255;
  put_definition(mem, 3, fm.d);
  Def drum(kDrumEngine, 7);
  drum.b(kDefDrumToneLevel) = 100;
  drum.b(kDefDrumToneDecay) = 255;
  put16(&drum.b(kDefDrumFreqStart), 65535);
  put16(&drum.b(kDefDrumFreqEnd), 65535);
  drum.b(kDefDrumFilterCutoff) = 255;  // the low-pass open and the tilt flat
  drum.b(kDefDrumTilt) = 128;
  put_definition(mem, 4, drum.d);
  for (const Note& n : notes) {
    SCOPED_TRACE(describe(n));
    const std::vector<float> x = heard(mem, n);
    const auto [low, high] = std::minmax_element(x.begin(), x.end());
    EXPECT_LE(std::max(-*low, *high), loudest);
    EXPECT_GT(*high - *low, 0.5f * loudest) << "not a tone";
    if (n.tone_hz > 0.0f) {
      EXPECT_GT(tone_share(x, n.tone_hz, n.rate), 0.99f) << "not at " << n.tone_hz << " Hz";
    }
  }
}

// The wavetable renders four samples at a time in a block and one at a time sample by sample: both give the
// very same samples at every pitch, the band-limited levels' choice and blend included, whatever the build.
TEST(PitchRange, WavetableBlocksMatchSampleBySampleAcrossTheRange) {
  ConsoleMemory mem;
  std::vector<uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>((i * 37 + (i * i) % 11) & 0xFF);
  put_wavetable(mem, 1, bytes);
  for (bool wide : {false, true}) {
    sfx::set_wide_instructions(wide);
    for (float rate : {11025.0f, 22050.0f, 48000.0f}) {
      // Half an octave apart from 20 Hz to the top of the range, each rising by half its pitch a second,
      // with a little vibrato, so that every level and blends between each two are met.
      for (float freq = 20.0f; freq <= 22000.0f; freq *= 1.41421356f) {
        SCOPED_TRACE(::testing::Message() << freq << " Hz at " << rate << " Hz, wide " << wide);
        Def def(kWavetableEngine, 1, static_cast<int>(freq));
        def.b(kDefWavetableIndex) = 1;
        def.p(kParamSustain) = 255;
        put16(&def.p(kParamSlide), std::max(1, static_cast<int>(freq * 0.05f)));
        def.p(kParamVibratoDepth) = 8;
        def.p(kParamVibratoSpeed) = 50;
        constexpr size_t kSamples = 4096;
        const float dt = 1.0f / rate;
        SfxVoice one = started(def);
        SfxVoice block = started(def);
        std::vector<float> by_sample(kSamples), by_block(kSamples);
        for (float& x : by_sample) x = render_sfx_voice(one, mem.base(), dt, rate);
        for (size_t at = 0; at < kSamples; at += 256)
          render_sfx_voice_block(block, mem.base(), dt, rate, by_block.data() + at, 256);
        for (size_t i = 0; i < kSamples; ++i) ASSERT_EQ(by_block[i], by_sample[i]) << "sample " << i;
      }
    }
  }
  sfx::set_wide_instructions(true);
}
