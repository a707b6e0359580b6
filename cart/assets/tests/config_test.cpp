// The cartridge's project configuration and publishing record, read with the player's own readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "quarn/project_config.h"
#include "quarn/publish_record.h"

namespace {

// Reads the whole named file from the folder named by QUARN_CART_DATA, or from cart_data/data when
// that is unset; a file that fails to open yields an empty string.
std::string read_config(const char* name) {
  const char* dir = std::getenv("QUARN_CART_DATA");
  std::ifstream in(std::string(dir ? dir : "cart_data/data") + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CartConfig, ProjectConfigurationHasTheCartridgesChoices) {
  const auto parsed = quarn::parse_project_config(read_config("project.ron"));
  // Stops the test here on a failed parse, printing its error, so the value is never dereferenced
  // when absent.
  ASSERT_TRUE(parsed) << parsed.error.text();
  const quarn::ProjectConfig& config = *parsed.value;
  EXPECT_EQ(config.active_palette, std::optional<std::string>("szorbix_aga"));
  // Comparing the whole struct against a default-built one catches a change to any other mix
  // field, not only the limiter.
  quarn::ProjectMixConfig mix;  // every default but the limiter
  mix.limiter_enabled = false;
  EXPECT_EQ(config.mix_config, mix);
  ASSERT_EQ(config.import_rules.size(), 1u);
  EXPECT_EQ(config.import_rules[0], (quarn::ImportRule{"mod,kzvm,xm,s3m", "music"}));
  EXPECT_EQ(config.scale_mode, std::optional<quarn::ScaleMode>(quarn::ScaleMode::fixed(3)));
}

TEST(CartConfig, PublishingRecordNamesTheGame) {
  const auto parsed = quarn::parse_publish_record(read_config("publish.ron"));
  ASSERT_TRUE(parsed) << parsed.error.text();
  // Name and version are compared exactly, so any edit to either in publish.ron fails here.
  EXPECT_EQ(parsed.value->app_name, "Sorvan Zorbix");
  EXPECT_EQ(parsed.value->version, "1.0.0");
  EXPECT_TRUE(parsed.value->publish_enabled);
  EXPECT_LT(parsed.value->description.size(), 1024u);  // fits its slot of the publish block
}

}  // namespace
