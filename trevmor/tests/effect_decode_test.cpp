/*
 * Checks that the MOD, XM and S3M effect decoders and the volume-column decoder turn raw effect
 * bytes into the expected decoded effects. It then drives the engine tick by tick over small
 * in-memory XM and S3M songs to check effect memory, speed changes, pattern delays, breaks, loops
 * and delayed notes. The row tests fill cells first, then call process_tick and read PlayerState
 * and ChannelState between ticks.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "trevmor/effects.h"
#include "trevmor/engine.h"
#include "trevmor/periods.h"

namespace trevmor {
namespace {

using test::cell;

// Gives a negative slide amount as the byte the decoders return, in two's complement: neg(-15) is
// 0xF1.
constexpr uint8_t neg(int v) { return static_cast<uint8_t>(static_cast<int8_t>(v)); }

TEST(EffectDecode, ModXmAndS3mTables) {
  struct Case { char format; uint8_t effect, param; DecodedEffect expected; };
  // An empty expected value means the pair decodes to no effect, as with XM 33 0x35 or S3M 20
  // 0x1F.
  const Case cases[] = {
      {'M', 0x0, 0x00, {}},
      {'M', 0x0, 0x37, {kArpeggio, 3, 7}},
      {'M', 0xA, 0x0F, {kVolumeSlide, neg(-15), 0}},
      {'M', 0xA, 0x4F, {kVolumeSlide, 4, 4}},
      {'M', 0xD, 0x32, {kPatternBreak, 32, 0}},
      {'M', 0xE, 0x37, {kGlissando, 1, 0}},
      {'M', 0xE, 0x63, {kPatternLoop, 3, 0}},
      {'M', 0xE, 0xE2, {kPatternDelay, 2, 0}},
      {'M', 0xF, 0x7D, {kSpeedTempo, 0x7D, 0}},
      {'X', 16, 0x40, {kSetGlobalVolume, 0x40, 0}},
      {'X', 17, 0x0F, {kGlobalVolumeSlide, neg(-15), 0}},
      {'X', 33, 0x15, {kExtraFinePortaUp, 5, 0}},
      {'X', 33, 0x25, {kExtraFinePortaDown, 5, 0}},
      {'X', 33, 0x35, {}},
      {'X', 18, 0x35, {}},
      {'S', 4, 0x0F, {kVolumeSlide, neg(-15), 0}},
      {'S', 4, 0xF0, {kVolumeSlide, 15, 0}},
      {'S', 4, 0xFF, {kFineVolumeUp, 15, 0}},
      {'S', 4, 0xF1, {kFineVolumeDown, 1, 0}},
      {'S', 4, 0x30, {kVolumeSlide, 3, 0}},
      {'S', 11, 0xF1, {kVibratoVolumeSlide, 0, 0}},
      {'S', 12, 0x0F, {kTonePortaVolumeSlide, neg(-15), 0}},
      {'S', 5, 0xF3, {kFinePortaDown, 3, 0}},
      {'S', 6, 0xE3, {kExtraFinePortaUp, 3, 0}},
      {'S', 3, 0x15, {kPatternBreak, 15, 0}},
      {'S', 10, 0x00, {}},
      {'S', 19, 0xB3, {kPatternLoop, 3, 0}},
      {'S', 19, 0x25, {}},
      {'S', 20, 0x1F, {}},
      {'S', 20, 0x20, {kSetTempo, 0x20, 0}},
      {'S', 24, 0x40, {kSetPanning, 127, 0}},
      {'S', 24, 0xA0, {kSetPanning, 255, 0}},
      {'S', 25, 0x10, {}},
      {'S', 0, 0x10, {}},
  };
  for (const Case& c : cases) {
    const DecodedEffect got = c.format == 'M'   ? decode_mod_effect(c.effect, c.param)
                              : c.format == 'X' ? decode_xm_effect(c.effect, c.param)
                                                : decode_s3m_effect(c.effect, c.param);
    // On a mismatch, prints the decoded code and both parameters in decimal after the hex
    // parameter.
    EXPECT_EQ(got, c.expected) << c.format << " effect " << int(c.effect) << " param " << std::hex << int(c.param)
                               << " gave code " << std::dec << int(got.code) << " " << int(got.p1) << " " << int(got.p2);
  }
}

TEST(EffectDecode, VolumeColumn) {
  struct Case { uint8_t byte, command, param; };
  // Bytes 0x10 to 0x50 give command 1 with the byte minus 0x10 (0x50 gives 64), and 0x55, past
  // that range, gives none. 0xC3 yields 51, which is 3 x 17, and 0xF2 yields 32, which is 2 x 16.
  const Case cases[] = {{0x00, 0, 0}, {0x10, 1, 0}, {0x50, 1, 64}, {0x55, 0, 0}, {0x65, 2, 5},  {0x7F, 3, 15},
                        {0x82, 4, 2}, {0x93, 5, 3}, {0xA4, 6, 4},  {0xB1, 7, 1}, {0xC3, 8, 51}, {0xD2, 9, 2},
                        {0xE2, 10, 2}, {0xF2, 11, 32}};
  for (const Case& c : cases) {
    // A fresh channel for each case, so no command carries over from the one before.
    ChannelState ch;
    decode_volume_column(ch, c.byte);
    EXPECT_EQ(ch.volume_command, c.command) << std::hex << int(c.byte);
    EXPECT_EQ(ch.volume_command_param, c.param) << std::hex << int(c.byte);
  }
}

// An XM or S3M song of one 64-row pattern and one short sample.
Song tracker_song(FormatKind format, uint32_t channels) {
  // A 100-frame sample at volume 50 with no loop set.
  Sample s;
  s.data8.assign(100, 1);
  s.length = 100;
  s.volume = 50;
  return test::tracker_song(format, channels, s);
}

TEST(XmS3mRows, XmTransportMemoryAndTrigger) {
  Song song = tracker_song(FormatKind::Xm, 2);
  cell(song, 0, 0) = {0, 49, 1, 0x30, 0xA, 0x0F};  // note C-4, volume column 32, A0F
  cell(song, 0, 1) = {0, 0, 0, 0, 0xF, 0x00};       // F00 is ignored in XM
  cell(song, 1, 0) = {0, 0, 0, 0, 0xA, 0x00};       // A00 repeats the down-slide
  cell(song, 1, 1) = {0, 0, 0, 0, 0xF, 0x02};
  cell(song, 2, 0) = {0, 0, 0, 0, 0xE, 0xE1};
  cell(song, 3, 1) = {0, 0, 0, 0, 0xD, 0x10};       // D10 is decimal: on the last order it wraps to row 10
  PlayerState p = new_player_state(song, 48000);
  process_tick(song, p);
  const ChannelState& ch = p.channels[0];
  EXPECT_EQ(p.speed, 6u);
  EXPECT_TRUE(ch.active);
  EXPECT_EQ(ch.period, 4608);
  EXPECT_EQ(ch.volume, 32.0f);  // the volume column overrides the sample volume
  EXPECT_EQ(ch.volume_command, 1);
  EXPECT_EQ(ch.effect_param, neg(-15));
  // Seven ticks in all: row 0's six, then row 1's row tick. There F02 sets speed 2 and A00 reuses
  // the remembered -15.
  for (int t = 0; t < 6; ++t) process_tick(song, p);
  EXPECT_EQ(ch.effect, kVolumeSlide);
  EXPECT_EQ(ch.effect_param, neg(-15));
  EXPECT_EQ(p.speed, 2u);
  int row2_ticks = 0;
  // Counts the ticks played while row 2 is the last row processed. Its EE1 at speed 2 repeats it
  // once, giving 4.
  while (p.last_row_row != 3) {
    process_tick(song, p);
    if (p.last_row_row == 2) ++row2_ticks;
  }
  EXPECT_EQ(row2_ticks, 4);  // speed 2, one repeat
  EXPECT_EQ(p.order, 0u);
  EXPECT_EQ(p.row, 10u);
  EXPECT_FALSE(p.song_ended);  // raised once the wrapping row has played its two ticks
  process_tick(song, p);
  EXPECT_TRUE(p.song_ended);
}

TEST(XmS3mRows, S3mSharedMemoryAndLoops) {
  Song song = tracker_song(FormatKind::S3m, 1);
  cell(song, 0, 0) = {0, 49, 1, 0, 4, 0x0F};  // D0F
  cell(song, 1, 0) = {0, 0, 0, 0, 19, 0x00};  // S00 repeats 0F as an S command: S0F
  cell(song, 2, 0) = {0, 0, 0, 0, 19, 0xB2};  // SB2 from row 0
  cell(song, 3, 0) = {0, 0, 0, 0, 1, 0x01};   // A01
  PlayerState p = new_player_state(song, 48000);
  process_tick(song, p);
  // Read on the row tick itself, before any later tick can change the period.
  EXPECT_EQ(p.channels[0].period, static_cast<int32_t>(s3m_period(48, 8363)));
  for (int t = 0; t < 6; ++t) process_tick(song, p);
  EXPECT_EQ(p.channels[0].effect, kSetFilter);
  EXPECT_EQ(p.channels[0].effect_param, 15);
  std::vector<int> rows;
  // The bound of 42 ticks ends the loop even if fewer than 7 rows arrive. A row is recorded each
  // time rows_played rises.
  for (int t = 0; t < 6 * 7 && rows.size() < 7; ++t) {
    const uint64_t before = p.rows_played;
    process_tick(song, p);
    if (p.rows_played != before) rows.push_back(p.last_row_row);
  }
  // Row 2's SB2 jumps back to row 0 twice, so row 3 is never reached in these seven rows.
  EXPECT_EQ(rows, (std::vector<int>{2, 0, 1, 2, 0, 1, 2}));
  EXPECT_FALSE(p.song_ended);
}

// ED2 starts channel 0's note on tick 2, and channel 1's EE1 plays row 0 again. At speed 6 the
// repeat begins at tick 6, so the note starts again at tick 8.
TEST(XmS3mRows, DelayedNoteTriggersInEveryRepeatOfADelayedRow) {
  Song song = tracker_song(FormatKind::Xm, 2);
  cell(song, 0, 0) = {0, 49, 1, 0, 0xE, 0xD2};
  cell(song, 0, 1) = {0, 0, 0, 0, 0xE, 0xE1};
  PlayerState p = new_player_state(song, 48000);
  std::vector<int> started;
  for (int t = 0; t < 12; ++t) {
    process_tick(song, p);
    if (p.channels[0].active) {
      started.push_back(t);
      // Clearing the flag lets the next trigger show as a new start instead of a note still
      // playing.
      p.channels[0].active = false;
    }
  }
  EXPECT_EQ(started, (std::vector<int>{2, 8}));
}

}  // namespace
}  // namespace trevmor
