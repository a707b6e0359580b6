// The MOD loader and the engine's own MOD trailers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "trevmor/reader.h"
#include "trevmor/song.h"

namespace trevmor {

// One entry of the replacement-sample chunk.
struct SampleExtension {
  uint32_t sample = 0;  // 0-based
  bool interpolate = false;
  std::optional<std::vector<int16_t>> frames;
};

struct StrippedModule {
  Bytes data;               // what remains of the input: the MOD data
  bool trailer_found = false;
  std::vector<SampleExtension> extensions;
};

// Takes the trailer block and then the replacement-sample chunk off the end. Malformed trailers are left
// in the data.
StrippedModule strip_trailers(Bytes bytes);
void apply_sample_extensions(std::vector<Sample>& samples, const std::vector<SampleExtension>& extensions);

// Channel count named by the four signature bytes: 0 when they are no signature, -1 for "FLT8".
int mod_signature_channels(Bytes four);
bool is_protracker_signature(Bytes data);
bool all_periods_standard(const std::vector<Pattern>& patterns, const std::vector<uint8_t>& orders);

struct PanEffectFlags {
  bool ignore_pan_effects = false;
  bool pan_effects_7bit = false;
};
PanEffectFlags scan_pan_effects(const std::vector<Pattern>& patterns, bool protracker);

}  // namespace trevmor
