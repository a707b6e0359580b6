/*
 * Decodes project.ron text into a ProjectConfig through the RON field visitor. read_project_config
 * walks the top-level fields and hands mix_config to read_mix_config, which fills floats from a
 * table of member pointers and reads the booleans and the EQ band tuple by name. Unknown field
 * names are ignored, and absent fields keep the struct's default values. project_config_from_file
 * returns defaults for a null file, invalid UTF-8 or a parse failure, and writes a warning to the
 * stream only for a parse failure.
 */
#include "quarn/project_config.h"

#include <ostream>

#include "quarn/scale_mode_ron.h"
#include "quarn/utf8.h"

namespace quarn {

namespace {

ProjectMixConfig read_mix_config(const RonIn& in) {
  ProjectMixConfig mix;
  // Field name to member; booleans and the band tuple are handled below.
  static constexpr struct {
    std::string_view name;
    float ProjectMixConfig::*member;
  } kFloats[] = {
      {"bus_drive_drum", &ProjectMixConfig::bus_drive_drum},
      {"bus_makeup_drum", &ProjectMixConfig::bus_makeup_drum},
      {"bus_drive_sfx", &ProjectMixConfig::bus_drive_sfx},
      {"bus_makeup_sfx", &ProjectMixConfig::bus_makeup_sfx},
      {"bus_gain_pcm", &ProjectMixConfig::bus_gain_pcm},
      {"bus_gain_synth", &ProjectMixConfig::bus_gain_synth},
      {"bus_gain_sfx", &ProjectMixConfig::bus_gain_sfx},
      {"bus_gain_drum", &ProjectMixConfig::bus_gain_drum},
      {"master_gain_active", &ProjectMixConfig::master_gain_active},
  };
  // Each name is checked against the float table first. A match writes through its member pointer
  // and returns, so the name checks below see only non-float fields.
  in.for_each_field("ProjectMixConfig", [&](std::string_view name, const RonIn& value) {
    for (const auto& f : kFloats) {
      if (name == f.name) {
        mix.*f.member = value.as_f32();
        return;
      }
    }
    if (name == "master_eq_enabled") {
      mix.master_eq_enabled = value.as_bool();
    } else if (name == "limiter_enabled") {
      mix.limiter_enabled = value.as_bool();
    } else if (name == "master_eq_bands_db") {
      // as_tuple requires exactly as many elements as the band array holds, so a wrong count fails
      // the whole parse instead of filling part of the array.
      const std::vector<RonIn> bands = value.as_tuple(mix.master_eq_bands_db.size());
      for (size_t i = 0; i < bands.size(); ++i) mix.master_eq_bands_db[i] = bands[i].as_f32();
    }
  });
  return mix;
}

ProjectConfig read_project_config(const RonIn& in) {
  ProjectConfig config;
  in.for_each_field("ProjectConfig", [&](std::string_view name, const RonIn& value) {
    if (name == "active_palette") {
      // None leaves the default. Some(...) sets the palette, and so does a bare string when
      // implicit_some is enabled.
      if (auto some = value.as_option()) config.active_palette = some->as_string();
    } else if (name == "mix_config") {
      config.mix_config = read_mix_config(value);
    } else if (name == "import_rules") {
      for (const RonIn& rule : value.as_list()) {
        // Each rule must be a two-element tuple of strings, and rules are appended in the order
        // written.
        const std::vector<RonIn> pair = rule.as_tuple(2);
        config.import_rules.push_back({pair[0].as_string(), pair[1].as_string()});
      }
    } else if (name == "net_allowed_hosts") {
      for (const RonIn& host : value.as_list()) config.net_allowed_hosts.push_back(host.as_string());
    } else if (name == "scale_mode") {
      if (auto some = value.as_option()) config.scale_mode = read_scale_mode(*some);
    }
  });
  return config;
}

}  // namespace

RonResult<ProjectConfig> parse_project_config(std::string_view text) {
  return ron_decode<ProjectConfig>(text, read_project_config);
}

ProjectConfig project_config_from_file(const std::vector<uint8_t>* file, std::ostream& out) {
  if (file == nullptr) return {};
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  // Invalid UTF-8 returns defaults silently, unlike a parse failure, which also prints a warning.
  if (!is_valid_utf8(text)) return {};
  RonResult<ProjectConfig> parsed = parse_project_config(text);
  if (!parsed) {
    out << "Warning: Failed to parse project.ron into ProjectConfig. Falling back to defaults." << std::endl;
    return {};
  }
  return std::move(*parsed.value);
}

}  // namespace quarn
