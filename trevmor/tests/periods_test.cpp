/*
 * Checks the period tables and conversions. The 16-by-60 finetune table is compared against the
 * standard periods. The file also covers note periods for period modes 1 to 3, finetuning,
 * nearest-note lookup and the Amiga-equivalent period without c2spd or relative note. It also
 * tests the helpers exp1536, round_half_away and float_to_i32.
 */
#include "trevmor/periods.h"

#include <gtest/gtest.h>

#include <cmath>

#include "trevmor/player_state.h"

namespace trevmor {
namespace {

TEST(Periods, FinetuneTableRowsExtendTheProTrackerOctaves) {
  const auto& row0 = kFinetunePeriods[0];
  // Entries 0 to 12 lie above the standard range, and entries 48 to 59 extend below it, ending at
  // 1712, twice 856.
  const uint32_t head[] = {56, 60, 63, 67, 71, 75, 80, 85, 90, 95, 101, 107, 113};
  for (size_t i = 0; i < std::size(head); ++i) EXPECT_EQ(row0[i], head[i]) << i;
  EXPECT_EQ(row0[47], 856u);
  EXPECT_EQ(row0[48], 906u);
  EXPECT_EQ(row0[49], 960u);
  EXPECT_EQ(row0[59], 1712u);
  // The middle octaves of row 0 are the standard periods; every row is ascending and sits close to the
  // finetune-0 row scaled by its finetune.
  for (int i = 12; i < 48; ++i) EXPECT_EQ(row0[i], kStandardPeriods[i]);
  for (int f = 0; f < 16; ++f) {
    // Ascending, because a higher index is a lower pitch and so a longer period.
    for (int i = 1; i < 60; ++i) EXPECT_LT(kFinetunePeriods[f][i - 1], kFinetunePeriods[f][i]) << f << " " << i;
    for (int i = 12; i < 48; ++i) {
      const double expected = kStandardPeriods[i] * kFinetuneMultipliers[f];
      EXPECT_NEAR(kFinetunePeriods[f][i], expected, 2.5) << "finetune " << f << " entry " << i;
    }
  }
}

TEST(Periods, NotePeriodsOfEachMode) {
  EXPECT_EQ(xm_period(1, 48, 0), 4608);
  // In linear mode, finetune -128 adds 64, one whole note, since 4608 + 32 is the halfway point
  // between notes 48 and 47.
  EXPECT_EQ(xm_period(1, 48, -128), 4672);
  EXPECT_EQ(xm_period(2, 48, 0), 1712);
  EXPECT_EQ(xm_period(2, 60, 0), 856);
  EXPECT_EQ(xm_period(3, 48, 0), 1712);
  EXPECT_EQ(s3m_period(48, 8363), 1712u);
  // A c2spd of 0 is taken as 1, which gives the largest period, 1712 × 8363.
  EXPECT_EQ(s3m_period(48, 0), s3m_period(48, 1));
  EXPECT_EQ(s3m_period(48, 0), 1712u * 8363u);
}

TEST(Periods, FinetuneOfStandardAndOtherPeriods) {
  EXPECT_EQ(finetune_period(856, 1, true), 850u);
  EXPECT_EQ(finetune_period(856, 8, true), 907u);
  // 855 is not a table entry, so it is scaled rather than looked up, landing one below 856's
  // scaled 849.
  EXPECT_EQ(finetune_period(855, 1, true), 848u);
  EXPECT_EQ(finetune_period(856, 1, false), 849u);  // scaled when the song is not all standard periods
  EXPECT_EQ(finetune_period(0, 5, true), 0u);
}

TEST(Periods, PeriodToNotePicksTheNearestAndHigherOnATie) {
  const int32_t c4 = xm_period(2, 48, 0), cs4 = xm_period(2, 49, 0);
  EXPECT_EQ(period_to_note(2, c4, 0), 48u);
  EXPECT_EQ(period_to_note(2, cs4, 0), 49u);
  EXPECT_EQ(period_to_note(1, 4608 + 32, 0), 48u);  // exactly halfway between notes 47 and 48
  EXPECT_EQ(period_to_note(1, 4608 + 33, 0), 47u);
  // Out-of-range periods clamp to the end notes: a very long period gives note 0, and period 1 in
  // mode 3 gives 119.
  EXPECT_EQ(period_to_note(1, 100000, 0), 0u);
  EXPECT_EQ(period_to_note(3, 1, 0), 119u);
}

TEST(Periods, AmigaEquivalentRemovesTheSampleTuning) {
  ChannelState s3m;
  s3m.c2spd = 8363 * 2;
  ChannelState plain;
  // Doubling c2spd and taking the note at that doubled rate gives the same 428 as a plain
  // ChannelState with the note at 8363.
  EXPECT_EQ(amiga_equivalent_period(FormatKind::S3m, 3, s3m, static_cast<int32_t>(s3m_period(48, 8363 * 2))), 428u);
  EXPECT_EQ(amiga_equivalent_period(FormatKind::S3m, 3, plain, static_cast<int32_t>(s3m_period(48, 8363))), 428u);
  ChannelState xm;
  xm.relative_note = 12;
  EXPECT_EQ(amiga_equivalent_period(FormatKind::Xm, 1, xm, xm_period(1, 36 + 12, 0)), 856u);
  EXPECT_EQ(note_to_period(1, 49, 96), 428u);
  // Notes 0 and 254 map to period 0.
  EXPECT_EQ(note_to_period(1, 0, 96), 0u);
  EXPECT_EQ(note_to_period(1, 254, 96), 0u);
  EXPECT_EQ(note_to_period(0, 49, 96), 1712u);
}

TEST(Periods, Exp1536MatchesThePowerOfTwo) {
  for (int32_t x : {-20000, -1537, -1536, -1, 0, 1, 127, 128, 1535, 1536, 6144, 9216}) {
    EXPECT_NEAR(exp1536(x), std::pow(2.0, x / 1536.0), std::pow(2.0, x / 1536.0) * 1e-6) << x;
  }
  // Far below the float range the result stops at 2^-126 instead of reaching 0.
  EXPECT_EQ(exp1536(-1536 * 200), std::ldexp(1.0f, -126));
  EXPECT_EQ(round_half_away(2.5f), 3.0f);
  EXPECT_EQ(round_half_away(-2.5f), -3.0f);
  // NaN converts to 0, and values too large saturate at INT32_MAX.
  EXPECT_EQ(float_to_i32(NAN), 0);
  EXPECT_EQ(float_to_i32(3e9f), 2147483647);
}

}  // namespace
}  // namespace trevmor
