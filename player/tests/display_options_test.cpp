/*
 * Tests parse_display_options, which looks through the whole argument list for --fullscreen and
 * --scale= only, sets the matching field and adds one warning string for each use of those two
 * options that it cannot accept. Every other argument is left alone, including near misses of the
 * option names. When --scale appears more than once, the last accepted value wins, and a rejected
 * one only adds its warning. Scale names are accepted in other spellings as well, such as
 * Aspect_Fit with capitals and an underscore.
 */
#include "display_options.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Each bad --scale warning is the whole argument exactly as given, followed by this text, so a
// bare --scale gets it too.
const char* kScaleWarning =
    " was not understood: --scale= takes a whole multiple from 1 to 255, or pixel-perfect, aspect-fit or stretch";

TEST(DisplayOptions, NoArgumentsMeansNoOptionsAndNoWarnings) {
  DisplayOptions o = parse_display_options({"quarn"});
  EXPECT_FALSE(o.fullscreen);
  EXPECT_FALSE(o.scale.has_value());
  EXPECT_TRUE(o.warnings.empty());
}

TEST(DisplayOptions, FullscreenTakesNoValue) {
  DisplayOptions o = parse_display_options({"quarn", "--fullscreen=yes"});
  EXPECT_FALSE(o.fullscreen);
  ASSERT_EQ(o.warnings.size(), 1u);
  EXPECT_EQ(o.warnings[0], "--fullscreen=yes was not understood: --fullscreen takes no value");
  EXPECT_TRUE(parse_display_options({"quarn", "--play", "x.cart", "--fullscreen"}).fullscreen);
}

TEST(DisplayOptions, BadScaleValuesWarnWithTheWholeArgument) {
  // 0 and 256 lie just outside the range of 1 to 255, and the last two give no value at all; each
  // one leaves scale unset.
  for (const char* arg : {"--scale=0", "--scale=256", "--scale=", "--scale"}) {
    DisplayOptions o = parse_display_options({"quarn", arg});
    EXPECT_FALSE(o.scale.has_value()) << arg;
    ASSERT_EQ(o.warnings.size(), 1u) << arg;
    EXPECT_EQ(o.warnings[0], std::string(arg) + kScaleWarning);
  }
}

TEST(DisplayOptions, TheLastGoodScaleWins) {
  DisplayOptions o = parse_display_options({"quarn", "--scale=3", "--scale=bogus", "--scale=2"});
  ASSERT_TRUE(o.scale.has_value());
  EXPECT_EQ(*o.scale, ScaleMode::fixed(2));
  EXPECT_EQ(o.warnings.size(), 1u);
  EXPECT_EQ(*parse_display_options({"quarn", "--scale=Aspect_Fit"}).scale, ScaleMode::aspect_fit());
}

TEST(DisplayOptions, OtherArgumentsAreLeftAlone) {
  // Only the exact option names count, so --scaled=4 and --fullscreenx neither set a field nor
  // warn, even though they start like the real options.
  DisplayOptions o = parse_display_options({"quarn", "--scaled=4", "-", "--", "difficulty=hard", "--fullscreenx"});
  EXPECT_FALSE(o.fullscreen);
  EXPECT_FALSE(o.scale.has_value());
  EXPECT_TRUE(o.warnings.empty());
}

}  // namespace
}  // namespace quarn
