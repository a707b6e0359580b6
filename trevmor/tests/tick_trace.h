// Tick-by-tick traces of one module file: from libxmp (an independent player) and from ours.
#pragma once

#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "trevmor/engine.h"

namespace trevmor::test {

constexpr uint32_t kTraceRate = 48000;

struct Tick {
  int order, row, frame, speed;
  uint32_t samples_per_tick;
  int ends;  // song ends before the row being played
  bool operator==(const Tick&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Tick& t) {
  return os << "order " << t.order << " row " << t.row << " frame " << t.frame << " speed " << t.speed
            << " frames/tick " << t.samples_per_tick << " ends " << t.ends;
}

// Plays `file` in the reference player one frame (one tick) at a time and hands each frame's information to
// `take`, until `count` frames are taken or the player stops; `take` returns false to stop without taking it.
template <class Take>
void reference_frames(const std::vector<uint8_t>& file, size_t count, Take take) {
  xmp_context ctx = xmp_create_context();
  if (xmp_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size())) != 0) {
    ADD_FAILURE() << "reference player refused the fixture";
    xmp_free_context(ctx);
    return;
  }
  xmp_start_player(ctx, kTraceRate, 0);
  xmp_frame_info fi{};
  for (size_t taken = 0; taken < count && xmp_play_frame(ctx) == 0; ++taken) {
    xmp_get_frame_info(ctx, &fi);
    if (!take(fi)) break;
  }
  xmp_end_player(ctx);
  xmp_release_module(ctx);
  xmp_free_context(ctx);
}

// Plays `song` in ours one tick at a time, each tick with its frames, and hands the player to `take` after
// each, for `count` ticks or until a row after the song's end begins (the last row still plays).
template <class Take>
void rendered_ticks(const Song& song, size_t count, Take take) {
  PlayerState p = new_player_state(song, kTraceRate);
  std::vector<float> frames(2 * 16384);
  bool ended = false;  // raised on the last row's row tick
  for (size_t n = 0; n < count; ++n) {
    const uint64_t rows = p.rows_played;
    // One call: the tick, then its frames up to the next tick.
    render_frames(song, p, frames.data(), static_cast<uint32_t>(frames.size() / 2));
    if (ended && p.rows_played != rows) break;
    ended = ended || p.song_ended;
    take(p);
  }
}

// The first four channels of every tick, each as `read` sees it, while the reference plays the song once.
template <class Channel>
using ChannelTable = std::vector<std::array<Channel, 4>>;

template <class Channel, class Read>
ChannelTable<Channel> reference_channels(const std::vector<uint8_t>& file, size_t count, Read read) {
  ChannelTable<Channel> out;
  reference_frames(file, count, [&out, &read](const xmp_frame_info& fi) {
    if (fi.loop_count > 0) return false;
    std::array<Channel, 4> row{};
    for (int c = 0; c < 4; ++c) row[c] = read(fi.channel_info[c]);
    out.push_back(row);
    return true;
  });
  return out;
}

template <class Channel, class Read>
ChannelTable<Channel> our_channels(const Song& song, size_t count, Read read) {
  ChannelTable<Channel> out;
  rendered_ticks(song, count, [&out, &read](const PlayerState& p) {
    std::array<Channel, 4> row{};
    for (int c = 0; c < 4; ++c) row[c] = read(p, p.channels[c]);
    out.push_back(row);
  });
  return out;
}

// Compares two such tables tick by tick, each channel through `differs(t, c)`, which says how channel c of
// tick t differs (empty when it agrees). Stops after a dozen differences.
template <class Channel, class Differs>
void expect_same_channels(const ChannelTable<Channel>& expected, const ChannelTable<Channel>& actual,
                          Differs differs) {
  ASSERT_GT(expected.size(), 100u);
  ASSERT_EQ(actual.size(), expected.size());
  int mismatches = 0;
  for (size_t t = 0; t < expected.size() && mismatches < 12; ++t) {
    for (int c = 0; c < 4; ++c) {
      const std::string difference = differs(t, c);
      if (difference.empty()) continue;
      ++mismatches;
      ADD_FAILURE() << "tick " << t << " (row " << t / 6 << "?) channel " << c << ": " << difference;
    }
  }
}

inline std::vector<Tick> reference_ticks(const std::vector<uint8_t>& file, size_t count) {
  std::vector<Tick> out;
  reference_frames(file, count, [&out](const xmp_frame_info& fi) {
    out.push_back({fi.pos, fi.row, fi.frame, fi.speed, samples_per_tick_for_tempo(kTraceRate, fi.bpm), fi.loop_count});
    return true;
  });
  return out;
}

// The audio engine's view: tick by tick, counting and clearing each song end as it is raised.
inline std::vector<Tick> our_ticks(const Song& song, size_t count) {
  std::vector<Tick> out;
  PlayerState p = new_player_state(song, kTraceRate);
  int ends = 0, ends_at_row = 0;
  while (out.size() < count) {
    const uint64_t rows_before = p.rows_played;
    const int ends_before = ends;
    process_tick(song, p);
    if (p.rows_played != rows_before) ends_at_row = ends_before;
    if (p.song_ended) {
      ++ends;
      p.song_ended = false;
    }
    out.push_back({p.last_row_order, p.last_row_row, static_cast<int>(p.tick) - 1, static_cast<int>(p.speed),
                   p.samples_per_tick, ends_at_row});
  }
  return out;
}

inline size_t first_pass_ticks(const std::vector<Tick>& ticks) {
  return static_cast<size_t>(std::count_if(ticks.begin(), ticks.end(), [](const Tick& t) { return t.ends == 0; }));
}

// A fixture's description as a test name: every character but letters and digits becomes '_'.
inline std::string fixture_test_name(std::string name) {
  for (char& c : name) if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// Compares tick after tick until the reference has ended the song `ends` times.
inline void expect_same_ticks(const std::vector<uint8_t>& file, const Song& song, size_t count, int ends = 3) {
  const std::vector<Tick> expected = reference_ticks(file, count);
  ASSERT_EQ(expected.size(), count);
  const std::vector<Tick> actual = our_ticks(song, count);
  size_t compared = 0;
  for (; compared < count && expected[compared].ends < ends; ++compared) {
    ASSERT_EQ(actual[compared], expected[compared]) << "tick " << compared;
  }
  EXPECT_GT(expected[compared - 1].ends, 1) << "the fixture should end at least twice within the ticks compared";
  EXPECT_EQ(first_pass_ticks(actual), first_pass_ticks(expected));
}

}  // namespace trevmor::test
