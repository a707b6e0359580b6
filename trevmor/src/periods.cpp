/*
 * Converts between note numbers, periods and playback frequencies for each frequency mode, and
 * maps any mode's period onto one Amiga-style scale. The finetune period table and multipliers are
 * built during static initialisation; the ratio tables are built lazily on first use. exp1536
 * computes 2^(x/1536) from a power-of-two float and two small ratio tables, and it underlies
 * xm_period, note_to_period, period_frequency and amiga_equivalent_period. The last two end in
 * equivalent_from_neutral, which turns a mode's period into a frequency and then into a period at
 * kAmigaEquivalentClock. Saturating float-to-integer helpers keep NaN and oversized results out of
 * integer casts.
 */
#include "trevmor/periods.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "trevmor/player_state.h"

namespace trevmor {

namespace {

// ProTracker 2 finetune table, finetunes 0..7 then -8..-1, three octaves from C-1 down to B-3.
constexpr uint16_t kProTrackerPeriods[16][36] = {
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
     302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318,
     300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316,
     298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314,
     296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312,
     294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309,
     292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307,
     290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305,
     288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339,
     320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337,
     318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335,
     316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332,
     314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330,
     312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328,
     309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325,
     307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323,
     305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
};

// Extends each row by an octave on both sides and stores it ascending (highest note first).
std::array<std::array<uint32_t, 60>, 16> build_finetune_periods() {
  std::array<std::array<uint32_t, 60>, 16> t{};
  for (int f = 0; f < 16; ++f) {
    uint32_t notes[60];  // C-0 .. B-4, descending periods
    // The octave below the table is made by doubling its first 12 periods, e.g. 856 * 2 = 1712 for
    // finetune 0.
    for (int i = 0; i < 12; ++i) notes[i] = uint32_t{kProTrackerPeriods[f][i]} * 2;
    for (int i = 0; i < 36; ++i) notes[12 + i] = kProTrackerPeriods[f][i];
    // The octave above halves the top 12 periods with integer division, so 113 / 2 gives 56.
    for (int i = 0; i < 12; ++i) notes[48 + i] = kProTrackerPeriods[f][24 + i] / 2;
    // Reversing puts the shortest period at index 0, so the finetune-0 row runs from 56 up to
    // 1712; finetune_period reads this row at the same index that kStandardPeriods gives.
    for (int i = 0; i < 60; ++i) t[f][i] = notes[59 - i];
  }
  return t;
}

std::array<float, 16> build_finetune_multipliers() {
  std::array<float, 16> m{};
  for (int f = 0; f < 16; ++f) {
    // Indices 8..15 stand for finetunes -8..-1, matching the table's row order. Each step is 1/96
    // octave, and a higher finetune shortens the period, e.g. index 15 gives s = -1 and a
    // multiplier of 2^(1/96), about 1.0072.
    const int s = f < 8 ? f : f - 16;
    m[f] = static_cast<float>(std::pow(2.0, -s / 96.0));
  }
  return m;
}

// Splits 2^(r/1536) for r in 0..1535: semitone holds the whole twelfths of an octave, and fine
// holds the 128 steps inside one semitone.
struct RatioTables {
  std::array<float, 12> semitone;
  std::array<float, 128> fine;
};

const RatioTables& ratio_tables() {
  // The function-local static is initialised once, on the first call, even when several threads
  // reach it together.
  static const RatioTables t = [] {
    RatioTables r{};
    for (int i = 0; i < 12; ++i) r.semitone[i] = static_cast<float>(std::pow(2.0, i / 12.0));
    for (int j = 0; j < 128; ++j) r.fine[j] = static_cast<float>(std::pow(2.0, j / 1536.0));
    return r;
  }();
  return t;
}

// Float exponent 2^q built from its bits; q below -126 gives 2^-126, above 127 is capped at 2^127.
float pow2_exact(int32_t q) {
  q = std::clamp(q, -126, 127);
  // The biased exponent q + 127 lies in 1..254 and the mantissa is zero, so the result is exactly
  // a power of two and never a denormal, infinity or NaN.
  const uint32_t bits = static_cast<uint32_t>(q + 127) << 23;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

const std::array<uint32_t, 60> kStandardPeriods = {
    57,  60,  64,  67,  71,  76,  80,  85,  90,  95,  101, 107,  113,  120,  127,  135,  143,  151,  160,  170,
    180, 190, 202, 214, 226, 240, 254, 269, 285, 302, 320, 339,  360,  381,  404,  428,  453,  480,  508,  538,
    570, 604, 640, 678, 720, 762, 808, 856, 907, 961, 1017, 1077, 1141, 1209, 1281, 1357, 1440, 1525, 1616, 1712};
const std::array<std::array<uint32_t, 60>, 16> kFinetunePeriods = build_finetune_periods();
const std::array<float, 16> kFinetuneMultipliers = build_finetune_multipliers();
const std::array<uint32_t, 12> kS3mNotePeriods = {1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 907};

PeriodLimits period_limits(uint8_t mode) {
  static constexpr PeriodLimits kLimits[4] = {{1, 32000}, {0, 7679}, {1, 32000}, {64, 32767}};
  // A mode of 4 or above falls back to the first entry's limits.
  return kLimits[mode < 4 ? mode : 0];
}

int32_t clamp_period(const Song& song, int64_t period) {
  // When amiga_limits is set, the range is 452..3424 whatever frequency_mode says.
  const PeriodLimits l = song.amiga_limits ? PeriodLimits{452, 3424} : period_limits(song.frequency_mode);
  return static_cast<int32_t>(std::clamp<int64_t>(period, l.min, l.max));
}

float round_half_away(float v) {
  // This is the largest float below 0.5. Adding it and truncating moves halves away from zero (2.5
  // gives 3, -2.5 gives -3), and 0.49999997 itself stays 0 instead of summing to 1.
  const float half = 0.49999997f;
  return std::trunc(v + (v < 0 ? -half : half));
}

int32_t float_to_i32(float v) {
  if (std::isnan(v)) return 0;
  // 2147483648.0f is 2^31; that value and anything above it, +inf included, saturate instead of
  // overflowing the cast.
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

uint32_t float_to_u32(float v) {
  if (std::isnan(v) || v <= 0.0f) return 0;
  // Zero, negatives and NaN all give 0, and values from 2^32 up saturate.
  if (v >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

float exp1536(int32_t x) {
  // q is floor(x / 1536) for negative x as well, so r always lands in 0..1535; for example x = -1
  // gives q = -1 and r = 1535, i.e. 2^-1 * 2^(11/12) * 2^(127/1536).
  const int32_t q = x >= 0 ? x / 1536 : -((-x + 1535) / 1536);
  const int32_t r = x - 1536 * q;
  const RatioTables& t = ratio_tables();
  // r >> 7 lies in 0..11 and r & 127 in 0..127, so both lookups stay in bounds.
  return pow2_exact(q) * t.semitone[r >> 7] * t.fine[r & 127];
}

uint32_t s3m_period(uint32_t note, uint32_t c2spd) {
  const uint64_t rate = std::clamp<uint32_t>(c2spd, 1, 65535);
  // 133808 is 16 * 8363, so note 48 (C, octave 4) at c2spd 8363 gives 1712 * 133808 >> 4 =
  // 14317456, and 14317456 / 8363 = 1712.
  const uint64_t base = (uint64_t{kS3mNotePeriods[note % 12]} * 133808) >> (note / 12);
  return static_cast<uint32_t>(base / rate);
}

int32_t xm_period(uint8_t mode, uint32_t note, int8_t finetune) {
  // Linear periods drop 64 per semitone and 1 per two finetune units; the arithmetic shift rounds
  // negative finetunes down.
  if (mode == kFreqXmLinear) return 7680 - 64 * static_cast<int32_t>(note) - (finetune >> 1);
  if (mode == kFreqS3m) return static_cast<int32_t>(s3m_period(note, kMiddleCRate));
  // The exponent moves 128 per semitone and 1 per finetune unit; note 48 with finetune 0 gives arg
  // 0 and period 1712, and note 0 gives 1712 * 16 = 27392.
  const int16_t arg = static_cast<int16_t>(6144 - 128 * static_cast<int32_t>(note) - finetune);
  return float_to_i32(round_half_away(exp1536(arg) * 1712.0f));
}

int standard_period_index(uint32_t period) {
  const auto it = std::lower_bound(kStandardPeriods.begin(), kStandardPeriods.end(), period);
  // Only an exact match counts; any other period returns -1, so finetune_period falls back to the
  // multiplier.
  if (it == kStandardPeriods.end() || *it != period) return -1;
  return static_cast<int>(it - kStandardPeriods.begin());
}

uint32_t finetune_period(uint32_t period, uint32_t finetune, bool standard) {
  finetune &= 15;
  if (standard) {
    const int i = standard_period_index(period);
    if (i >= 0) return kFinetunePeriods[finetune][i];
  }
  const float p = static_cast<float>(period) * kFinetuneMultipliers[finetune];
  // The negated test also turns NaN into 0, and a period of 0 gives 0.
  if (!(p > 0.0f)) return 0;
  // 4294967040 is the largest float below 2^32, so only products that would not fit a uint32_t
  // saturate.
  if (p >= 4294967040.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(p);
}

uint32_t period_to_note(uint8_t mode, int32_t period, int8_t finetune) {
  const uint32_t highest = mode == kFreqS3m ? 119 : 118;
  auto period_of = [&](uint32_t k) -> int64_t {
    if (mode == kFreqS3m) return s3m_period(k, kMiddleCRate);
    return xm_period(mode, k, finetune);
  };
  uint32_t lo = 0, hi = highest + 1;  // first k in [lo, hi) with period_of(k) <= period
  // The search needs period_of to be non-increasing as k rises, which holds for each mode's
  // formula here.
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (period_of(mid) <= period) hi = mid;
    else lo = mid + 1;
  }
  // When every note's period is above the target, lo ends at highest + 1 and is pulled back to the
  // highest note.
  uint32_t k = lo > highest ? highest : lo;
  if (k >= 1) {
    const int64_t below = std::llabs(period - period_of(k - 1));
    const int64_t at = std::llabs(period - period_of(k));
    // Picks the closer neighbour, and ties keep k. Linear mode, finetune 0, period 7010: k = 11
    // (6976), below = |7010 - 7040| = 30, at = 34, so the result is note 10.
    if (below < at) return k - 1;
  }
  return k;
}

float period_frequency(uint8_t mode, int32_t period) {
  const float p = static_cast<float>(period);
  switch (mode) {
    case kFreqXmAmiga:
    // Clock divided by period; a period of 0 here divides by zero in float.
    case kFreqS3m: return static_cast<float>(kXmS3mClock) / p;
    // Linear period 4608 (note 48) gives exponent 0, i.e. exactly 8363 Hz; every 768 period units
    // halve or double the frequency.
    case kFreqXmLinear: return 8363.0f * exp1536(9216 - 2 * period);
    default: return static_cast<float>(kPaulaClock) / p;
  }
}

namespace {

// Amiga period at 3579364 Hz of a frequency-mode period already made neutral of the sample's tuning.
uint32_t equivalent_from_neutral(uint8_t mode, int32_t p) {
  float f;
  if (mode == kFreqXmLinear) f = 8363.0f * exp1536(9216 - 2 * p);
  else f = static_cast<float>(kXmS3mClock) / static_cast<float>(p);
  // The result is rounded half away from zero and saturated into uint32_t, so an infinite or NaN
  // ratio cannot reach the cast.
  return float_to_u32(round_half_away(static_cast<float>(kAmigaEquivalentClock) / f));
}

}  // namespace

uint32_t amiga_equivalent_period(FormatKind format, uint8_t mode, const ChannelState& ch, int32_t period) {
  int64_t p;
  if (format == FormatKind::S3m) {
    // The period is scaled by the channel's c2spd relative to 8363, so that all S3M channels share
    // one scale.
    p = int64_t{period} * std::clamp<uint32_t>(ch.c2spd, 1, 65535) / 8363;
    // For negative periods the division is redone so that it rounds down rather than toward zero.
    if (period < 0) p = -((-int64_t{period} * std::clamp<uint32_t>(ch.c2spd, 1, 65535) + 8362) / 8363);
    if (mode == kFreqXmLinear) p = std::clamp<int64_t>(p, 0, 7679);
    else if (mode == kFreqS3m) p = std::clamp<int64_t>(p, 64, 32767);
    else p = std::clamp<int64_t>(p, 1, 32000);
  } else if (mode == kFreqXmLinear) {
    // Adding the relative note and finetune cancels the sample's tuning, leaving the period a
    // plain note would have.
    p = std::clamp<int64_t>(int64_t{period} + 64 * ch.relative_note + (ch.finetune >> 1), 0, 7679);
  } else if (mode == kFreqS3m) {
    p = std::clamp<int64_t>(period, 64, 32767);
  } else {
    // Amiga-style periods are scaled by 2^((finetune + 128 * relative_note) / 1536) for the same
    // reason, then rounded and clamped to 1..32000.
    const float v = static_cast<float>(period) * exp1536(ch.finetune + 128 * ch.relative_note);
    p = std::clamp<int64_t>(float_to_i32(round_half_away(v)), 1, 32000);
  }
  // Amiga mode already uses the target scale, so the clamped period goes back unchanged.
  if (mode == kFreqAmiga) return static_cast<uint32_t>(p);
  return equivalent_from_neutral(mode, static_cast<int32_t>(p));
}

uint32_t note_to_period(uint8_t mode, uint8_t note, uint8_t highest) {
  // Notes 0 and 254 have no pitch and give period 0.
  if (note == 0 || note == 254) return 0;
  // Notes are 1-based and capped at highest, so note 49 becomes n = 48.
  const uint32_t n = std::min(note, highest) - 1u;
  int32_t p;
  if (mode == kFreqXmLinear) {
    // n = 48 gives 7680 - 3072 = 4608; n = 0 gives 7680, which the clamp lowers to 7679.
    p = std::clamp<int32_t>(7680 - 64 * static_cast<int32_t>(n), 0, 7679);
  } else if (mode == kFreqS3m) {
    p = static_cast<int32_t>(std::clamp<uint32_t>(s3m_period(n, kMiddleCRate), 64, 32767));
  } else {
    // The same curve as xm_period with finetune 0, capped at 32000.
    p = std::min(float_to_i32(round_half_away(1712.0f * exp1536(6144 - 128 * static_cast<int32_t>(n)))), 32000);
    if (mode == kFreqAmiga) return static_cast<uint32_t>(p);
  }
  // The converted period is capped at 65535.
  return std::min<uint32_t>(equivalent_from_neutral(mode, p), 65535);
}

}  // namespace trevmor
