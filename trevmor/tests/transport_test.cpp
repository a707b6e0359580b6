/*
 * Tests for starting and moving the player. They cover the start values of new_player_state and
 * how process_tick moves through rows and orders under speed, delay, jump, break and repeat
 * effects. They also cover how jump_to_position and restart_playback move a running player, the
 * row visitor that notices a position played again, and render_frames, which runs a tick before
 * its frames. Songs are built with basic_module, put, note and fx and loaded with load_ok. Most
 * tests then step the player with process_tick or run_ticks and read PlayerState fields between
 * ticks.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "trevmor/engine.h"
#include "trevmor/row_visitor.h"

namespace trevmor {
namespace {

using test::basic_module;
using test::fx;
using test::load_ok;
using test::note;
using test::put;
using test::run_ticks;

// Checks defaults on a six-channel module. samples_in_tick starts equal to samples_per_tick, so
// the first render call begins with a tick. At 48000 Hz the 960 frames per tick make 50 ticks per
// second.
TEST(NewPlayerState, StartValuesFollowTheSong) {
  Song song = load_ok(basic_module(1, 6));
  PlayerState p = new_player_state(song, 48000);
  EXPECT_EQ(p.samples_per_tick, 960u);
  EXPECT_EQ(p.samples_in_tick, 960u);
  EXPECT_EQ(p.speed, 6u);
  EXPECT_EQ(p.tick, 6u);  // the first tick reads row 0 at once
  ASSERT_EQ(p.channels.size(), 6u);
  // The expected pans repeat left, right, right, left across the channels.
  const uint8_t pans[] = {0, 255, 255, 0, 0, 255};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p.channels[i].panning, pans[i]) << i;
  EXPECT_EQ(p.channels[0].c2spd, 8363u);
  EXPECT_TRUE(p.channels[0].vibrato_retrigger);
  EXPECT_EQ(p.visitor.visited[0] & 1, 1u);
  EXPECT_FALSE(p.opl.has_value());

  // Zero tempo and speed, and a global volume above 64, are checked to see what the player falls
  // back to. The frames per tick stay 960, the speed becomes 1, and the global volume is held at
  // 64.
  song.initial_tempo = 0;
  song.initial_speed = 0;
  song.global_volume = 80;
  p = new_player_state(song, 48000);
  EXPECT_EQ(p.samples_per_tick, 960u);
  EXPECT_EQ(p.speed, 1u);
  EXPECT_EQ(p.global_volume, 64u);
}

// An S3M song whose default_pans cover only two of three channels, so the third starts at the
// centre value 128. All channels of type {6, 0} give no OPL chip. Once one channel has type {0,
// 0}, the chip exists and keeps one keyed flag per channel, three in all.
TEST(NewPlayerState, S3mPansAndOplChip) {
  Song song;
  song.format = FormatKind::S3m;
  song.channel_count = 3;
  song.default_pans = {10, 20};
  song.samples.resize(1);
  song.samples[0].kind = 1;
  song.channel_types = {{6, 0}, {6, 0}, {6, 0}};
  PlayerState p = new_player_state(song, 44100);
  EXPECT_EQ(p.channels[0].panning, 10);
  EXPECT_EQ(p.channels[1].panning, 20);
  EXPECT_EQ(p.channels[2].panning, 128);
  EXPECT_FALSE(p.opl.has_value());
  song.channel_types[2] = {0, 0};
  p = new_player_state(song, 44100);
  ASSERT_TRUE(p.opl.has_value());
  EXPECT_EQ(p.opl->opl_keyed.size(), 3u);
}

// Every cell is scanned once, when the song is loaded on the main thread; starting it only reads the result.
TEST(NewPlayerState, TheVisitorTableSizeIsFoundAtLoad) {
  modwriter::Module m = basic_module(3);
  put(m, 1, 5, 2, fx(0xE, 0x63));  // a pattern loop: more loop states to remember
  Song song = load_ok(m);
  ASSERT_NE(song.visitor_capacity, 0u);
  // The capacity stored at load must equal a fresh scan, so the two paths agree.
  EXPECT_EQ(song.visitor_capacity, row_visitor_capacity(song));
  EXPECT_EQ(new_player_state(song, 48000).visitor.states.size(), song.visitor_capacity);
  song.visitor_capacity = 4096;  // taken as found, not scanned again
  EXPECT_EQ(new_player_state(song, 48000).visitor.states.size(), 4096u);
  song.visitor_capacity = 0;  // a song built by hand is scanned when it starts
  EXPECT_EQ(new_player_state(song, 48000).visitor.states.size(), row_visitor_capacity(song));
}

// Row 0 sets speed 3 and row 1 asks for speed 0, which is ignored. Over 10 ticks, rows start at
// ticks 0, 3, 6 and 9, so four rows are played and the speed is still 3.
TEST(Transport, ModSpeedZeroLeavesTheSpeed) {
  modwriter::Module m = basic_module(1);
  put(m, 0, 0, 0, fx(0xF, 0x03));
  put(m, 0, 1, 0, fx(0xF, 0x00));
  const Song song = load_ok(m);
  PlayerState p = new_player_state(song, 48000);
  run_ticks(song, p, 10);
  EXPECT_EQ(p.rows_played, 4u);
  EXPECT_EQ(p.speed, 3u);
}

// Channel 0 cuts its note on tick 3, and channel 1 asks for a pattern delay of 2, so row 0 plays
// three times at speed 6 (18 ticks). The cut lands on tick 3 of each pass: 3, 9, 15. rows_played
// stays 1 until the nineteenth tick reads row 1.
TEST(Transport, PatternDelayRepeatsTheRowAndAModCutInEveryRepeat) {
  modwriter::Module m = basic_module(1);
  put(m, 0, 0, 0, note(428, 1, 0xE, 0xC3));
  put(m, 0, 0, 1, fx(0xE, 0xE2));
  put(m, 0, 0, 2, fx(0xE, 0xE5));  // the first delay on a row wins
  const Song song = load_ok(m);
  PlayerState p = new_player_state(song, 48000);
  ChannelState& ch = p.channels[0];
  std::vector<int> silenced_at;
  for (int t = 0; t < 18; ++t) {
    process_tick(song, p);
    if (ch.volume == 0.0f) {
      silenced_at.push_back(t);
      ch.volume = 64.0f;  // let the next repeat show its own cut
    }
  }
  EXPECT_EQ(silenced_at, (std::vector<int>{3, 9, 15}));
  EXPECT_EQ(p.rows_played, 1u);
  process_tick(song, p);
  EXPECT_EQ(p.rows_played, 2u);
  EXPECT_EQ(p.last_row_row, 1);
}

// The jump to order 5 is past a 3-order song, so play wraps to restart order 1, and the break puts
// it at row 10. The wrap also resets global volume to 64 and clears the global slide memory, even
// though the test set both beforehand.
TEST(Transport, JumpPastTheEndWrapsToRestartKeepsTheBreakRowAndResetsGlobalVolume) {
  modwriter::Module m = basic_module(3);
  m.restart = 1;
  put(m, 0, 0, 0, fx(0xB, 0x05));
  put(m, 0, 0, 1, fx(0xD, 0x10));
  const Song song = load_ok(m);
  PlayerState p = new_player_state(song, 48000);
  p.global_volume = 20;
  p.memory_global_volume_slide = 7;
  process_tick(song, p);
  EXPECT_EQ(p.order, 1u);
  EXPECT_EQ(p.row, 10u);
  EXPECT_EQ(p.global_volume, 64u);
  EXPECT_EQ(p.memory_global_volume_slide, 0);
  // The end is signalled when the wrapping row has played: with its last tick.
  test::run_ticks(song, p, 4);
  EXPECT_FALSE(p.song_ended);
  // The sixth process_tick call is the last tick of the wrapping row at speed 6, so song_ended
  // appears only here.
  process_tick(song, p);
  EXPECT_TRUE(p.song_ended);
}

// With pattern_repeat set, order 0 is replayed instead of moving on. At speed 1 its 64 rows take
// 64 ticks, so 192 ticks give three ends, and last_row_order never leaves 0. Unlike the wrap
// above, these ends leave the global volume at 30.
TEST(Transport, PatternRepeatReplaysThePatternAndEndsEachTime) {
  modwriter::Module m = basic_module(2);
  put(m, 0, 0, 0, fx(0xF, 0x01));
  const Song song = load_ok(m);
  PlayerState p = new_player_state(song, 48000);
  p.pattern_repeat = true;
  p.global_volume = 30;
  int ends = 0;
  for (int t = 0; t < 64 * 3; ++t) {
    process_tick(song, p);
    EXPECT_EQ(p.last_row_order, 0);
    if (p.song_ended) {
      ++ends;
      p.song_ended = false;
    }
  }
  EXPECT_EQ(ends, 3);
  EXPECT_EQ(p.global_volume, 30u);
}

// An order naming a pattern that does not exist still plays as 64 empty rows. At speed 1, tick 65
// is its first row and raises no row events. After 63 more ticks the song ends and order returns
// to 0.
TEST(Transport, OrderWithoutPatternPlaysAnEmptyRow) {
  Song song = load_ok(basic_module(1));
  song.orders[1] = 9;  // names no pattern
  song.song_length = 2;
  PlayerState p = new_player_state(song, 48000);
  p.speed = p.tick = 1;
  for (int t = 0; t < 64; ++t) process_tick(song, p);
  process_tick(song, p);
  EXPECT_EQ(p.last_row_order, 1);
  EXPECT_TRUE(p.row_events.empty());
  for (int t = 0; t < 63; ++t) process_tick(song, p);
  EXPECT_TRUE(p.song_ended);
  EXPECT_EQ(p.order, 0u);
}

// row_events holds one event per channel for the row just read, four here. Channel 2 has an
// instrument without a note: it takes the sample's volume 40 but gets no period.
TEST(Transport, RowEventsAndTheModTrigger) {
  modwriter::Module m = basic_module(1);
  m.samples[0].finetune = 1;
  m.samples[0].volume = 40;
  put(m, 0, 0, 0, note(856, 1, 0xC, 0x20));
  put(m, 0, 0, 2, note(0, 1));
  const Song song = load_ok(m);
  PlayerState p = new_player_state(song, 48000);
  process_tick(song, p);
  ASSERT_EQ(p.row_events.size(), 4u);
  const RowEvent& e = p.row_events[0];
  EXPECT_EQ(e.channel, 0u);
  EXPECT_EQ(e.amiga_period, 850u);  // finetune +1 on a standard period
  EXPECT_EQ(e.note_period, 856u);
  EXPECT_EQ(e.instrument, 1);
  EXPECT_EQ(e.effect, 0xC);
  EXPECT_EQ(e.param, 0x20);
  EXPECT_TRUE(e.has_note);
  EXPECT_TRUE(e.has_instrument);
  EXPECT_FALSE(p.row_events[2].has_note);
  EXPECT_TRUE(p.row_events[2].has_instrument);
  EXPECT_EQ(p.channels[2].volume, 40.0f);
  EXPECT_EQ(p.channels[2].amiga_period, 0u);  // an instrument alone does not start a note
  EXPECT_FALSE(p.row_events[1].has_instrument);
}

// A note delay of 3 holds the note back. The period stays 0 through ticks 0 to 2, and note and
// instrument both arrive on tick 3.
TEST(Transport, DelayedModNoteStartsAtItsTick) {
  modwriter::Module m = basic_module(1);
  put(m, 0, 0, 0, note(428, 1, 0xE, 0xD3));
  const Song song = load_ok(m);
  PlayerState p = new_player_state(song, 48000);
  for (int t = 0; t < 3; ++t) {
    process_tick(song, p);
    EXPECT_EQ(p.channels[0].amiga_period, 0u) << t;
  }
  process_tick(song, p);
  EXPECT_EQ(p.channels[0].amiga_period, 428u);
  EXPECT_EQ(p.channels[0].instrument, 1);
}

// Position 200 and row 100 are clamped to the last order (9) and its last row (63). The jump
// clears song_ended, loop counters and the active flag but keeps channel volume. The next tick
// plays exactly that row.
TEST(JumpToPosition, ClampsIntoTheSongAndStartsAfresh) {
  Song song = load_ok(basic_module(10));
  PlayerState p = new_player_state(song, 48000);
  run_ticks(song, p, 13);
  p.song_ended = true;
  p.channels[1].loop_count = 2;
  p.channels[1].active = true;
  p.channels[1].volume = 33;
  jump_to_position(p, song, 200, 100);
  EXPECT_EQ(p.order, 9u);
  EXPECT_EQ(p.row, 63u);
  EXPECT_FALSE(p.song_ended);
  EXPECT_EQ(p.channels[1].loop_count, 0u);
  EXPECT_FALSE(p.channels[1].active);
  EXPECT_EQ(p.channels[1].volume, 33.0f);
  process_tick(song, p);
  EXPECT_EQ(p.last_row_order, 9);
  EXPECT_EQ(p.last_row_row, 63);

  // With song_length 0 the jump has nowhere to go and leaves the order as it was.
  Song empty = song;
  empty.song_length = 0;
  jump_to_position(p, empty, 2, 2);
  EXPECT_EQ(p.order, 0u);  // unchanged: past row 63 of order 9 the song wrapped
}

// A restart position of 5 lies outside the 2-order song. restart_playback falls back to order 0,
// row 0, and raises song_ended.
TEST(RestartPlayback, RestartsBeyondTheEndAndFitsVoicesToReplacedSamples) {
  modwriter::Module m = basic_module(2);
  m.restart = 5;  // not inside the song
  const Song song = load_ok(m);
  PlayerState p = new_player_state(song, 48000);
  p.order = 2;
  p.row = 17;
  restart_playback(p, song);
  EXPECT_EQ(p.order, 0u);
  EXPECT_EQ(p.row, 0u);
  EXPECT_TRUE(p.song_ended);

  // The sample shrinks to 400 frames under a voice at frame 700 of a 1000-frame end. The voice is
  // fitted to it: sample_end becomes 400 and the position 300, stored as 32.32 fixed point.
  // Pending delays are cleared, while an order inside the song is kept without raising an end.
  Song replaced = song;
  replaced.samples[0].data8.assign(400, 0);
  ChannelState& ch = p.channels[0];
  ch.instrument = 1;
  ch.sample_end = 1000;
  ch.position = int64_t{700} << 32;
  ch.delay_pending = 1;
  p.order = 1;
  p.song_ended = false;
  restart_playback(p, replaced);
  EXPECT_EQ(ch.sample_end, 400u);
  EXPECT_EQ(ch.position, int64_t{300} << 32);
  EXPECT_EQ(ch.delay_pending, 0u);
  EXPECT_EQ(p.order, 1u);
  EXPECT_FALSE(p.song_ended);
}

// Without pattern loops the capacity is 2048. The loop effects placed here raise it to 65536, and
// a single small loop stays at 2048, as does an empty Song.
TEST(RowVisitor, CapacityFollowsThePatternLoops) {
  modwriter::Module m = basic_module(10);
  Song song = load_ok(m);
  EXPECT_EQ(row_visitor_capacity(song), 2048u);
  put(m, 3, 5, 0, fx(0xE, 0x63));
  put(m, 7, 9, 2, fx(0xE, 0x61));
  put(m, 8, 9, 2, fx(0xE, 0x60));
  EXPECT_EQ(row_visitor_capacity(load_ok(m)), 65536u);  // P = 8, v = 20,480

  modwriter::Module small = basic_module(2);
  put(small, 1, 0, 1, fx(0xE, 0x61));
  EXPECT_EQ(row_visitor_capacity(load_ok(small)), 2048u);  // v = 1,024

  Song none;
  EXPECT_EQ(row_visitor_capacity(none), 2048u);
}

// visit_row returns true when a state has been seen before. Positions with order or row 256 or
// more are never recorded, so they never report a repeat.
TEST(RowVisitor, RepeatsOutsideLoopsEndAndLoopStatesKeepPositionsApart) {
  std::vector<ChannelState> channels(4);
  RowVisitor v = new_row_visitor(2048);
  EXPECT_FALSE(visit_row(v, 1, 5, channels));
  EXPECT_TRUE(visit_row(v, 1, 5, channels));
  EXPECT_FALSE(visit_row(v, 1, 256, channels));  // beyond the keyed rows
  EXPECT_FALSE(visit_row(v, 1, 256, channels));
  EXPECT_FALSE(visit_row(v, 256, 0, channels));
  EXPECT_FALSE(visit_row(v, 256, 0, channels));

  // A channel's loop_count is part of the state. Counts 3 and 2 are new states, and only the
  // second visit with count 2 repeats.
  channels[2].loop_count = 3;
  EXPECT_FALSE(visit_row(v, 2, 0, channels));
  channels[2].loop_count = 2;
  EXPECT_FALSE(visit_row(v, 2, 0, channels));
  EXPECT_TRUE(visit_row(v, 2, 0, channels));
  channels[2].loop_count = 0;
  EXPECT_FALSE(visit_row(v, 1, 6, channels));
  EXPECT_FALSE(visit_row(v, 2, 0, channels));  // plain visit after loop visits: a new state
  EXPECT_TRUE(visit_row(v, 2, 0, channels));

  // After a reset, the given position counts as already visited while the table is otherwise
  // empty.
  reset_row_visitor(v, 1, 5, channels);
  EXPECT_EQ(v.state_count, 0u);
  EXPECT_TRUE(visit_row(v, 1, 5, channels));
  EXPECT_FALSE(visit_row(v, 1, 6, channels));
}

// Two distinct loop states fill a table of capacity 4. The third distinct state finds no room and
// is reported as a repeat, which ends the song.
TEST(RowVisitor, FullTableEndsTheSong) {
  std::vector<ChannelState> channels(1);
  RowVisitor v = new_row_visitor(4);  // full at 2 entries
  channels[0].loop_count = 1;
  EXPECT_FALSE(visit_row(v, 0, 1, channels));
  channels[0].loop_count = 2;
  EXPECT_FALSE(visit_row(v, 0, 1, channels));
  channels[0].loop_count = 3;
  EXPECT_TRUE(visit_row(v, 0, 1, channels));
}

}  // namespace
}  // namespace trevmor

namespace trevmor {
namespace {

// The first call runs a tick and then stops at that tick's boundary after 960 of the 1024 frames
// asked for. The empty song renders silence, and frames past 960 are left untouched. A 100-frame
// call leaves 860 for the next one. With samples_per_tick forced to 0, each call returns one frame
// and still moves tick on.
TEST(RenderFrames, TicksFirstAndStopsAtTheTickBoundary) {
  const Song song = load_ok(basic_module(1));
  PlayerState p = new_player_state(song, 48000);
  std::vector<float> out(2 * 1024, 1.0f);
  EXPECT_EQ(render_frames(song, p, out.data(), 1024), 960u);
  EXPECT_EQ(p.rows_played, 1u);
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 2 * 960, [](float v) { return v == 0.0f; }));
  EXPECT_EQ(out[2 * 960], 1.0f);  // beyond the frames rendered
  EXPECT_EQ(render_frames(song, p, out.data(), 100), 100u);
  EXPECT_EQ(p.tick, 2u);
  EXPECT_EQ(render_frames(song, p, out.data(), 1024), 860u);
  p.samples_per_tick = 0;
  EXPECT_EQ(render_frames(song, p, out.data(), 1024), 1u);  // a tick with no frames still advances
  EXPECT_EQ(p.tick, 3u);
  EXPECT_EQ(render_frames(song, p, out.data(), 1024), 1u);
  EXPECT_EQ(p.tick, 4u);
}

}  // namespace
}  // namespace trevmor
