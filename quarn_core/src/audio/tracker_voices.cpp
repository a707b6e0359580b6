#include "tracker_voices.h"

#include <algorithm>

namespace quarn::audio {

void sample_song_meters(const trevmor::Song& song, const trevmor::PlayerState& player, MeterEntries& meters) {
  const size_t n = std::min<size_t>(meters.size(), player.channels.size());
  for (size_t j = 0; j < n; ++j) {
    const trevmor::ChannelState& ch = player.channels[j];
    float level;
    uint32_t pitch;
    if (song.format == trevmor::FormatKind::Mod) {
      bool sounding = ch.sample_end >= 3 && ch.amiga_period != 0;
      level = sounding ? std::clamp(ch.volume + ch.tremolo_offset, 0.0f, 64.0f) : 0.0f;
      pitch = ch.output_period;
    } else {
      level = ch.active ? 64.0f * ch.output_volume : 0.0f;
      pitch = ch.amiga_period;
    }
    MeterEntry& e = meters[j];
    e.instrument = ch.instrument;
    e.pitch = static_cast<uint16_t>(pitch);
    e.level = std::max(e.level, level);
  }
}

// The tagged-instrument voices, and the curve and wavetable caches of the synthesis engines, come with
// the sound-effect synthesiser; until then these steps have nothing to do.
void start_tracker_voiced_notes(AudioEngineState&) {}
void follow_tracker_voices(AudioEngineState&) {}
void refresh_voice_tables(AudioEngineState&, const uint8_t*) {}

}  // namespace quarn::audio
