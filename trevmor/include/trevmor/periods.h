// Pitch as periods: the period tables and every conversion between notes, periods and frequencies.
#pragma once

#include <array>
#include <cstdint>

#include "trevmor/song.h"

namespace trevmor {

struct ChannelState;

inline constexpr uint32_t kPaulaClock = 3546895;       // PAL
inline constexpr uint32_t kAmigaEquivalentClock = 3579364;
inline constexpr uint32_t kXmS3mClock = 14317456;      // 4 x 3579364
inline constexpr uint32_t kMiddleCRate = 8363;

extern const std::array<uint32_t, 60> kStandardPeriods;                   // ascending
extern const std::array<std::array<uint32_t, 60>, 16> kFinetunePeriods;  // ascending, by finetune nibble
extern const std::array<float, 16> kFinetuneMultipliers;
extern const std::array<uint32_t, 12> kS3mNotePeriods;

struct PeriodLimits {
  int32_t min;
  int32_t max;
};
PeriodLimits period_limits(uint8_t frequency_mode);
// The clamp XM and S3M periods get: 452..3424 with Amiga limits, else the frequency mode's.
int32_t clamp_period(const Song& song, int64_t period);

// Nearest, halves away from zero, on a 32-bit float.
float round_half_away(float v);
// Truncating float to int32: NaN gives 0, 2^31 and above 2147483647.
int32_t float_to_i32(float v);
// Truncating float to uint32: negative gives 0, too large saturates.
uint32_t float_to_u32(float v);

float exp1536(int32_t x);
int32_t xm_period(uint8_t mode, uint32_t note, int8_t finetune);
uint32_t s3m_period(uint32_t note, uint32_t c2spd);
uint32_t finetune_period(uint32_t period, uint32_t finetune, bool standard);
// Index of `period` in kStandardPeriods, or -1.
int standard_period_index(uint32_t period);
uint32_t period_to_note(uint8_t mode, int32_t period, int8_t finetune);
float period_frequency(uint8_t mode, int32_t period);
uint32_t amiga_equivalent_period(FormatKind format, uint8_t mode, const ChannelState& ch, int32_t period);
uint32_t note_to_period(uint8_t mode, uint8_t note, uint8_t highest);

}  // namespace trevmor
