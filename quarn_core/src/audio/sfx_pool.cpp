// The sixteen sound-effect channels: their records in the console memory, read under a sequence byte,
// and the pool of twenty voices behind them. A channel keeps one voice; a new note that cannot continue
// on it moves the channel to a spare voice and lets the old note fade on a short release list.
#include "quarn/audio/sfx_pool.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quarn/console_memory.h"
#include "seqlock_record.h"

namespace quarn::audio {

namespace {

constexpr float kReplacedFade = 0.005f;  // a replaced note fades within 5 ms

bool wavetable_note(const SfxDefinition& d, uint8_t model) { return plays_wavetable(d, model); }

float pitch_ratio_of(const uint8_t* record) {
  float r;
  std::memcpy(&r, record + kChannelPitchRatio, sizeof r);
  return std::isfinite(r) && r > 0.0f ? r : 1.0f;
}

}  // namespace

SfxChannelMap new_sfx_channel_map() {
  SfxChannelMap m;
  m.voices.reserve(kSfxPoolVoices);
  for (uint32_t i = 0; i < kSfxPoolVoices; ++i) m.voices.push_back(fresh_sfx_voice(12345u + 9999u * i));
  for (uint8_t c = 0; c < 16; ++c) m.channel_voice[c] = c;
  m.released_count = 0;
  for (uint8_t i = 0; i < kSfxSpareVoices; ++i) m.spare[i] = static_cast<uint8_t>(16 + i);
  m.spare_count = kSfxSpareVoices;
  return m;
}

void allocate_voice(SfxChannelMap& map, size_t channel, const SfxVoiceParams& record, const SfxDefinition& definition,
                    float pitch_ratio) {
  uint8_t a = map.channel_voice[channel];
  SfxVoice& old = map.voices[a];
  const bool same_wavetable = wavetable_note(old.definition, old.params[kParamModel]) &&
                              wavetable_note(definition, record[kParamModel]) &&
                              old.definition.bytes[kDefWavetableIndex] == definition.bytes[kDefWavetableIndex];
  if (sfx_voice_active(old) && !same_wavetable) {
    uint8_t g;
    if (map.spare_count > 0) {
      g = map.spare[--map.spare_count];
    } else {
      // No spare left: the oldest fading note is cut dead.
      g = map.released[0];
      std::copy(map.released.begin() + 1, map.released.begin() + map.released_count, map.released.begin());
      --map.released_count;
      stop_sfx_voice(map.voices[g]);
    }
    map.voices[g].noise_seed = old.noise_seed;  // the channel's noise runs on
    release_sounding_sfx_voice(old);
    old.release_time = std::min(old.release_time, kReplacedFade);
    map.released[map.released_count++] = a;
    map.channel_voice[channel] = g;
    a = g;
  }
  SfxDefinition copy = definition;
  fix_drum_model(copy);
  transpose_sfx_definition(copy, pitch_ratio);
  start_sfx_voice(map.voices[a], record, copy);
  map.voices[a].trigger_seen = record[kParamTrigger];
}

void poll_sfx_channels(SfxChannelMap& map, const uint8_t* console_memory, float output_rate) {
  SfxVoiceParams record;
  for (size_t i = 0; i < QUARN_SFX_CHANNEL_COUNT; ++i) {
    const uint8_t* src = console_memory + QUARN_SFX_CHANNELS_OFFSET + 64 * i;
    // Caught mid-write: read again at the next block.
    if (!read_seqlocked_record(src, record.size(), kChannelSequence, record.data())) continue;
    SfxVoice& v = map.voices[map.channel_voice[i]];
    if (record[kParamTrigger] == v.trigger_seen) {
      update_sfx_voice(v, record, output_rate);
      continue;
    }
    SfxDefinition definition;
    if (record[kChannelSource] == 1)
      std::memcpy(definition.bytes.data(),
                  console_memory + QUARN_SFX_DEFINITIONS_OFFSET + kSfxDefinitionSize * record[kChannelDefinition],
                  kSfxDefinitionSize);
    allocate_voice(map, i, record, definition, pitch_ratio_of(record.data()));
  }
}

void compact_released_voices(SfxChannelMap& map) {
  uint8_t kept = 0;
  for (uint8_t k = 0; k < map.released_count; ++k) {
    const uint8_t n = map.released[k];
    if (sfx_voice_active(map.voices[n])) map.released[kept++] = n;
    else map.spare[map.spare_count++] = n;
  }
  map.released_count = kept;
}

}  // namespace quarn::audio
