/*
 * Tests reading project.ron into a ProjectConfig. parse_project_config turns RON text into a
 * RonResult that carries either the config or an error. project_config_from_file takes the
 * optional file bytes and an output stream: on any parse failure it writes one warning and returns
 * the full defaults. When the bytes are absent or are not UTF-8 it returns the defaults without
 * writing anything. Keys unknown to the config are skipped, while duplicates, wrong types and
 * wrong shapes reject the whole file.
 */
#include "quarn/project_config.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quarn {
namespace {

// Copies the text byte for byte, as the file's contents are handed over.
std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The shape of the built-in cartridge's file, other tools' keys included.
constexpr const char* kBuiltIn = R"(ProjectConfig(
    active_palette: Some("szorbix_aga"),
    font_paths: ["data/font.rom"],
    font_configs: {"main": (size: 8, baseline: 7)},
    mix_config: ProjectMixConfig(
        bus_drive_drum: 1.5, bus_makeup_drum: 0.85, bus_drive_sfx: 1.2, bus_makeup_sfx: 0.9,
        bus_gain_pcm: 1.0, bus_gain_synth: 0.8, bus_gain_sfx: 0.8, bus_gain_drum: 1.0,
        master_gain_active: 0.5, master_eq_enabled: false,
        master_eq_bands_db: (0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0),
        limiter_enabled: false,
    ),
    import_rules: [("mod,kzvm,xm,s3m", "music")],
    net_allowed_hosts: [],
    sfx_editor: Some((last: None)),
    shader: Neon(curvature: 0.1),
    scale_mode: Some(Fixed(3)),
    // other tools' settings
    three_d_lab: (),
))";

// want sets only the fields whose values differ from the defaults. The file's mix values equal the
// defaults checked in the next test, and the font, shader and editor keys leave no trace in the
// result.
TEST(ProjectConfig, BuiltInShapeReadsWithOtherToolsKeysSkipped) {
  const RonResult<ProjectConfig> got = parse_project_config(kBuiltIn);
  ASSERT_TRUE(got) << got.error.text();
  ProjectConfig want;
  want.active_palette = "szorbix_aga";
  want.mix_config.limiter_enabled = false;
  want.import_rules = {{"mod,kzvm,xm,s3m", "music"}};
  want.scale_mode = ScaleMode::fixed(3);
  EXPECT_EQ(*got.value, want);
}

// The defaults: the limiter is on, the EQ is off with ten bands at 0 dB, and there is no palette,
// no scale mode and no import rules.
TEST(ProjectConfig, DefaultsMatchTheTable) {
  const ProjectConfig d;
  const ProjectMixConfig& m = d.mix_config;
  EXPECT_EQ(d.active_palette, std::nullopt);
  EXPECT_EQ(d.scale_mode, std::nullopt);
  EXPECT_TRUE(d.import_rules.empty());
  EXPECT_EQ(std::vector<float>({m.bus_drive_drum, m.bus_makeup_drum, m.bus_drive_sfx, m.bus_makeup_sfx,
                                m.bus_gain_pcm, m.bus_gain_synth, m.bus_gain_sfx, m.bus_gain_drum,
                                m.master_gain_active}),
            std::vector<float>({1.5f, 0.85f, 1.2f, 0.9f, 1.0f, 0.8f, 0.8f, 1.0f, 0.5f}));
  EXPECT_FALSE(m.master_eq_enabled);
  EXPECT_TRUE(m.limiter_enabled);
  EXPECT_EQ(m.master_eq_bands_db, (std::array<float, 10>{}));
}

// warns true means the row expects the fallback warning and plain defaults, and check is null
// then; otherwise check inspects the result.
struct FileCase {
  const char* name;
  const char* text;
  bool warns;
  std::function<void(const ProjectConfig&)> check;
};

// "()" gives the defaults, but an empty file warns. A partial mix_config keeps the other mix
// defaults, and integers are accepted where floats are expected. The EQ needs exactly ten bands.
// An option needs Some unless implicit_some is enabled. A duplicate key, a trailing character, an
// unknown variant, a wrong struct name, a malformed unknown value and a three-item import rule all
// fall back.
TEST(ProjectConfig, FilesAndTheirFallback) {
  const ProjectConfig defaults;
  const FileCase cases[] = {
      {"empty record", "()", false, [&](const ProjectConfig& c) { EXPECT_EQ(c, defaults); }},
      {"empty file", "", true, nullptr},
      {"limiter only keeps the other mix defaults", "(mix_config: (limiter_enabled: false))", false,
       [&](const ProjectConfig& c) {
         ProjectMixConfig want;
         want.limiter_enabled = false;
         EXPECT_EQ(c.mix_config, want);
       }},
      {"misspelled extra key skipped", "(scale_mode: Some(Fixed(3)), scale_mod: 5)", false,
       [](const ProjectConfig& c) { EXPECT_EQ(c.scale_mode, ScaleMode::fixed(3)); }},
      {"scale modes", "(scale_mode: Some(AspectFit))", false,
       [](const ProjectConfig& c) { EXPECT_EQ(c.scale_mode, ScaleMode::aspect_fit()); }},
      {"scale None", "(scale_mode: None, active_palette: None)", false,
       [&](const ProjectConfig& c) { EXPECT_EQ(c, defaults); }},
      {"integer gains and eq bands", "(mix_config: (master_gain_active: 1, master_eq_bands_db: (1,2,3,4,5,6,7,8,9,-10)))",
       false,
       [](const ProjectConfig& c) {
         EXPECT_EQ(c.mix_config.master_gain_active, 1.0f);
         EXPECT_EQ(c.mix_config.master_eq_bands_db[9], -10.0f);
       }},
      {"bare palette text", "(active_palette: \"szorbix_aga\")", true, nullptr},
      {"nine bands", "(mix_config: (master_eq_bands_db: (0,0,0,0,0,0,0,0,0)))", true, nullptr},
      {"eleven bands", "(mix_config: (master_eq_bands_db: (0,0,0,0,0,0,0,0,0,0,0)))", true, nullptr},
      {"palette twice", "(active_palette: Some(\"a\"), active_palette: Some(\"b\"))", true, nullptr},
      {"stray character", "(active_palette: Some(\"a\"))x", true, nullptr},
      {"unknown scale variant", "(scale_mode: Some(Zoom))", true, nullptr},
      {"bare scale without implicit_some", "(scale_mode: Fixed(3))", true, nullptr},
      {"bare scale with implicit_some", "#![enable(implicit_some)]\n(scale_mode: Fixed(2))", false,
       [](const ProjectConfig& c) { EXPECT_EQ(c.scale_mode, ScaleMode::fixed(2)); }},
      {"text for a number", "(mix_config: (bus_gain_pcm: \"1.0\"))", true, nullptr},
      {"wrong struct name", "MixConfig(active_palette: None)", true, nullptr},
      {"malformed unknown value", "(extra: [1, 2)", true, nullptr},
      {"import rule of three", "(import_rules: [(\"a\", \"b\", \"c\")])", true, nullptr},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = bytes(c.text);
    std::ostringstream out;
    const ProjectConfig got = project_config_from_file(&file, out);
    if (c.warns) {
      EXPECT_EQ(out.str(), "Warning: Failed to parse project.ron into ProjectConfig. Falling back to defaults.\n");
      EXPECT_EQ(got, defaults);  // nothing of a partly read file survives
    } else {
      EXPECT_EQ(out.str(), "");
      // check is called only here, so every row that does not warn must supply one.
      c.check(got);
    }
  }
}

// A null pointer stands for an absent file. A lone 0xE9 byte is not valid UTF-8. Both give the
// defaults and write nothing, unlike a parse failure.
TEST(ProjectConfig, AbsentOrNonUtf8FileFallsBackSilently) {
  std::ostringstream out;
  EXPECT_EQ(project_config_from_file(nullptr, out), ProjectConfig{});
  const std::vector<uint8_t> latin1 = {'(', 'a', ':', ' ', '"', 0xE9, '"', ')'};
  EXPECT_EQ(project_config_from_file(&latin1, out), ProjectConfig{});
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quarn
