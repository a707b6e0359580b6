// The OPL2 adaptor on the real chip core, and the tracker's OPL pass over S3M songs with AdLib instruments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
#include <adplug/nukedopl.h>
}

#include "../src/opl/chip.h"
#include "../src/opl/opl_pass.h"
#include "s3m_xm_writer.h"
#include "trevmor/engine.h"
#include "trevmor/reader.h"

namespace trevmor {
namespace {

// Output rate for the chip and player; measured_frequency reads exactly this many frames, which
// makes one second.
constexpr uint32_t kRate = 48000;

// A plain sine on the carrier: modulator silent, additive, fast attack, full sustain, fast release.
constexpr std::array<uint8_t, 12> kSine = {0x21, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x0F, 0x0F, 0, 0, 0x01, 0};

TEST(OplCore, LibraryLoadsWithEveryFunction) { EXPECT_TRUE(opl_core_available()); }

TEST(OplFrequency, LowestBlockThatFits) {
  // 688 x 49716 / 2^17 comes to about 261 Hz.
  EXPECT_EQ(opl_frequency_for_period(1712), (OplFrequency{688, 3}));  // C-4 at 8363 Hz: about 261 Hz
  // Periods 1 and 0 both give the highest F-number in the highest block.
  EXPECT_EQ(opl_frequency_for_period(1), (OplFrequency{1023, 7}));
  EXPECT_EQ(opl_frequency_for_period(0), (OplFrequency{1023, 7}));
  EXPECT_EQ(opl_frequency_for_period(1000000), (OplFrequency{9, 0}));
  // The lowest block with an F-number of 1, not 0, even for the largest period.
  EXPECT_EQ(opl_frequency_for_period(INT32_MAX), (OplFrequency{1, 0}));
}

TEST(OplPatch, ChannelVolumeScalesTheOperatorsThatAreHeard) {
  std::array<uint8_t, 12> r = {0xF1, 0x2A, 0x8A, 0x40, 0x73, 0x58, 0x26, 0x9C, 0x02, 0x07, 0x0C, 0};
  OplPatch p = opl_patch_from_registers(r, 32, 2);
  EXPECT_EQ(p.carrier.total_level, 32);   // 63 - (63 x 32 >> 6)
  EXPECT_EQ(p.modulator.total_level, 10);  // FM: the modulator keeps its level
  EXPECT_EQ(p.connection, 0);
  EXPECT_EQ(p.feedback, 6);
  const OplOperator m = p.modulator;
  // Every operator field read from the registers, compared as one value.
  EXPECT_EQ((OplOperator{1, 1, 1, 1, 1, 2, 10, 2, 7, 3, 2, 6}), m);
  const OplOperator c = p.carrier;
  EXPECT_EQ((OplOperator{0, 1, 0, 0, 10, 3, 32, 1, 5, 8, 9, 12}), c);
  r[10] = 0x0D;  // additive
  p = opl_patch_from_registers(r, 32, 2);
  // An additive connection makes the modulator heard too, so it is scaled as well: 63 - ((53 x 32)
  // >> 6) = 37.
  EXPECT_EQ(p.modulator.total_level, 63 - (((63 - 10) * 32) >> 6));
  r[10] = 0x0C;
  // Instrument types 5 and 7 scale the modulator even with the FM connection (0x0C).
  for (uint8_t type : {5, 7}) EXPECT_EQ(opl_patch_from_registers(r, 32, type).modulator.total_level, 63 - (((63 - 10) * 32) >> 6));
  // Full channel volume leaves the carrier at level 0; volume 0 drives it to 63.
  EXPECT_EQ(opl_patch_from_registers(r, 64, 2).carrier.total_level, 0);
  EXPECT_EQ(opl_patch_from_registers(r, 0, 2).carrier.total_level, 63);
}

// Zero crossings of the left channel over one second of output.
double measured_frequency(OplChip& chip) {
  // One upward zero crossing per cycle, counted over exactly one second, gives the frequency in
  // Hz.
  int crossings = 0;
  int32_t previous = 0;
  for (uint32_t i = 0; i < kRate; ++i) {
    const int32_t left = opl_next_frame(chip).first;
    if (previous < 0 && left >= 0) ++crossings;
    // Zero samples do not replace previous, so a wave that rests on zero between halves is not
    // counted twice.
    if (left != 0) previous = left;
  }
  return crossings;
}

TEST(OplChip, PlaysKeyedNotesAtTheirPitchAndFallsSilent) {
  OplChip chip = opl_new(kRate);
  EXPECT_FALSE(opl_is_sounding(chip));
  opl_set_channel_patch(chip, 3, opl_patch_from_registers(kSine, 64, 2));
  const OplFrequency f = opl_frequency_for_period(1712);
  opl_set_channel_frequency(chip, 3, f.fnum, f.block);
  // A patch and a frequency alone make no sound until the key is on.
  EXPECT_FALSE(opl_is_sounding(chip));
  opl_key_on(chip, 3);
  EXPECT_TRUE(opl_is_sounding(chip));
  int32_t peak = 0;
  for (int i = 0; i < 4800; ++i) {
    const auto [l, r] = opl_next_frame(chip);
    EXPECT_EQ(l, r);  // OPL2 voices are centred
    peak = std::max(peak, std::abs(l));
  }
  EXPECT_GT(peak, 1000);
  // Output stays within the 16-bit sample range.
  EXPECT_LE(peak, 32767);
  // 688 x 49716 / 2^(20 - 3) = 261 Hz
  EXPECT_NEAR(measured_frequency(chip), 261.0, 2.0);

  opl_key_off(chip, 3);
  int frames = 0;
  // Limited to one second, so a release that never ends fails the check instead of hanging the
  // test.
  while (opl_is_sounding(chip) && frames < static_cast<int>(kRate)) {
    opl_next_frame(chip);
    ++frames;
  }
  EXPECT_FALSE(opl_is_sounding(chip));
  EXPECT_GT(frames, 0);
}

TEST(OplChip, KeyOnRestartsASoundingNote) {
  OplChip chip = opl_new(kRate);
  opl_set_channel_patch(chip, 0, opl_patch_from_registers(kSine, 64, 2));
  opl_set_channel_frequency(chip, 0, 688, 3);
  opl_key_on(chip, 0);
  for (int i = 0; i < 1000; ++i) opl_next_frame(chip);
  // Slot 3 is the carrier operator of channel 0; after 1000 frames its phase has moved.
  EXPECT_NE(chip.core->slot[3].pg_phase, 0u);
  // Keying on again without a key-off resets the carrier's phase.
  opl_key_on(chip, 0);
  EXPECT_EQ(chip.core->slot[3].pg_phase, 0u);
  EXPECT_EQ(chip.core->slot[3].eg_rout, 0);  // the fastest attack is at full level at once
}

// An S3M song of one pattern on the given channel settings, with one AdLib instrument.
Song adlib_song(std::vector<uint8_t> settings, uint8_t type, std::vector<test::S3mEvent> events) {
  test::S3mModule m;
  // Channels not listed get 255.
  m.settings.fill(255);
  for (size_t c = 0; c < settings.size(); ++c) m.settings[c] = settings[c];
  test::S3mInstrument in{.type = type, .name = "adlib"};
  in.opl = kSine;
  m.instruments.push_back(in);
  m.patterns.push_back(test::pack_s3m(events));
  Result<Song> r = load_module(test::write_s3m(m));
  // A failed load is reported here and gives an empty Song, so the test goes on without crashing.
  EXPECT_TRUE(r.ok());
  return r ? std::move(r.value()) : Song{};
}

// Plays `rows` rows of the song; every tick ends with the OPL pass on the player's own chip.
void play_rows(const Song& song, PlayerState& p, int rows) {
  // Assumes the speed stays at the song's initial speed for the rows played.
  for (int t = 0; t < rows * static_cast<int>(song.initial_speed); ++t) process_tick(song, p);
}

TEST(OplPass, MelodicNoteKeysOnAndNoteCutKeysOff) {
  // A note on row 0 and note value 254 on row 2; the checks below use chip channel 2 for this
  // channel setting.
  const Song song = adlib_song({0x10 + 2}, 2,
                               {{.row = 0, .channel = 0, .note = 0x40, .instrument = 1, .volume = 64},
                                {.row = 2, .channel = 0, .note = 254}});
  ASSERT_EQ(song.channel_types.at(0).kind, 0);
  PlayerState p = new_player_state(song, kRate);
  ASSERT_TRUE(p.opl);
  OplChip& chip = *p.opl->chip;
  play_rows(song, p, 1);
  // After one row the channel is keyed and its key request has been used up.
  EXPECT_EQ(p.opl->opl_keyed[0], 1);
  EXPECT_FALSE(p.channels[0].opl_key_request);
  EXPECT_TRUE(opl_is_sounding(chip));
  EXPECT_TRUE(chip.keyed[2]);
  // Block 3 goes above the top two F-number bits: (3 << 2) | (688 >> 8) = 14.
  EXPECT_EQ(chip.block_fnum_high[2], (3 << 2) | (688 >> 8));
  EXPECT_NEAR(measured_frequency(chip), 261.0, 2.0);
  // Two more rows reach the row-2 event, which keys the channel off.
  play_rows(song, p, 2);
  EXPECT_EQ(p.opl->opl_keyed[0], 0);
  EXPECT_FALSE(chip.keyed[2]);
}

TEST(OplPass, RenderedFramesCarryTheChipsOutput) {
  const Song song = adlib_song({0x10 + 2}, 2, {{.row = 0, .channel = 0, .note = 0x40, .instrument = 1, .volume = 64}});
  PlayerState p = new_player_state(song, kRate);
  std::vector<float> out(2 * 4096);
  float peak = 0.0f;
  for (uint32_t done = 0; done < 4096;) {
    // render_frames may return fewer frames than asked for, so the loop keeps calling it until
    // 4096 frames are filled.
    const uint32_t n = render_frames(song, p, out.data() + 2 * done, 4096 - done);
    done += n;
  }
  for (float v : out) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.001f);
  // The chip's output is scaled below full scale.
  EXPECT_LT(peak, 1.0f);
}

TEST(OplPass, RepeatedSnareNotesStrikeTheDrumAgain) {
  const Song song = adlib_song({26}, 4,
                               {{.row = 0, .channel = 0, .note = 0x40, .instrument = 1},
                                {.row = 1, .channel = 0, .note = 0x40, .instrument = 1}});
  // Setting 26 with type 4 gives a channel of kind 2, unlike the melodic kind 0 above.
  ASSERT_EQ(song.channel_types.at(0).kind, 2);
  PlayerState p = new_player_state(song, kRate);
  ASSERT_TRUE(p.opl);
  OplChip& chip = *p.opl->chip;
  play_rows(song, p, 1);
  EXPECT_EQ(p.opl->opl_rhythm, 0x08);
  // The chip's rhythm register holds the player's bit plus 0x20.
  EXPECT_EQ(chip.core->rhy, 0x20 | 0x08);
  const opl3_slot& snare = chip.core->slot[16];  // carrier of channel 7
  // Plays frames so that the snare's phase and envelope move away from zero.
  for (int i = 0; i < 2000; ++i) opl_next_frame(chip);
  EXPECT_NE(snare.eg_gen, 0);
  EXPECT_NE(snare.pg_phase, 0u);
  // One tick past the first row is the first tick of row 1, where the same note comes again.
  process_tick(song, p);
  // The rhythm bit was already set, yet the repeated note still restarts the drum.
  EXPECT_EQ(p.opl->opl_rhythm, 0x08);
  EXPECT_EQ(snare.pg_phase, 0u);  // struck again: phase and envelope restart
}

TEST(OplPass, SampleChannelsAndMismatchedTypesStaySilent) {
  struct Case { uint8_t setting, type; };
  // A sample-channel setting, a melodic setting with a non-melodic type, and a rhythm setting with
  // a melodic type.
  const Case cases[] = {{0, 2}, {0x10, 3}, {25, 2}};
  for (const Case& c : cases) {
    const Song song = adlib_song({c.setting, 0x10 + 1}, c.type, {{.row = 0, .channel = 0, .note = 0x40, .instrument = 1}});
    PlayerState p = new_player_state(song, kRate);
    // When the loader creates no chip, silence holds without playing.
    if (!p.opl) continue;  // no chip at all: silent
    play_rows(song, p, 2);
    EXPECT_FALSE(opl_is_sounding(*p.opl->chip)) << int(c.setting) << " " << int(c.type);
  }
}

}  // namespace
}  // namespace trevmor
