#include "songcomposer/composer.h"

#include <gtest/gtest.h>

namespace {

using songcomposer::compose;

const char* kScore = R"(
title test song
tempo 140
speed 5
inst lead pulse cycle=32 duty=0.25 vol=40 vib=36 vibdelay=2 decay=1
inst bass saw cycle=64 vol=56
inst chip pulse cycle=32 vol=30
inst horn saw decay=2 fade=3
inst kick kick
inst snare snare
drumkit K=kick S=snare
groove beat K...S...K.K.S...
groove walk R...5...8...-...
groove chord x--.
groove long x---------------
section a
  chords Am F:G
  lead A4/4 r/4 C5/8 | E5/16 | A4/32
  bass walk
  drums beat
  ch4 arp chord inst=chip
section held
  chords C:G
  lead -
  ch4 arp long inst=chip
section b rows=8
  like a
  chords C
  lead C5/8
  ch4 echo delay=2 vol=20
section c
  lead -
  ch4 notes inst=horn C4/64
order a b a c held
)";

const modwriter::Cell& at(const modwriter::Module& m, int pattern, int row, int channel) {
  return m.patterns[pattern][row * 4 + channel];
}

TEST(SongComposer, ScoreBecomesPatterns) {
  const auto r = compose(kScore);
  ASSERT_TRUE(r.ok()) << r.error;
  const modwriter::Module& m = r.module;
  EXPECT_EQ(m.title, "test song");
  ASSERT_EQ(m.samples.size(), 6u);
  EXPECT_EQ(m.samples[0].name, "lead");
  EXPECT_EQ(m.samples[0].volume, 40);
  EXPECT_EQ(m.orders, (std::vector<uint8_t>{0, 1, 0, 2, 3}));
  ASSERT_EQ(m.patterns.size(), 4u);

  // Lead: A4 on a 32-sample cycle is the tracker's A-2 (254); then decay, vibrato, vibrato with decay.
  EXPECT_EQ(at(m, 0, 0, 1).period, 254);
  EXPECT_EQ(at(m, 0, 0, 1).sample, 1);
  EXPECT_EQ(at(m, 0, 1, 1).effect, 0xA);
  EXPECT_EQ(at(m, 0, 1, 1).param, 0x01);
  EXPECT_EQ(at(m, 0, 2, 1).effect, 0x4);
  EXPECT_EQ(at(m, 0, 2, 1).param, 0x36);
  EXPECT_EQ(at(m, 0, 3, 1).effect, 0x6);
  EXPECT_EQ(at(m, 0, 3, 1).param, 0x01);
  // The rest silences the channel.
  EXPECT_EQ(at(m, 0, 4, 1).period, 0);
  EXPECT_EQ(at(m, 0, 4, 1).effect, 0xC);
  EXPECT_EQ(at(m, 0, 4, 1).param, 0);
  EXPECT_EQ(at(m, 0, 8, 1).period, 214);  // C5 = C-3

  // Bass on a 64-sample cycle, octave 2: A2 is the tracker's A-1 (508); its fifth E3 is E-2 (339); the
  // second half of bar 2 is G, whose octave G3 is G-2 (285); "-" silences.
  EXPECT_EQ(at(m, 0, 0, 0).period, 508);
  EXPECT_EQ(at(m, 0, 4, 0).period, 339);
  EXPECT_EQ(at(m, 0, 24, 0).period, 285);
  EXPECT_EQ(at(m, 0, 12, 0).effect, 0xC);

  // Drums at their fixed period.
  EXPECT_EQ(at(m, 0, 0, 2).period, 214);
  EXPECT_EQ(at(m, 0, 0, 2).sample, 5);
  EXPECT_EQ(at(m, 0, 4, 2).sample, 6);
  EXPECT_EQ(at(m, 0, 1, 2).sample, 0);

  // Arpeggio of A minor: root A4 and steps 3 and 7, held for two rows, then silenced.
  EXPECT_EQ(at(m, 0, 0, 3).period, 254);
  EXPECT_EQ(at(m, 0, 0, 3).param, 0x37);
  EXPECT_EQ(at(m, 0, 1, 3).param, 0x37);
  EXPECT_EQ(at(m, 0, 1, 3).period, 0);
  EXPECT_EQ(at(m, 0, 3, 3).effect, 0xC);

  // The short section: echo two rows behind the lead, and a pattern break on its last row.
  EXPECT_EQ(at(m, 1, 2, 3).period, 214);
  EXPECT_EQ(at(m, 1, 2, 3).effect, 0xC);
  EXPECT_EQ(at(m, 1, 2, 3).param, 20);
  bool broken = false;
  for (int ch = 0; ch < 4; ++ch) broken |= at(m, 1, 7, ch).effect == 0xD;
  EXPECT_TRUE(broken);

  // A slow fade: one volume step every third held row; absent parts are silenced on the first row.
  EXPECT_EQ(at(m, 2, 0, 3).sample, 4);
  for (int row = 1; row < 10; ++row) EXPECT_EQ(at(m, 2, row, 3).effect, row % 3 == 0 ? 0xA : 0) << row;
  EXPECT_EQ(at(m, 2, 0, 1).effect, 0xC);
  EXPECT_EQ(at(m, 2, 0, 0).effect, 0xC);

  // A held arpeggio is struck again where the chord changes: C major, then G major at the half bar.
  EXPECT_EQ(at(m, 3, 0, 3).period, 428);
  EXPECT_EQ(at(m, 3, 0, 3).param, 0x47);
  EXPECT_EQ(at(m, 3, 7, 3).period, 0);
  EXPECT_EQ(at(m, 3, 7, 3).param, 0x47);
  EXPECT_EQ(at(m, 3, 8, 3).period, 285);
  EXPECT_EQ(at(m, 3, 9, 3).period, 0);

  // Speed and tempo on the first row of the first pattern.
  int speed = 0, tempo = 0;
  for (int ch = 0; ch < 4; ++ch) {
    if (at(m, 0, 0, ch).effect != 0xF) continue;
    (at(m, 0, 0, ch).param < 32 ? speed : tempo) = at(m, 0, 0, ch).param;
  }
  EXPECT_EQ(speed, 5);
  EXPECT_EQ(tempo, 140);
}

TEST(SongComposer, ScoreMistakesAreNamedWithTheirLine) {
  const std::string head = "title t\ninst lead pulse\ninst bass saw cycle=64\n";
  const std::pair<std::string, std::string> cases[] = {
      {"title t\norder a\n", "line 2: no section a"},
      {"inst lead pulse\nsection a\nlead C4/64\norder a\n", "line 4: the score has no title"},
      {head + "section a\nlead C4/60\norder a\n", "line 5: the notes fill 60 rows, the section has 64"},
      {head + "section a\nlead H4/64\norder a\n", "line 5: unknown note H4"},
      {head + "section a\nlead C7/64\norder a\n", "line 5: note 96 is outside the range of lead (MIDI 48 to 83)"},
      {head + "section a\nchords Am\nbass none\norder a\n", "line 6: no groove none"},
      {head + "section a\nlead C4/64\nchords Am Xm\norder a\n", "line 6: unknown chord Xm"},
      {head + "bass x\n", "line 4: bass belongs inside a section"},
      {"title t\ninst KZ8:1 pulse\n", "line 2: instrument names use a-z, 0-9 and _ only"},
      {"title t\ninst lead pulse\ninst lead saw\n", "line 3: instrument lead is defined twice"},
      {"title t\ninst lead organ\n", "line 2: unknown instrument kind organ"},
      {"title t\ninst lead pulse warmth=3\n", "line 2: unknown setting warmth for pulse"},
      {"title t\ninst lead pulse cycle=48\n", "line 2: bad value 48 for cycle"},
      {"title a title much too long\n", "line 1: a title has 1 to 20 characters"},
      {head + "section a rows=8\nlead C4/8\nbass -\ndrums -\norder a\n", ""},
  };
  for (const auto& [score, message] : cases) {
    const auto r = compose(score);
    if (message.empty()) {
      EXPECT_TRUE(r.ok()) << r.error;
    } else {
      EXPECT_EQ(r.error.substr(0, message.size()), message) << score;
    }
  }
}

TEST(SongComposer, InstrumentsAreSynthesisedRepeatably) {
  songcomposer::Instrument pulse{"lead", "pulse", {{"cycle", "32"}, {"pwm", "0.2"}, {"cycles", "8"}}};
  const modwriter::Sample a = songcomposer::synthesise(pulse);
  EXPECT_EQ(a.data.size(), 32u * 8);
  EXPECT_EQ(a.loop_start, 0u);
  EXPECT_EQ(a.loop_length, a.data.size());  // the loop is whole cycles, so the pitch holds
  EXPECT_EQ(songcomposer::synthesise(pulse).data, a.data);

  songcomposer::Instrument pluck{"arp", "pluck", {{"cycle", "32"}, {"cycles", "10"}, {"wave", "pulse"}}};
  const modwriter::Sample p = songcomposer::synthesise(pluck);
  EXPECT_EQ(p.data.size(), 320u);
  EXPECT_EQ(p.loop_length, 0u);  // plucked notes die away
  EXPECT_GT(std::abs(p.data[1]), 4 * std::abs(p.data[300]));

  songcomposer::Instrument kick{"kick", "kick", {}};
  const modwriter::Sample k = songcomposer::synthesise(kick);
  EXPECT_EQ(k.loop_length, 0u);
  EXPECT_GT(k.data.size(), 4000u);
  EXPECT_EQ(k.volume, 48);

  EXPECT_EQ(songcomposer::base_note({"b", "saw", {{"cycle", "64"}}}), 48);
  EXPECT_EQ(songcomposer::base_note({"h", "saw", {{"cycle", "16"}}}), 72);
  EXPECT_EQ(songcomposer::period_for({"l", "pulse", {}}, 60), 428);
  EXPECT_EQ(songcomposer::period_for({"l", "pulse", {}}, 47), 0);
  EXPECT_EQ(songcomposer::period_for({"l", "pulse", {}}, 83), 113);
}

}  // namespace
