// The sixteen sound-effect channels and the pool of twenty voices behind them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quarn/audio/sfx_voice.h"

namespace quarn::audio {

inline constexpr size_t kSfxPoolVoices = 20;
inline constexpr size_t kSfxSpareVoices = 4;

struct SfxChannelMap {
  std::vector<SfxVoice> voices;                   // contiguous, kSfxPoolVoices
  std::array<uint8_t, 16> channel_voice{};        // logical channel -> voice
  std::array<uint8_t, kSfxSpareVoices> released{};  // voices fading out after a channel moved on
  uint8_t released_count = 0;
  std::array<uint8_t, kSfxSpareVoices> spare{};
  uint8_t spare_count = 0;
};

SfxChannelMap new_sfx_channel_map();

// Gives channel `channel` a voice for a new note (stealing when the pool is spent) and starts it with the
// definition transposed by the record's pitch ratio.
void allocate_voice(SfxChannelMap& map, size_t channel, const SfxVoiceParams& record, const SfxDefinition& definition,
                    float pitch_ratio);

// Reads the sixteen channel records and starts, updates or releases their voices (once per block).
void poll_sfx_channels(SfxChannelMap& map, const uint8_t* console_memory, float output_rate);

// Drops finished voices from the release list (end of block).
void compact_released_voices(SfxChannelMap& map);

}  // namespace quarn::audio
