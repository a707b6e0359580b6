/*
 * Tests the song-building helpers: redirecting orders that name missing patterns, building
 * instruments from samples, the check for tagged sample names, a sample's playable and end frames,
 * and the fatal check on a pattern without channels. Each test builds its own patterns or song.
 */
#include "trevmor/song.h"

#include <gtest/gtest.h>

#include <string>

namespace trevmor {
namespace {

TEST(NormalizeOrders, RedirectsMissingPatternsToOneAppendedBlank) {
  std::vector<Pattern> patterns(10, new_pattern(64, 4));
  std::vector<uint8_t> orders = {3, 12, 255};
  patterns[3].cells[0].period = 428;
  normalize_orders(patterns, orders, 4);
  // Orders 12 and 255 both name patterns past the ten that exist, so both point at the one blank
  // appended at index 10, while order 3 stays.
  EXPECT_EQ(orders, (std::vector<uint8_t>{3, 10, 10}));
  ASSERT_EQ(patterns.size(), 11u);
  EXPECT_EQ(patterns[10].rows(), 64u);
  EXPECT_EQ(patterns[10].channels, 4u);
  for (const Cell& c : patterns[10].cells) EXPECT_EQ(c, Cell{});
  EXPECT_EQ(patterns[3].cells[0].period, 428);
}

TEST(NormalizeOrders, EmptyPatternListGetsOneBlankAndValidOrdersChangeNothing) {
  std::vector<Pattern> none;
  std::vector<uint8_t> zeros(128, 0);
  // With no patterns the blank lands at index 0, so the all-zero orders already name it and stay
  // as they are.
  normalize_orders(none, zeros, 4);
  EXPECT_EQ(none.size(), 1u);
  EXPECT_EQ(zeros, std::vector<uint8_t>(128, 0));

  std::vector<Pattern> two(2, new_pattern(64, 4));
  std::vector<uint8_t> valid = {1, 0, 1};
  normalize_orders(two, valid, 4);
  EXPECT_EQ(two.size(), 2u);
  EXPECT_EQ(valid, (std::vector<uint8_t>{1, 0, 1}));
}

TEST(InstrumentsFromSamples, OneInstrumentPerSampleNamedAfterIt) {
  Song song;
  for (int i = 0; i < 31; ++i) {
    Sample s;
    s.name = std::string("s").append(std::to_string(i));
    song.samples.push_back(s);
  }
  // The three existing instruments are replaced, not added to, giving 31 in all.
  song.instruments.resize(3);
  EXPECT_EQ(instruments_from_samples(song), 31u);
  ASSERT_EQ(song.instruments.size(), 31u);
  for (uint32_t i = 0; i < 31; ++i) {
    EXPECT_EQ(song.instruments[i].sample_base, i);
    EXPECT_EQ(song.instruments[i].sample_count, 1u);
    EXPECT_EQ(song.instruments[i].name, song.samples[i].name);
    EXPECT_FALSE(song.instruments[i].volume_envelope.enabled);
  }
}

TEST(TaggedSamples, PrefixDecidesAfterTrailingNulsAndBlanks) {
  struct Case { std::string name; bool tagged; };
  const Case cases[] = {
      {std::string("KZ8:bass\0\0\0", 11), true}, {"SYN:   ", true}, {"SYN:", true}, {"QVN:x", true},
      {"KOZV:lead", true}, {"PATCH:1", true}, {"syn:lead", false}, {"SYN lead", false}, {"KZ8", false},
      {"", false}, {" SYN:", false}};
  for (const Case& c : cases) EXPECT_EQ(is_tagged_sample_name(c.name), c.tagged) << c.name;
}

TEST(SampleFrames, PlayableFramesAndEndRespectBothDataLists) {
  Sample s;
  s.data8.assign(1000, 0);
  s.length = 1000;
  EXPECT_EQ(s.playable_frames(), 1000u);
  s.data16 = std::vector<int16_t>(400, 0);
  // Playable frames are the shorter of the two lists: 400 of 1000.
  EXPECT_EQ(s.playable_frames(), 400u);
  s.loop_kind = 1;
  s.loop_start = 100;
  s.loop_length = 200;
  EXPECT_EQ(s.end_frame(), 300u);
  s.loop_length = 900;
  // The loop would end at 100 + 900 = 1000, past the 400 playable frames, so the end is held at
  // 400.
  EXPECT_EQ(s.end_frame(), 400u);
}

TEST(NewPatternDeath, ZeroChannelsIsFatal) {
  EXPECT_DEATH(new_pattern(64, 0), "a tracker pattern must have at least one channel");
}

}  // namespace
}  // namespace trevmor
