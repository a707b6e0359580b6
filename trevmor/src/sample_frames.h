// Reading sample frames and moving 32.32 fixed-point positions: shared by the sampler and the Paula model.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "trevmor/player_state.h"
#include "trevmor/song.h"

namespace trevmor {

inline int64_t add_saturating(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

inline int64_t sub_saturating(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

inline int64_t mul_saturating(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return r;
}

// A whole frame count as a 32.32 position (saturating for counts of 2^31 and more).
inline int64_t frames_fp(uint64_t frames) {
  return frames >= (uint64_t{1} << 31) ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(frames << 32);
}

// Frame index of a position: its integer part, 0 below 1.0.
inline uint32_t frame_index(int64_t position) {
  return position < (int64_t{1} << 32) ? 0 : static_cast<uint32_t>(position >> 32);
}

inline float frame_fraction(int64_t position) {
  return static_cast<float>(static_cast<uint32_t>(position)) * (1.0f / 4294967296.0f);
}

// One frame as -1..1: 16-bit data when present, else 8-bit. The index must be playable.
inline float frame_value(const Sample& s, uint32_t i) {
  if (s.data16) return static_cast<float>((*s.data16)[i]) * (1.0f / 32768.0f);
  return static_cast<float>(s.data8[i]) * (1.0f / 128.0f);
}

// End of a MOD pass: once the position reaches the end of the part playing, the rest of the sample plays
// its loop part only. False when the channel falls silent (no loop, or the position beyond the data).
inline bool mod_pass_end(ChannelState& ch, const Sample& s, uint32_t playable) {
  if (ch.position < frames_fp(ch.sample_end)) return true;
  ch.position = add_saturating(sub_saturating(ch.position, frames_fp(ch.sample_end)), frames_fp(s.loop_start));
  ch.sample_end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{s.loop_start} + s.loop_length, UINT32_MAX));
  if (ch.sample_end < 3) return false;
  if (ch.position >= frames_fp(playable)) {
    ch.sample_end = 0;
    return false;
  }
  return true;
}

}  // namespace trevmor
