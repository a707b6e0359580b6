// Effect actions the reference player does not share, and the XM and S3M paths with songs built in memory.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "trevmor/effects.h"
#include "trevmor/engine.h"
#include "trevmor/periods.h"

namespace trevmor {
namespace {

using test::basic_module;
using test::cell;
using test::fx;
using test::load_ok;
using test::note;
using test::put;
using test::run_ticks;

// Runs the row tick and the later ticks of one row; returns the channel's output period after each.
std::vector<uint32_t> row_periods(const Song& song, PlayerState& p, int channel) {
  std::vector<uint32_t> periods;
  for (uint32_t t = 0; t < p.speed; ++t) {
    process_tick(song, p);
    periods.push_back(p.channels[channel].output_period);
  }
  return periods;
}

modwriter::Module long_sample_module(int patterns = 1) {
  modwriter::Module m = basic_module(patterns);
  m.samples[0] = test::square_sample(8192);
  m.samples[0].loop_length = 8192;
  modwriter::Sample tuned = test::square_sample(64);
  tuned.volume = 20;
  tuned.finetune = 15;
  m.samples.push_back(tuned);
  return m;
}

TEST(ModEffects, TonePortamentoStopsOnItsTargetAndContinuesWithItsMemory) {
  modwriter::Module m = long_sample_module();
  put(m, 0, 0, 0, note(428, 1));
  put(m, 0, 1, 0, note(320, 0, 0x3, 0x10));
  put(m, 0, 2, 0, fx(0x3, 0x00));
  put(m, 0, 3, 0, note(428, 0, 0x3, 0x00));
  const Song song = load_ok(m);
  PlayerState p = new_player_state(song, 48000);
  row_periods(song, p, 0);
  EXPECT_EQ(row_periods(song, p, 0), (std::vector<uint32_t>{428, 412, 396, 380, 364, 348}));
  EXPECT_EQ(row_periods(song, p, 0), (std::vector<uint32_t>{348, 332, 320, 320, 320, 320}));
  EXPECT_EQ(row_periods(song, p, 0), (std::vector<uint32_t>{320, 336, 352, 368, 384, 400}));
}

TEST(ModEffects, RepeatedSampleOffsetAccumulates) {
  modwriter::Module m = long_sample_module();
  put(m, 0, 0, 0, note(428, 1, 0x9, 0x02));
  put(m, 0, 1, 0, note(428, 0, 0x9, 0x02));
  put(m, 0, 2, 0, note(428, 0));
  const Song song = load_ok(m);
  PlayerState p = new_player_state(song, 48000);
  process_tick(song, p);
  EXPECT_EQ(p.channels[0].position >> 32, 512);
  run_ticks(song, p, 6);
  EXPECT_EQ(p.channels[0].position >> 32, 3 * 512);
  run_ticks(song, p, 6);
  EXPECT_EQ(p.channels[0].position >> 32, 4 * 512);  // a plain note starts at the remembered, doubled offset
}

TEST(ModEffects, ProTrackerQuirks) {
  modwriter::Module m = long_sample_module();
  // Tremolo ramp mirrored by the vibrato position (5 ticks of speed 8 leave it at 40, in its second half).
  put(m, 0, 0, 0, note(428, 1, 0x4, 0x80));
  put(m, 0, 1, 0, fx(0xE, 0x71));
  put(m, 0, 2, 0, fx(0x7, 0x18));
  // Arpeggio past the table's highest note stays on the highest note.
  put(m, 0, 0, 1, note(57, 1, 0x0, 0x0C));
  // A delayed note with an instrument: the new volume is heard before the note starts.
  put(m, 0, 0, 2, note(428, 1, 0xC, 0x30));
  put(m, 0, 1, 2, note(320, 2, 0xE, 0xD3));
  // Glissando: the heard pitch moves in semitones, the period smoothly.
  put(m, 0, 0, 3, note(428, 1));
  put(m, 0, 1, 3, fx(0xE, 0x31));
  put(m, 0, 2, 3, note(320, 0, 0x3, 0x05));
  const Song song = load_ok(m);
  PlayerState p = new_player_state(song, 48000);
  run_ticks(song, p, 6);
  const ChannelState& arp = p.channels[1];
  EXPECT_EQ(arp.output_period, kFinetunePeriods[0][0]);  // tick 5: the second offset, clamped to the table's end
  EXPECT_EQ(arp.arpeggio_override, 1u);
  run_ticks(song, p, 2);  // row 1, tick 1: the delayed note's volume is already there
  EXPECT_EQ(p.channels[2].volume, 20.0f);
  EXPECT_EQ(p.channels[2].output_period, 428u);
  run_ticks(song, p, 4);
  EXPECT_EQ(p.channels[2].output_period, finetune_period(320, 15, true));

  // Row 2: the ramp starts at 255 - 0 and falls, instead of rising from 0.
  const ChannelState& ch0 = p.channels[0];
  run_ticks(song, p, 2);
  EXPECT_EQ(ch0.tremolo_offset, 31.0f);  // 255 x 8 / 64, truncated
  process_tick(song, p);
  EXPECT_EQ(ch0.tremolo_offset, 30.0f);                     // 247 x 8 / 64
  EXPECT_EQ(waveform_value(1, 1, 48), 247);
  EXPECT_EQ(waveform_value(1, 1, 1), 8);
  EXPECT_EQ(waveform_value(33, 1, 33), -247);
  EXPECT_EQ(waveform_value(16, 0, 16), 255);
  EXPECT_EQ(waveform_value(40, 3, 40), -255);

  const ChannelState& gl = p.channels[3];
  EXPECT_NE(gl.amiga_period, gl.output_period);  // sliding between semitones
  EXPECT_GE(standard_period_index(gl.output_period), 0);
}

// An XM or S3M song of one 64-row pattern and one looping sample, in mix mode 5.
Song tracker_song(FormatKind format, uint32_t channels) {
  Sample s;
  s.data8.assign(1000, 50);
  s.length = 1000;
  s.loop_length = 1000;
  s.loop_kind = 1;
  s.volume = 64;
  s.interpolate = true;
  Song song = test::tracker_song(format, channels, s);
  song.mix_mode = 5;
  return song;
}

TEST(XmS3mEffects, VolumeSlidesAndTheirMemories) {
  Song xm = tracker_song(FormatKind::Xm, 1);
  cell(xm, 0, 0) = {0, 49, 1, 0, 0xA, 0x0F};
  cell(xm, 1, 0) = {0, 0, 0, 0, 0xA, 0x00};
  cell(xm, 2, 0) = {0, 0, 0, 0, 0x5, 0x00};
  PlayerState p = new_player_state(xm, 48000);
  run_ticks(xm, p, 6);
  EXPECT_EQ(p.channels[0].volume, 0.0f);  // 64 - 5 x 15
  p.channels[0].volume = 64;
  run_ticks(xm, p, 6);
  EXPECT_EQ(p.channels[0].volume, 0.0f);
  p.channels[0].volume = 64;
  run_ticks(xm, p, 2);
  EXPECT_EQ(p.channels[0].volume, 49.0f);

  struct Case { uint8_t param; float after_row; };
  const Case cases[] = {{0x0F, 64 - 5 * 15}, {0xF0, 40 + 5 * 15}, {0xFF, 40 + 15}, {0xF1, 39}};
  for (const Case& c : cases) {
    Song s3m = tracker_song(FormatKind::S3m, 1);
    cell(s3m, 0, 0) = {0, 49, 1, 0, 4, c.param};
    PlayerState q = new_player_state(s3m, 48000);
    if (c.param != 0x0F) {
      cell(s3m, 0, 0).volume = 0x10 + 40;
    }
    run_ticks(s3m, q, 6);
    EXPECT_EQ(q.channels[0].volume, std::clamp(c.after_row, 0.0f, 64.0f)) << std::hex << int(c.param);
  }
}

// S3M K00 repeats the last slide given to D, K, L and the rest, not the vibrato's parameter: H and U keep
// theirs apart, and K vibrates with it.
TEST(XmS3mEffects, S3mK00AfterAVibratoRepeatsTheLastSlide) {
  Song s3m = tracker_song(FormatKind::S3m, 1);
  cell(s3m, 0, 0) = {0, 49, 1, 0, 11, 0x02};  // K02
  cell(s3m, 1, 0) = {0, 0, 0, 0, 8, 0x44};    // H44
  cell(s3m, 2, 0) = {0, 0, 0, 0, 11, 0x00};   // K00
  PlayerState p = new_player_state(s3m, 48000);
  run_ticks(s3m, p, 12);
  EXPECT_EQ(p.channels[0].volume, 64.0f - 5 * 2);
  run_ticks(s3m, p, 6);
  EXPECT_EQ(p.channels[0].volume, 64.0f - 10 * 2);
  EXPECT_EQ(p.channels[0].vibrato_speed, 4u);
  EXPECT_EQ(p.channels[0].vibrato_depth, 16u);
}

// Every retrigger restarts a one-shot sample that has already finished: heard through the engine, the
// sample (a little over a tick long) sounds again on the retrigger's tick and fades before the next.
TEST(XmS3mEffects, EveryRetriggerRestartsAFinishedOneShot) {
  struct Case { FormatKind format; uint8_t effect, param; const char* name; };
  const Case cases[] = {{FormatKind::Xm, 0xE, 0x93, "XM E93"},
                        {FormatKind::Xm, 0x1B, 0x83, "XM R83"},
                        {FormatKind::S3m, 17, 0x03, "S3M Q03"}};
  for (const Case& c : cases) {
    Sample one_shot;
    one_shot.data8.assign(200, 50);
    one_shot.length = 200;
    one_shot.volume = 64;
    Song song = test::tracker_song(c.format, 1, one_shot);
    cell(song, 0, 0) = {0, 49, 1, 0, c.effect, c.param};
    PlayerState p = new_player_state(song, 48000);
    std::vector<float> out(2 * 960);
    std::vector<bool> heard;  // the second half of every tick
    for (int tick = 0; tick < 6; ++tick) {
      ASSERT_EQ(render_frames(song, p, out.data(), 960), 960u);
      heard.push_back(std::any_of(out.begin() + 960, out.end(), [](float v) { return v != 0.0f; }));
    }
    EXPECT_EQ(heard, (std::vector<bool>{true, false, false, true, false, false})) << c.name;
  }
}

TEST(XmS3mEffects, VibratoMemoriesTremorAndGlobalVolume) {
  Song s3m = tracker_song(FormatKind::S3m, 2);
  cell(s3m, 0, 0) = {0, 49, 1, 0, 8, 0x48};  // H48
  cell(s3m, 1, 0) = {0, 0, 0, 0, 11, 0x33};  // K vibrates with H's speed and depth
  cell(s3m, 0, 1) = {0, 49, 1, 0, 9, 0x23};  // I23: 3 ticks on, 4 off
  cell(s3m, 1, 1) = {0, 0, 0, 0, 9, 0x00};
  PlayerState p = new_player_state(s3m, 48000);
  std::vector<bool> muted;
  for (int t = 0; t < 12; ++t) {
    process_tick(s3m, p);
    muted.push_back(p.channels[1].tremor_muted);
  }
  EXPECT_EQ(p.channels[0].vibrato_speed, 4u);
  EXPECT_EQ(p.channels[0].vibrato_depth, 32u);
  // Sounds for 3 later ticks, mutes for 4 (the row tick between keeps the state), and so on across rows.
  EXPECT_EQ(muted, (std::vector<bool>{false, false, false, false, true, true, true, true, true, false, false, false}));

  Song xm = tracker_song(FormatKind::Xm, 1);
  cell(xm, 0, 0) = {0, 49, 1, 0, 17, 0x0F};  // H0F
  PlayerState q = new_player_state(xm, 48000);
  q.global_volume = 64;
  run_ticks(xm, q, 6);
  EXPECT_EQ(q.global_volume, 0u);
}

TEST(XmS3mEffects, NoteCutsAndFinetune) {
  Song s3m = tracker_song(FormatKind::S3m, 1);
  cell(s3m, 0, 0) = {0, 49, 1, 0, 19, 0xC0};  // SC0 does nothing
  PlayerState p = new_player_state(s3m, 48000);
  run_ticks(s3m, p, 6);
  EXPECT_EQ(p.channels[0].volume, 64.0f);

  Song xm = tracker_song(FormatKind::Xm, 1);
  cell(xm, 0, 0) = {0, 49, 1, 0, 0xE, 0xC0};  // EC0 silences at once
  cell(xm, 1, 0) = {0, 49, 1, 0, 0xE, 0x5F};  // E5F: finetune 112
  PlayerState q = new_player_state(xm, 48000);
  process_tick(xm, q);
  EXPECT_EQ(q.channels[0].volume, 0.0f);
  run_ticks(xm, q, 6);
  EXPECT_EQ(q.channels[0].finetune, 112);
  EXPECT_EQ(q.channels[0].period, xm_period(kFreqXmLinear, 48, 112));

  modwriter::Module m = basic_module(1);
  put(m, 0, 0, 0, note(428, 1, 0xE, 0xC0));  // MOD EC0 silences on the row tick
  const Song mod = load_ok(m);
  PlayerState r = new_player_state(mod, 48000);
  process_tick(mod, r);
  EXPECT_EQ(r.channels[0].output_volume, 0.0f);
}

TEST(XmS3mEffects, VolumeColumnSharesTheEffectMemories) {
  Song xm = tracker_song(FormatKind::Xm, 1);
  cell(xm, 0, 0) = {0, 49, 1, 0xA3, 0, 0};     // vibrato speed 3
  cell(xm, 1, 0) = {0, 0, 0, 0xB5, 0, 0};      // vibrato depth 5
  cell(xm, 2, 0) = {0, 0, 0, 0, 0x4, 0x00};    // 400 reuses both
  cell(xm, 3, 0) = {0, 61, 0, 0xF4, 0, 0};     // column tone portamento sets the 3xx memory
  cell(xm, 4, 0) = {0, 0, 0, 0, 0x3, 0x00};
  PlayerState p = new_player_state(xm, 48000);
  run_ticks(xm, p, 12);
  EXPECT_EQ(p.channels[0].vibrato_depth, 20u);
  EXPECT_NE(p.channels[0].period, p.channels[0].base_period);
  run_ticks(xm, p, 6);
  EXPECT_EQ(p.channels[0].vibrato_speed, 3u);
  EXPECT_EQ(p.channels[0].vibrato_depth, 20u);
  run_ticks(xm, p, 6);
  EXPECT_EQ(p.channels[0].memory_tone_porta, 0x40);
  const int32_t target = p.channels[0].target_period;
  EXPECT_EQ(target, xm_period(kFreqXmLinear, 60, 0));
  run_ticks(xm, p, 6);
  EXPECT_EQ(p.channels[0].period, target);  // 10 steps of 256 cover the 768 to the target
}

}  // namespace
}  // namespace trevmor
