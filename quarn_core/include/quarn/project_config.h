// The cartridge's project configuration ("data/project.ron"): starting palette, mix settings, import
// rules for dropped files, allowed hosts and the cartridge's own picture-scale choice. Every key is
// optional; a file that cannot be read as a whole falls back to the defaults.
#ifndef QUARN_PROJECT_CONFIG_H
#define QUARN_PROJECT_CONFIG_H

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/picture_scale.h"
#include "quarn/ron.h"

namespace quarn {

// Sent once to the audio engine at start-up, in field order.
struct ProjectMixConfig {
  float bus_drive_drum = 1.5f;
  float bus_makeup_drum = 0.85f;
  float bus_drive_sfx = 1.2f;
  float bus_makeup_sfx = 0.9f;
  float bus_gain_pcm = 1.0f;
  float bus_gain_synth = 0.8f;
  float bus_gain_sfx = 0.8f;
  float bus_gain_drum = 1.0f;
  float master_gain_active = 0.5f;
  bool master_eq_enabled = false;
  std::array<float, 10> master_eq_bands_db{};
  bool limiter_enabled = true;

  friend bool operator==(const ProjectMixConfig&, const ProjectMixConfig&) = default;
};

// Where a dropped file goes: a comma-separated list of extensions without dots (empty matches every
// file) and a folder of the user directory.
struct ImportRule {
  std::string extensions;
  std::string folder;

  friend bool operator==(const ImportRule&, const ImportRule&) = default;
};

struct ProjectConfig {
  std::optional<std::string> active_palette;
  ProjectMixConfig mix_config;
  std::vector<ImportRule> import_rules;
  std::vector<std::string> net_allowed_hosts;  // read and kept; nothing uses it
  std::optional<ScaleMode> scale_mode;

  friend bool operator==(const ProjectConfig&, const ProjectConfig&) = default;
};

// The RON text as a ProjectConfig: no extension enabled in advance, nesting limit 128, unknown keys
// skipped, missing keys defaulted, anything else an error.
RonResult<ProjectConfig> parse_project_config(std::string_view text);

// The configuration from the bytes of "data/project.ron" (nullptr when the cartridge has none). Absent or
// not UTF-8: the defaults, silently. A parse failure prints the fallback warning line on `out` and gives
// the defaults.
ProjectConfig project_config_from_file(const std::vector<uint8_t>* file, std::ostream& out);

}  // namespace quarn

#endif
