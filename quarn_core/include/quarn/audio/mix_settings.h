// The mix configuration as the engine uses it; SetMix replaces it whole. The project's configuration
// (ProjectMixConfig) is this same record.
#pragma once

#include <array>
#include <cstdint>

namespace quarn::audio {

// The values the engine mixes with until the project's arrive.
struct MixSettings {
  float bus_drive_drum = 1.5f;
  float bus_makeup_drum = 0.85f;
  float bus_drive_sfx = 1.2f;
  float bus_makeup_sfx = 0.9f;
  float bus_gain_pcm = 1.0f;
  float bus_gain_synth = 0.8f;
  float bus_gain_sfx = 0.8f;
  float bus_gain_drum = 1.0f;
  float master_gain_active = 0.5f;
  uint32_t master_eq_enabled = 1;
  std::array<float, 10> master_eq_bands_db{};
  uint32_t limiter_enabled = 1;

  friend bool operator==(const MixSettings&, const MixSettings&) = default;
};

}  // namespace quarn::audio
