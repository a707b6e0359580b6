/*
 * Checks the palette parser on a generated source holding every entry, and on sources each broken
 * in one way, comparing the exact error text.
 */
#include "palette/palette_source.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string full_palette() {
  std::string text = "# comment line\n";
  for (int i = 0; i < 256; ++i) {
    char line[32];
    // Entry i is red i, green 255-i, blue i/2; entry 10 becomes "10 0Af505  # note", mixing hex
    // cases and a trailing comment.
    std::snprintf(line, sizeof line, "%d %02X%02x%02X  # note\n", i, i, 255 - i, i / 2);
    text += line;
  }
  return text;
}

TEST(PaletteSource, ReadsEveryEntryWithOpaqueAlpha) {
  const auto result = palette::parse_palette_source(full_palette());
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.image[0], 0);
  EXPECT_EQ(result.image[1], 255);
  EXPECT_EQ(result.image[10 * 4 + 0], 10);
  EXPECT_EQ(result.image[10 * 4 + 1], 245);
  EXPECT_EQ(result.image[10 * 4 + 2], 5);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(result.image[i * 4 + 3], 255);
}

TEST(PaletteSource, RejectsBadSourcesNamingTheProblem) {
  struct Case {
    std::string text;
    std::string error;
  };
  std::string missing = full_palette();
  // Erases entry 200's whole line with its newline, from just after the preceding newline up to
  // the next one.
  missing.erase(missing.find("\n200 ") + 1, missing.find('\n', missing.find("\n200 ") + 1) - missing.find("\n200 "));
  const Case cases[] = {
      {full_palette() + "7 FFFFFF\n", "line 258: entry 7 given twice"},
      {missing, "entry 200 is missing"},
      {"256 000000\n", "line 1: index above 255"},
      {"5 00FF0\n", "line 1: expected six hexadecimal digits RRGGBB"},
      {"5 00FFGG\n", "line 1: expected six hexadecimal digits RRGGBB"},
      {"red 00FF00\n", "line 1: expected an entry index"},
  };
  for (const Case& c : cases) {
    const auto result = palette::parse_palette_source(c.text);
    EXPECT_EQ(result.error, c.error);
  }
}

}  // namespace
