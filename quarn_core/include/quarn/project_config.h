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

#include "quarn/audio/mix_settings.h"
#include "quarn/picture_scale.h"
#include "quarn/ron.h"

namespace quarn {

// Sent once to the audio engine at start-up, in field order: the engine's own mix record, whose values the
// project replaces whole. The only default they differ on is the equaliser's switch: a project that does not
// name it has the equaliser off, while the engine mixes with it on (and flat) until the project's values come.
struct ProjectMixConfig : audio::MixSettings {
  ProjectMixConfig() { master_eq_enabled = 0; }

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
