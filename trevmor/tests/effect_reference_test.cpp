// Effects against an independent player: libxmp plays the same fixture files, and every tick the period
// and volume of each sounding channel must agree (periods within 1, as MOD allows). The fixtures keep to
// the 60 standard periods (the reference turns periods into notes) and leave out the three places where we
// follow ProTracker and the reference does not: arpeggio past the period table, glissando rounding, the
// ramp and random waveforms (ProTracker plays the random one as a square, and the tremolo ramp takes its
// mirror from the vibrato), waveforms kept over a new note, and a delayed note's instrument volume heard
// at once; unit tests cover those.
#include <gtest/gtest.h>
#include <xmp.h>

#include <cmath>
#include <functional>
#include <string>

#include "fixtures.h"
#include "tick_trace.h"
#include "trevmor/engine.h"

namespace trevmor {
namespace {

using test::fx;
using test::note;
using test::put;

// Two looping samples, so a note keeps sounding: one plain, one with finetune -3 and volume 40; and a
// third that plays once (2,000 frames, about twelve ticks at period 428) and stays silent afterwards.
modwriter::Module effect_module(int patterns) {
  modwriter::Module m;
  m.title = "effects";
  for (int k = 0; k < 3; ++k) {
    if (k == 2) {
      modwriter::Sample once;
      once.name = "once";
      for (int i = 0; i < 2000; ++i) once.data.push_back(i % 40 < 20 ? 50 : -50);
      once.volume = 48;
      m.samples.push_back(once);
      continue;
    }
    modwriter::Sample s;
    s.name = k ? "tuned" : "square";
    for (int i = 0; i < 512; ++i) s.data.push_back(i % 32 < 16 ? 60 : -60);
    s.loop_start = 0;
    s.loop_length = 512;
    s.volume = k ? 40 : 64;
    s.finetune = k ? 13 : 0;
    m.samples.push_back(s);
  }
  for (int p = 0; p < patterns; ++p) {
    m.patterns.emplace_back(64 * 4);
    m.orders.push_back(static_cast<uint8_t>(p));
  }
  return m;
}

// Writes a column of cells into one channel from a row on.
void column(modwriter::Module& m, int pattern, int row, int channel, std::initializer_list<modwriter::Cell> cells) {
  for (const modwriter::Cell& c : cells) put(m, pattern, row++, channel, c);
}

struct ChannelTick {
  double period;  // 0 when the channel has no note
  int volume;
  bool sounding;  // a sample is heard on the channel
};

using TickTable = test::ChannelTable<ChannelTick>;

TickTable reference(const std::vector<uint8_t>& file, size_t ticks) {
  return test::reference_channels<ChannelTick>(file, ticks, [](const xmp_channel_info& ci) {
    // The reference reports volume 0 once a sample has played to its end.
    return ChannelTick{ci.period / 4096.0, ci.volume, ci.volume > 0};
  });
}

// Each tick is rendered too, so that samples that play once come to their end as they do in the reference.
TickTable ours(const Song& song, size_t ticks) {
  return test::our_channels<ChannelTick>(song, ticks, [](const PlayerState&, const ChannelState& ch) {
    const int volume = static_cast<int>(std::lround(ch.output_volume * 64));
    return ChannelTick{static_cast<double>(ch.output_period), volume,
                       volume > 0 && ch.sample_end >= 3 && ch.amiga_period != 0};
  });
}

struct Fixture {
  const char* name;
  std::function<modwriter::Module()> make;
};
// Test logs name the fixture instead of dumping its bytes.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

const Fixture kFixtures[] = {
    {"portamentos",
     [] {
       modwriter::Module m = effect_module(1);
       column(m, 0, 0, 0, {note(428, 1, 0x1, 0x04), fx(0x1, 0x08), fx(0x2, 0x10), fx(0x1, 0xFF), fx(0x1, 0x10),
                           fx(0x2, 0xFF), fx(0x2, 0x01), note(214, 1, 0xE, 0x15), fx(0xE, 0x25), fx(0xE, 0x1F),
                           fx(0xE, 0x1F), fx(0xE, 0x1F), fx(0xE, 0x1F), fx(0xE, 0x1F), fx(0xE, 0x1F)});
       column(m, 0, 0, 1, {note(428, 1), note(320, 0, 0x3, 0x10), fx(0x3, 0x00), fx(0x3, 0x00), note(640, 0, 0x3, 0x05),
                           fx(0x5, 0x02), fx(0x5, 0x20), fx(0x3, 0x00), note(214, 1, 0x3, 0xFF), fx(0x3, 0x00),
                           note(856, 2, 0x5, 0x04)});
       column(m, 0, 0, 2, {note(254, 2), note(428, 0, 0x3, 0x02), fx(0x3, 0x00), fx(0x3, 0x00), fx(0x3, 0x04)});
       column(m, 0, 0, 3, {note(113, 1, 0x1, 0x03), fx(0x2, 0x00), note(856, 1, 0x2, 0x04), note(0, 0, 0x1, 0x20)});
       return m;
     }},
    {"vibrato and tremolo",
     [] {
       modwriter::Module m = effect_module(1);
       column(m, 0, 0, 0, {note(428, 1, 0x4, 0x48), fx(0x4, 0x00), fx(0x4, 0x8F), fx(0x6, 0x02), fx(0x6, 0x20),
                           fx(0xE, 0x42), fx(0x4, 0x3C), fx(0x4, 0x00), fx(0xE, 0x40), fx(0x4, 0x5A), fx(0x4, 0x00),
                           fx(0xE, 0x42), note(320, 1, 0x4, 0x00), note(320, 1, 0x4, 0x00), fx(0xE, 0x40),
                           note(320, 1, 0x4, 0x00)});
       column(m, 0, 0, 1, {note(428, 1, 0xC, 0x20), fx(0x7, 0x48), fx(0x7, 0x00), fx(0x7, 0x8F), fx(0xE, 0x72),
                           fx(0x7, 0x3C), fx(0x7, 0x00), fx(0xE, 0x70), fx(0x7, 0x6A), fx(0xE, 0x72), fx(0x7, 0x00),
                           note(428, 1, 0x7, 0x4F), fx(0x7, 0x00)});
       column(m, 0, 0, 2, {note(302, 1, 0x4, 0x27), fx(0x0, 0x00), fx(0x4, 0x00)});
       column(m, 0, 20, 3, {note(508, 2, 0x7, 0x2A), fx(0x4, 0x2A), fx(0x7, 0x00), fx(0x4, 0x00)});
       return m;
     }},
    {"arpeggio and finetune",
     [] {
       modwriter::Module m = effect_module(1);
       column(m, 0, 0, 0, {note(428, 1, 0x0, 0x37), fx(0x0, 0x47), fx(0x0, 0xC0), fx(0x0, 0x0C), note(856, 2, 0x0, 0x37),
                           fx(0x0, 0xFF), note(226, 1, 0x0, 0x35)});
       column(m, 0, 0, 1, {note(428, 2), note(428, 1, 0xE, 0x57), note(320, 1, 0xE, 0x5F), note(320, 0, 0xE, 0x58),
                           note(214, 2), fx(0xE, 0x51)});
       column(m, 0, 0, 2, {note(508, 2, 0x4, 0x44), fx(0x1, 0x02), fx(0x3, 0x00), note(160, 2, 0x3, 0x08), fx(0x3, 0x00),
                           fx(0x3, 0x00)});
       return m;
     }},
    {"volumes",
     [] {
       modwriter::Module m = effect_module(1);
       column(m, 0, 0, 0, {note(428, 1, 0xC, 0x30), fx(0xA, 0x02), fx(0xA, 0x40), fx(0xA, 0x10), fx(0xC, 0x50),
                           fx(0xA, 0x01), fx(0xE, 0xA5), fx(0xE, 0xB9), fx(0xE, 0xBF), fx(0xE, 0xBF), fx(0xE, 0xAF),
                           fx(0xA, 0x0F), fx(0xC, 0x10), note(0, 2), note(0, 1, 0xA, 0x30)});
       column(m, 0, 0, 1, {note(428, 1, 0xE, 0xC3), note(428, 1, 0xE, 0xC0), note(428, 2, 0xE, 0xC5),
                           note(320, 0, 0xE, 0xD2), note(320, 0, 0xE, 0xD3), note(0, 0, 0xE, 0xD1), fx(0xE, 0x92),
                           note(428, 1, 0xE, 0x93), note(428, 1, 0x9, 0x02)});
       column(m, 0, 0, 2, {note(428, 2, 0x8, 0x40), fx(0xE, 0x80), note(428, 1, 0xE, 0x8F), fx(0xE, 0xF1), fx(0xE, 0x01),
                           fx(0xE, 0x00)});
       return m;
     }},
    {"samples played once",
     [] {
       modwriter::Module m = effect_module(1);
       // A finished sample stays silent under a bare instrument number, with or without a volume, and
       // under effects; the next note starts it again. (A retrigger restarts it: this reference does not,
       // so that is compared with libopenmpt.)
       column(m, 0, 0, 0, {note(428, 3), fx(0, 0), fx(0, 0), fx(0, 0), note(0, 3), fx(0, 0), note(0, 3, 0xC, 0x30),
                           fx(0xA, 0x20), note(0, 1), note(428, 3, 0x4, 0x44), fx(0, 0), fx(0, 0), fx(0, 0),
                           note(0, 3, 0xE, 0xA1), fx(0, 0)});
       // A bare instrument number while the sample still plays: only its volume changes.
       column(m, 0, 0, 1, {note(320, 3, 0xC, 0x20), note(0, 3), fx(0xA, 0x02), note(0, 3), fx(0, 0), fx(0, 0),
                           note(0, 1), fx(0, 0), note(214, 3), fx(0x1, 0x02), fx(0x1, 0x02), fx(0x1, 0x02)});
       // A finished one-shot sample handed a bare looping instrument stays silent too.
       column(m, 0, 0, 2, {note(428, 1), fx(0, 0), fx(0, 0), fx(0, 0), note(508, 3), fx(0, 0), fx(0, 0), fx(0, 0),
                           note(0, 1), fx(0, 0), fx(0, 0)});
       column(m, 0, 0, 3, {note(856, 3, 0xE, 0xD2), fx(0, 0), fx(0, 0), fx(0, 0), fx(0, 0), fx(0, 0), fx(0, 0),
                           fx(0, 0), note(0, 3, 0xE, 0xD1), fx(0, 0), note(856, 0, 0x9, 0x08), fx(0, 0)});
       return m;
     }},
    {"speeds, loops and delays with effects",
     [] {
       modwriter::Module m = effect_module(2);
       column(m, 0, 0, 0, {note(428, 1, 0xF, 0x03), fx(0x4, 0x46), fx(0xE, 0xE2), fx(0xA, 0x01), fx(0xF, 0x08),
                           fx(0x4, 0x00), fx(0xF, 0x01), fx(0x0, 0x37)});
       column(m, 0, 10, 1, {note(428, 1, 0xE, 0x60), fx(0x1, 0x02), fx(0x7, 0x44), fx(0xE, 0x62), fx(0xE, 0xC2),
                            fx(0xF, 0x05)});
       column(m, 0, 20, 2, {note(302, 1, 0xE, 0xE1), fx(0xE, 0xC4), note(302, 0, 0xE, 0xD2), fx(0xD, 0x00)});
       column(m, 1, 0, 0, {note(428, 2, 0x0, 0x47), fx(0xE, 0xE3), fx(0x6, 0x01), fx(0xB, 0x00)});
       return m;
     }},
    {"fine volume slides on rows a pattern delay repeats",  // (this reference slides the pitch once)
     [] {
       modwriter::Module m = effect_module(1);
       column(m, 0, 0, 0, {note(428, 1), fx(0xE, 0xB4), fx(0xE, 0xA2), fx(0xE, 0xB3)});
       column(m, 0, 1, 1, {fx(0xE, 0xE3), fx(0xE, 0xE5), fx(0xE, 0xE1)});
       column(m, 0, 8, 2, {fx(0xD, 0x00)});
       return m;
     }},
};

class EffectReference : public ::testing::TestWithParam<Fixture> {};

TEST_P(EffectReference, PeriodAndVolumeOfEveryChannelAgreeEveryTick) {
  const std::vector<uint8_t> file = modwriter::write_mod(GetParam().make());
  const Song song = test::load_ok(file);
  const TickTable expected = reference(file, 3000);
  const TickTable actual = ours(song, 3000);
  test::expect_same_channels(expected, actual, [&](size_t t, int c) {
    const ChannelTick e = expected[t][c], a = actual[t][c];
    std::ostringstream difference;
    // Whether a sample sounds: compared except next to the ticks where it starts or ends in the
    // reference, since the reference reports a sample's end one tick later.
    const bool settled = (t == 0 || expected[t - 1][c].sounding == e.sounding) &&
                         (t + 1 == expected.size() || expected[t + 1][c].sounding == e.sounding);
    if (settled && e.sounding != a.sounding) {
      difference << "reference " << (e.sounding ? "sounds" : "is silent") << ", ours "
                 << (a.sounding ? "sounds" : "is silent");
    } else if (e.period != 0 && e.sounding && (std::fabs(e.period - a.period) > 1.0 || e.volume != a.volume)) {
      difference << "reference period " << e.period << " volume " << e.volume << ", ours " << a.period << " volume "
                 << a.volume;
    }
    return difference.str();
  });
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EffectReference, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return test::fixture_test_name(info.param.name); });

}  // namespace
}  // namespace trevmor
