// S3M and XM effects against an independent player: libxmp plays the same hand-written files, and every
// tick the pitch and volume of each channel must agree, a channel heard on one side only included.
// The reference reports an Amiga-style period for every format; pitches are compared as frequencies.
// The fixtures leave out three places where this reference parts from libopenmpt (which the sound
// comparison plays them against): a retrigger counter carried into a row with a new interval, a
// volume-column slide of 0 (this reference takes it from memory) and the volume column's vibrato speed
// (this reference also vibrates on the row's later ticks).
#include <gtest/gtest.h>
#include <xmp.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>

#include "s3m_xm_fixtures.h"
#include "tick_trace.h"
#include "trevmor/engine.h"
#include "trevmor/reader.h"

namespace trevmor {
namespace {

using test::Fixture;

constexpr double kReferenceClock = 3579364.0;  // Hz times the reference's Amiga-style period
constexpr double kPitchTolerance = 0.004;      // relative: about 7 cents

struct ChannelTick {
  double hz;  // 0 when nothing sounds
  int volume;
};
using TickTable = test::ChannelTable<ChannelTick>;

TickTable reference(const std::vector<uint8_t>& file, size_t ticks) {
  return test::reference_channels<ChannelTick>(file, ticks, [](const xmp_channel_info& ci) {
    return ChannelTick{ci.period ? kReferenceClock * 4096.0 / ci.period : 0.0, ci.volume};
  });
}

// Ours, rendered tick by tick: the frequency a voice steps through its sample at and its volume before
// the mix's channel scale.
TickTable ours(const Song& song, size_t ticks) {
  return test::our_channels<ChannelTick>(song, ticks, [](const PlayerState& p, const ChannelState& ch) {
    const double hz = static_cast<double>(ch.step) / 4294967296.0 * test::kTraceRate;
    return ChannelTick{ch.active ? hz : 0.0, static_cast<int>(std::lround(ch.output_volume * 64 / p.channel_scale))};
  });
}

class S3mXmEffectReference : public ::testing::TestWithParam<Fixture> {};

TEST_P(S3mXmEffectReference, PitchAndVolumeOfEveryChannelAgreeEveryTick) {
  const std::vector<uint8_t> file = GetParam().make();
  Result<Song> loaded = load_module(file);
  ASSERT_TRUE(loaded.ok()) << "error variant " << loaded.error().index();
  const TickTable expected = reference(file, 2000);
  const TickTable actual = ours(loaded.value(), 2000);
  test::expect_same_channels(expected, actual, [&](size_t t, int c) {
    const ChannelTick e = expected[t][c], a = actual[t][c];
    std::ostringstream difference;
    if (GetParam().libxmp_skip_channels & (1u << c)) return difference.str();
    // A channel heard on one side only differs as much as one heard at a wrong pitch or volume.
    const bool heard = e.hz > 0.0 && e.volume > 0, heard_here = a.hz > 0.0 && a.volume > 0;
    if (!heard && !heard_here) return difference.str();
    const bool pitch = heard && heard_here && std::fabs(a.hz / e.hz - 1.0) <= kPitchTolerance;
    if (!pitch || e.volume != a.volume)
      difference << "reference " << e.hz << " Hz volume " << e.volume << ", ours " << a.hz << " Hz volume " << a.volume;
    return difference.str();
  });
}

INSTANTIATE_TEST_SUITE_P(Fixtures, S3mXmEffectReference, ::testing::ValuesIn(test::kEffectFixtures),
                         [](const auto& info) { return test::fixture_test_name(info.param.name); });

}  // namespace
}  // namespace trevmor
