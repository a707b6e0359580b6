#include "quarn/audio/sfx_pool.h"

namespace quarn::audio {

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

// The channel records drive the voices once the sound-effect channels are wired in; until then the
// channels' voices stay as they are.
void poll_sfx_channels(SfxChannelMap&, const uint8_t*, float) {}

// Belongs with the channel polling above: the release list stays empty until then.
void compact_released_voices(SfxChannelMap&) {}

}  // namespace quarn::audio
