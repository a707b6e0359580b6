// Voices rendered together (render_sfx_voice_blocks, which runs voices of one engine side by side) against
// the same voices rendered one at a time: the samples must be the very same, whatever the group sizes, block
// lengths, and notes that end, repeat, fade or take a note-off part-way through a block.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "../src/audio/sfx/dsp/wide.h"
#include "../src/audio/sfx/sfx_engines.h"
#include "audio_sfx_test_support.h"

using namespace quarn::audio;
using namespace sfx_test;
using audio_test::ConsoleMemory;

namespace {

// FM voices whose feedback sits on different operators (or none), over every waveform, routing and level.
std::vector<Def> fm_voices() {
  std::vector<Def> defs;
  for (uint8_t j = 0; j < 6; ++j) {
    Def d(kFmEngine, 1, 180 + 45 * j);
    d.b(kDefFmAlgorithm) = static_cast<uint8_t>((3 * j) % 8);
    d.b(kDefFmFeedback) = j == 4 ? 0 : static_cast<uint8_t>(10 * j);
    d.p(kParamSustain) = j == 1 ? 4 : 255;  // voice 1's note ends part-way through a block
    d.p(kParamAttack) = 2;
    d.p(kParamLowpass) = static_cast<uint8_t>(100 + 20 * j);
    d.p(kParamLowpassSweep) = j == 3 ? 0 : static_cast<uint8_t>(20 + j);  // voice 3's cutoff holds still
    d.p(kParamResonance) = 120;
    d.p(kParamHighpass) = j % 2 ? 25 : 0;
    d.p(kParamHighpassSweep) = 30;
    d.p(kParamPhaserOffset) = j == 2 ? 40 : 0;
    d.p(kParamVibratoDepth) = 20;
    d.p(kParamVibratoSpeed) = 30;
    d.p(kParamRepeatSpeed) = j == 5 ? 3 : 0;  // voice 5 restarts every 30 ms
    for (size_t k = 0; k < 4; ++k) {
      d.op(k, kOpLevel) = j == 2 && k == 1 ? 0 : static_cast<uint8_t>(150 + 20 * k);
      d.op(k, kOpRatio) = static_cast<uint8_t>(16 * (k + 1) + j);
      d.op(k, kOpAttack) = static_cast<uint8_t>(1 + k);
      d.op(k, kOpDecay) = 3;
      d.op(k, kOpSustain) = 180;
      d.op(k, kOpRelease) = 4;
      d.op(k, kOpWaveform) = static_cast<uint8_t>(j == 5 ? 9 : (4 * j + k) % 6);
      d.op(k, kOpFeedback) = j == 4 || (j == 3 && k != 1) ? 0 : 30;
    }
    defs.push_back(d);
  }
  return defs;
}

std::vector<Def> wavetable_voices() {
  std::vector<Def> defs;
  for (uint8_t j = 0; j < 5; ++j) {
    Def d(kWavetableEngine, 1, 200 + 70 * j);
    d.b(kDefWavetableIndex) = 1;
    d.p(kParamAttack) = 1;
    d.p(kParamSustain) = j == 2 ? 3 : 255;
    d.p(kParamDecay) = 2;
    d.p(kParamLowpass) = j == 4 ? 0 : static_cast<uint8_t>(90 + 30 * j);
    d.p(kParamLowpassSweep) = static_cast<uint8_t>(j == 1 ? 0xE0 : 25);
    d.p(kParamResonance) = 100;
    d.p(kParamHighpass) = static_cast<uint8_t>(10 + 5 * j);
    d.p(kParamHighpassSweep) = 30;
    d.p(kParamPhaserOffset) = 40;
    d.p(kParamPhaserSweep) = 20;
    d.p(kParamArpSpeed) = 12;
    d.p(kParamArpStep) = 7;
    defs.push_back(d);
  }
  return defs;
}

std::vector<Def> drum_voices() {
  std::vector<Def> defs;
  for (uint8_t j = 0; j < 5; ++j) {
    Def d(kDrumEngine, 7, 440);
    d.b(kDefDrumKind) = j;
    d.b(kDefDrumToneLevel) = 200;
    d.b(kDefDrumToneDecay) = static_cast<uint8_t>(j == 3 ? 20 : 200);  // voice 3 ends early
    d.b(kDefDrumNoiseLevel) = 180;
    d.b(kDefDrumNoiseDecay) = static_cast<uint8_t>(j == 3 ? 20 : 200);
    d.b(kDefDrumPitchDecay) = 80;
    put16(&d.b(kDefDrumFreqStart), 240);
    put16(&d.b(kDefDrumFreqEnd), 70);
    d.b(kDefDrumTilt) = 180;
    d.p(kParamLowpass) = 120;
    d.p(kParamLowpassSweep) = 25;
    d.p(kParamResonance) = 120;
    d.p(kParamHighpass) = j == 1 ? 0 : 20;
    d.p(kParamHighpassSweep) = 30;
    defs.push_back(d);
  }
  return defs;
}

// sfxr voices of every waveform whose filters sweep, hold still or are off, and whose notes end by their
// envelope or their frequency limit, or restart.
std::vector<Def> sfxr_voices() {
  std::vector<Def> defs;
  for (uint8_t j = 0; j < 6; ++j) {
    Def d(kSfxrEngine, static_cast<uint8_t>(1 + j % 4), 700 + 150 * j);
    d.p(kParamSustain) = j == 1 ? 4 : 255;  // voice 1's note ends part-way through a block
    d.p(kParamDecay) = 3;
    d.p(kParamPunch) = 60;
    d.p(kParamLowpass) = j == 2 ? 255 : static_cast<uint8_t>(100 + 20 * j);  // voice 2's lowpass is off
    d.p(kParamLowpassSweep) = j == 3 ? 0 : static_cast<uint8_t>(j == 5 ? 0xE0 : 25);  // voice 3's holds still
    d.p(kParamResonance) = 120;
    d.p(kParamHighpass) = static_cast<uint8_t>(10 + 5 * j);
    d.p(kParamHighpassSweep) = j == 3 || j == 2 ? 0 : static_cast<uint8_t>(j == 5 ? 0xE0 : 30);
    d.p(kParamDutySweep) = 40;
    d.p(kParamPhaserOffset) = j == 2 ? 3 : 40;  // voice 2's lag is shorter than a sample's sub-samples
    d.p(kParamPhaserSweep) = 20;
    d.p(kParamVibratoDepth) = 20;
    d.p(kParamVibratoSpeed) = 30;
    d.p(kParamArpSpeed) = 12;
    d.p(kParamArpStep) = 7;
    d.p(kParamRepeatSpeed) = j == 3 ? 3 : 0;  // voice 3 restarts its parameters every 30 ms
    if (j == 4) {  // voice 4 slides down to its frequency limit, where its note ends
      put16(&d.p(kParamFreqLimit), 500);
      put16(&d.p(kParamSlide), -60);
    }
    defs.push_back(d);
  }
  return defs;
}

// The voices of `defs`, started with a short release.
std::vector<SfxVoice> started_voices(const std::vector<Def>& defs) {
  std::vector<SfxVoice> voices;
  for (size_t j = 0; j < defs.size(); ++j) {
    Def d = defs[j];
    d.b(kDefReleaseMs) = 20;
    voices.push_back(started(d, static_cast<uint32_t>(100 + j)));
  }
  return voices;
}

// The blocks the voices render, of changing lengths; before step 10 the first voice fades out and the
// second takes a note-off. Returns the length of the step's block.
constexpr size_t kSteps = 24;
size_t block_of_step(std::vector<SfxVoice>& voices, size_t step) {
  static constexpr size_t kBlocks[] = {1, 7, 300, 1024, 256, 3, 64, 513};
  if (step == 10) {
    release_sfx_voice(voices[0]);
    note_off_sfx_voice(voices[1]);
  }
  return kBlocks[step % std::size(kBlocks)];
}

// One block of n samples of all the voices rendered together, each into its row.
void render_together(std::vector<SfxVoice>& voices, std::vector<std::vector<float>>& rows, const ConsoleMemory& mem,
                     size_t n) {
  std::vector<SfxVoice*> pointers;
  std::vector<float*> outs;
  for (size_t j = 0; j < voices.size(); ++j) {
    pointers.push_back(&voices[j]);
    outs.push_back(rows[j].data());
  }
  render_sfx_voice_blocks(pointers.data(), outs.data(), pointers.size(), mem.base(), kDt, kRate, n);
}

// Renders the voices of `defs` together and, apart, one at a time, block by block. Every sample must match
// exactly.
void expect_same_apart_and_together(const std::vector<Def>& defs, const ConsoleMemory& mem) {
  std::vector<SfxVoice> together = started_voices(defs), apart = started_voices(defs);
  std::vector<std::vector<float>> rows(defs.size(), std::vector<float>(1024));
  std::vector<float> alone(1024);
  float peak = 0.0f;
  for (size_t step = 0; step < kSteps; ++step) {
    const size_t n = block_of_step(together, step);
    block_of_step(apart, step);
    render_together(together, rows, mem, n);
    for (size_t j = 0; j < defs.size(); ++j) {
      render_sfx_voice_block(apart[j], mem.base(), kDt, kRate, alone.data(), n);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(rows[j][i], alone[i]) << "voice " << j << ", step " << step << ", sample " << i;
        peak = std::max(peak, std::fabs(alone[i]));
      }
      ASSERT_EQ(sfx_voice_active(together[j]), sfx_voice_active(apart[j])) << "voice " << j << ", step " << step;
    }
  }
  EXPECT_GT(peak, 0.01f);
}

// Every sample of the voices of `defs` rendered together, block by block.
std::vector<float> rendered_together(const std::vector<Def>& defs, const ConsoleMemory& mem) {
  std::vector<SfxVoice> voices = started_voices(defs);
  std::vector<std::vector<float>> rows(defs.size(), std::vector<float>(1024));
  std::vector<float> all;
  for (size_t step = 0; step < kSteps; ++step) {
    const size_t n = block_of_step(voices, step);
    render_together(voices, rows, mem, n);
    for (const auto& row : rows) all.insert(all.end(), row.begin(), row.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return all;
}

struct VoiceGroups : ::testing::Test {
  ConsoleMemory mem;
  VoiceGroups() {
    std::vector<uint8_t> square(256);
    for (size_t i = 0; i < 256; ++i) square[i] = static_cast<uint8_t>(128 + 100 * ((i / 16) % 2 ? 1 : -1));
    put_wavetable(mem, 1, square);
  }
};

}  // namespace

// Six FM or sfxr voices make a group of four and one of two; five of the others, one of four and one alone.
TEST_F(VoiceGroups, EachEngineRendersTogetherExactlyAsApart) {
  const std::pair<const char*, std::vector<Def>> engines[] = {
      {"fm", fm_voices()}, {"wavetable", wavetable_voices()}, {"drum", drum_voices()}, {"sfxr", sfxr_voices()}};
  for (const auto& [name, defs] : engines) {
    SCOPED_TRACE(name);
    expect_same_apart_and_together(defs, mem);
  }
}

// All engines in one call, with sfxr voices and a silent one among them: each voice keeps its own row.
TEST_F(VoiceGroups, MixedEnginesKeepTheirOwnRows) {
  std::vector<Def> defs;
  const std::vector<Def> fm = fm_voices(), wavetable = wavetable_voices(), drums = drum_voices();
  for (size_t j = 0; j < 4; ++j) {
    defs.push_back(fm[j]);
    Def sfxr(kSfxrEngine, static_cast<uint8_t>(1 + j), 700 + 60 * static_cast<int>(j));
    sfxr.p(kParamSustain) = 200;
    sfxr.p(kParamLowpass) = 120;
    sfxr.p(kParamLowpassSweep) = 25;
    defs.push_back(sfxr);
    defs.push_back(wavetable[j]);
    defs.push_back(drums[j]);
  }
  defs.push_back(Def(kSfxrEngine, 0));  // no note
  expect_same_apart_and_together(defs, mem);
}

// A voice met twice in one call renders twice, one block after the other, as two calls would render it.
TEST_F(VoiceGroups, AVoiceListedTwiceRendersTwiceInTurn) {
  const std::vector<Def> defs = fm_voices();
  SfxVoice a = started(defs[0], 1), b = started(defs[2], 2), a_apart = started(defs[0], 1);
  std::vector<float> first(300), second(300), other(300), expected(300);
  SfxVoice* voices[] = {&a, &b, &a};
  float* outs[] = {first.data(), other.data(), second.data()};
  render_sfx_voice_blocks(voices, outs, 3, mem.base(), kDt, kRate, 300);
  render_sfx_voice_block(a_apart, mem.base(), kDt, kRate, expected.data(), 300);
  EXPECT_EQ(first, expected);
  render_sfx_voice_block(a_apart, mem.base(), kDt, kRate, expected.data(), 300);
  EXPECT_EQ(second, expected);
}

// The effects chain of four voices side by side meets what is not finite as each voice alone does: the
// filter it reaches is cleared and gives 0 there, and the voices beside it go on untouched.
TEST_F(VoiceGroups, EffectsSideBySideClearWhatIsNotFiniteAsAlone) {
  const std::vector<Def> defs = wavetable_voices();
  const float kBad[] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 3e38f};
  for (size_t bad = 0; bad < std::size(kBad); ++bad) {
    SCOPED_TRACE(bad);
    std::vector<SfxVoice> together, apart;
    std::vector<std::vector<float>> rows, alone;
    constexpr size_t kN = 203;
    for (size_t j = 0; j < 4; ++j) {
      together.push_back(started(defs[j], 7));
      apart.push_back(started(defs[j], 7));
      std::vector<float> x(kN);
      for (size_t i = 0; i < kN; ++i) x[i] = std::sin(0.05f * static_cast<float>((j + 1) * i));
      if (j == 1) x[97] = kBad[bad];
      if (j == 2) x[3] = x[4] = kBad[bad];
      rows.push_back(x);
      alone.push_back(x);
    }
    std::vector<SfxVoice*> voices;
    std::vector<float*> outs;
    std::vector<sfx::EngineRaw> raws(4, sfx::EngineRaw{kN, false});
    for (size_t j = 0; j < 4; ++j) {
      voices.push_back(&together[j]);
      outs.push_back(rows[j].data());
    }
    sfx::apply_voice_effects_blocks(voices.data(), outs.data(), raws.data(), 4, kDt, kRate);
    for (size_t j = 0; j < 4; ++j) {
      sfx::apply_voice_effects_block(apart[j], alone[j].data(), kN, kDt, kRate);
      for (size_t i = 0; i < kN; ++i) ASSERT_EQ(rows[j][i], alone[j][i]) << "voice " << j << ", sample " << i;
      EXPECT_EQ(together[j].lp_i1, apart[j].lp_i1);
      EXPECT_EQ(together[j].hp_out, apart[j].hp_out);
    }
  }
}

// The copies of the engines built for AVX2 give the very samples of the baseline build, for every engine's
// voices, in groups and alone.
TEST_F(VoiceGroups, TheWideBuildRendersTheSameSamplesAsTheBaseline) {
  sfx::set_wide_instructions(true);
  if (!sfx::wide_instructions()) GTEST_SKIP() << "this processor has no AVX2";
  std::vector<Def> mixed;
  const std::pair<const char*, std::vector<Def>> engines[] = {
      {"fm", fm_voices()}, {"wavetable", wavetable_voices()}, {"drum", drum_voices()}, {"sfxr", sfxr_voices()}};
  for (const auto& [name, defs] : engines) {
    SCOPED_TRACE(name);
    sfx::set_wide_instructions(false);
    const std::vector<float> baseline = rendered_together(defs, mem);
    sfx::set_wide_instructions(true);
    const std::vector<float> wide = rendered_together(defs, mem);
    ASSERT_EQ(wide.size(), baseline.size());
    float peak = 0.0f;
    for (size_t i = 0; i < wide.size(); ++i) {
      ASSERT_EQ(wide[i], baseline[i]) << "sample " << i;
      peak = std::max(peak, std::fabs(wide[i]));
    }
    EXPECT_GT(peak, 0.01f);
  }
}
