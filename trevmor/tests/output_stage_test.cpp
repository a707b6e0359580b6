/*
 * Drives the engine's per-tick output stage with a hand-built one-channel XM song and checks the
 * channel state it leaves. The cases cover key-off fadeout, volume-envelope sustain, the pan law
 * and panning envelope, and auto-vibrato sweep. Each case runs process_tick or output_stage and
 * reads values from p.channels[0]. A last test calls output_stage on a bare song to check how the
 * MOD period turns into a step and how volume is mapped.
 */
#include <gtest/gtest.h>

#include "trevmor/effects.h"
#include "trevmor/engine.h"
#include "trevmor/output_stage.h"
#include "trevmor/periods.h"

namespace trevmor {
namespace {

// An XM song of one channel and one instrument with one looping sample, built directly.
Song xm_song() {
  Song song;
  song.format = FormatKind::Xm;
  song.frequency_mode = kFreqXmLinear;
  song.channel_count = 1;
  song.patterns.push_back(new_pattern(64, 1));
  song.orders = {0};
  song.song_length = 1;
  Sample s;
  // One loop over the whole 1000 bytes of constant level, so the note never ends by running out of
  // data.
  s.data8.assign(1000, 50);
  s.length = s.loop_length = 1000;
  s.loop_kind = 1;
  s.volume = 64;
  song.samples.push_back(s);
  instruments_from_samples(song);
  return song;
}

// With one channel, the cell index equals the row.
Cell& cell(Song& song, int row) { return song.patterns[0].cells[row]; }

// Ticks until the channel falls silent; -1 when it still sounds after `limit` ticks.
int ticks_until_silent(const Song& song, PlayerState& p, int limit) {
  // Counts from 1, so the result is the number of ticks played up to and including the one that
  // silenced the channel.
  for (int t = 1; t <= limit; ++t) {
    process_tick(song, p);
    if (!p.channels[0].active) return t;
  }
  return -1;
}

TEST(OutputStage, FadeoutAfterKeyOffEndsTheNote) {
  Song song = xm_song();
  Instrument& inst = song.instruments[0];
  inst.fadeout = 4096;
  inst.volume_envelope.enabled = true;
  inst.volume_envelope.points = {{0, 64}, {10, 64}};
  cell(song, 0) = {0, 49, 1, 0, 0, 0};
  cell(song, 1) = {0, 254, 0, 0, 0, 0};
  PlayerState p = new_player_state(song, 48000);
  for (int t = 0; t < 6; ++t) process_tick(song, p);
  EXPECT_EQ(ticks_until_silent(song, p, 40), 8);  // 32768 / 4096 as FT2 counts, from the key-off row tick

  inst.volume_envelope.enabled = false;  // without an envelope, key-off is immediate
  // A fresh player so the second run starts from row 0 again.
  p = new_player_state(song, 48000);
  for (int t = 0; t < 6; ++t) process_tick(song, p);
  EXPECT_EQ(ticks_until_silent(song, p, 40), 1);
}

TEST(OutputStage, EnvelopeHoldsAtSustainUntilKeyOff) {
  Envelope e;
  e.enabled = true;
  e.sustain_enabled = true;
  e.sustain_point = 1;
  e.points = {{0, 0}, {4, 40}, {8, 0}};
  EnvelopeState s;
  std::vector<float> held;
  // Sustain point 1 is (4, 40): the value climbs 10 per tick to 40 and then holds while the key is
  // down.
  for (int t = 0; t < 8; ++t) held.push_back(envelope_step(s, &e, true, 64.0f));
  EXPECT_EQ(held, (std::vector<float>{0, 10, 20, 30, 40, 40, 40, 40}));
  std::vector<float> released;
  // Released, it goes on from 40 toward the (8, 0) point, 10 per tick, and stays at 0.
  for (int t = 0; t < 6; ++t) released.push_back(envelope_step(s, &e, false, 64.0f));
  EXPECT_EQ(released, (std::vector<float>{40, 30, 20, 10, 0, 0}));
  e.enabled = false;
  // With the envelope off, the default passed in, 64, is returned unchanged.
  EXPECT_EQ(envelope_step(s, &e, false, 64.0f), 64.0f);
}

TEST(OutputStage, PanLawAndPanningEnvelopeSwing) {
  EXPECT_EQ(pan_law()[0].left, 1.0f);
  EXPECT_EQ(pan_law()[0].right, 0.0f);
  // Constant power: at the centre each side gets the square root of one half.
  EXPECT_FLOAT_EQ(pan_law()[128].left, 0.70710677f);
  EXPECT_FLOAT_EQ(pan_law()[128].right, 0.70710677f);
  EXPECT_NEAR(pan_law()[255].left, 0.0f, 1e-6f);
  EXPECT_EQ(pan_law()[255].right, 1.0f);

  struct Case { uint8_t pan; uint16_t envelope; float left; };
  // An envelope value of 0 moves a centred pan fully left and 64 moves it fully right; a pan of
  // 255 stays right.
  const Case cases[] = {{255, 64, pan_law()[255].left}, {128, 0, 1.0f}, {128, 64, pan_law()[255].left}};
  for (const Case& c : cases) {
    Song song = xm_song();
    song.instruments[0].panning_envelope.enabled = true;
    song.instruments[0].panning_envelope.points = {{0, c.envelope}};
    cell(song, 0) = {0, 49, 1, static_cast<uint8_t>(0xC0 + c.pan / 17), 0, 0};
    PlayerState p = new_player_state(song, 48000);
    // The row's pan command is coarse, so the exact pan is written again after the tick, before
    // output_stage reads it.
    p.channels[0].panning = c.pan;
    process_tick(song, p);
    p.channels[0].panning = c.pan;
    output_stage(song, p);
    EXPECT_EQ(p.channels[0].gain_left, c.left) << int(c.pan) << " " << c.envelope;
  }
}

TEST(OutputStage, AutoVibratoSweepsUpToItsDepth) {
  Song song = xm_song();
  Instrument& inst = song.instruments[0];
  inst.vibrato_depth = 16;
  inst.vibrato_sweep = 4;
  inst.vibrato_rate = 64;  // a quarter cycle per tick: the sine's peak on the first tick
  inst.vibrato_type = 0;
  cell(song, 0) = {0, 49, 1, 0, 0, 0};
  PlayerState p = new_player_state(song, 48000);
  const int32_t base = xm_period(kFreqXmLinear, 48, 0);
  std::vector<uint32_t> sweep;
  for (int t = 0; t < 6; ++t) {
    process_tick(song, p);
    sweep.push_back(p.channels[0].autovibrato_sweep);
  }
  EXPECT_EQ(sweep, (std::vector<uint32_t>{1, 2, 3, 4, 5, 5}));  // full depth from the fourth tick on
  // Amplitude a quarter of the depth on the row tick: -64 x 1024 / 16384 = -4 periods.
  Song first = song;
  // A fresh player on a copy plays only the row tick, where the sweep is at its first step.
  PlayerState q = new_player_state(first, 48000);
  process_tick(first, q);
  EXPECT_EQ(q.channels[0].amiga_period,
            amiga_equivalent_period(FormatKind::Xm, kFreqXmLinear, q.channels[0], base - 4));
}

TEST(OutputStage, ModStepVolumeAndSilentPeriod) {
  Song song;
  song.channel_count = 1;
  PlayerState p = new_player_state(song, 48000);
  ChannelState& ch = p.channels[0];
  ch.amiga_period = 428;
  ch.volume = 80;  // above 64 plays as 64
  output_stage(song, p);
  EXPECT_EQ(ch.output_period, 428u);
  // The step is clock_ratio / period as a 32.32 fixed-point value.
  EXPECT_EQ(ch.step, static_cast<int64_t>(p.clock_ratio / 428 * 4294967296.0));
  EXPECT_EQ(ch.output_volume, 1.0f);
  ch.volume = 40;
  ch.tremolo_offset = -16;
  output_stage(song, p);
  // Tremolo is added before scaling: 40 - 16 = 24, so 24 / 64 = 0.375.
  EXPECT_EQ(ch.output_volume, 24.0f / 64.0f);
  ch.amiga_period = 0;
  output_stage(song, p);
  // A zero period yields a step of 0 instead of a division.
  EXPECT_EQ(ch.step, 0);
}

}  // namespace
}  // namespace trevmor
