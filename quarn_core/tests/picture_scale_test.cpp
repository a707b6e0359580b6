/*
 * Tests the picture-scale helpers: parsing a scale option into a ScaleMode, recognising the two
 * display flags, mode labels, and picking the effective mode from four sources in priority order.
 * layout_picture places a picture of a given size in a window measured in window units, with a
 * device scale factor. The result is one of three kinds: a whole multiple, a picture shrunk
 * because not even one multiple fits, or a free scale. The arithmetic behind it
 * (whole_multiple_fit, whole_multiple_pixels, sane_scale_factor, window_units_of) is checked on
 * its own. picture_rect_for reads the picture size from the system block, and scale_notice_text
 * turns a mode and its layout into a message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quarn/console_memory.h"
#include "quarn/picture_scale.h"

namespace quarn {
namespace {

// One parse row: the input text and the mode it should give, where nullopt means the text is
// rejected.
struct ParseCase {
  const char* text;
  std::optional<ScaleMode> expected;
};

// A factor may carry a '+' sign, leading zeros, an x or X or the suffix that scale_mode_label
// writes, and blanks around it, including non-ASCII ones. The accepted factors run from 1 to 255.
// Names ignore case but need their separator, so "aspectfit" fails. A sign alone, a gap before the
// suffix, trailing letters, blank text and overflowing digits are all rejected.
TEST(ParseScaleMode, AcceptsFactorsAndNamesRejectsTheRest) {
  const ScaleMode three = ScaleMode::fixed(3);
  const std::vector<ParseCase> cases = {
      {"3", three},
      {"3x", three},
      {"+3X", three},
      {"003", three},
      {" \t03\xC3\x97\xE2\x80\x83", three},  // blanks around, a Unicode em space at the end
      {"\xC2\xA0" "255", ScaleMode::fixed(255)},
      {"1", ScaleMode::fixed(1)},
      {"Pixel_Perfect", ScaleMode::pixel_perfect()},
      {"ASPECT-FIT", ScaleMode::aspect_fit()},
      {"Stretch", ScaleMode::stretch()},
      {" stretch ", ScaleMode::stretch()},
      {"0", std::nullopt},
      {"0x", std::nullopt},
      {"256", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"3 x", std::nullopt},
      {"x", std::nullopt},
      {"aspectfit", std::nullopt},
      {"stretchx", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"\xC3\x97", std::nullopt},
  };
  // The message prints the input, so a failing row can be told apart from the others.
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parse_scale_mode(c.text), c.expected) << "input \"" << c.text << "\"";
  }
}

// Only "--scale" and "--fullscreen" match, compared case-sensitively up to the first '='. Whatever
// follows, including a second '=', is ignored, while another prefix or a longer name does not
// match.
TEST(IsDisplayFlag, MatchesOnlyTheTwoNamesUpToTheFirstEquals) {
  EXPECT_TRUE(is_display_flag("--scale"));
  EXPECT_TRUE(is_display_flag("--scale=3"));
  EXPECT_TRUE(is_display_flag("--scale="));
  EXPECT_TRUE(is_display_flag("--fullscreen"));
  EXPECT_TRUE(is_display_flag("--fullscreen=yes=no"));
  EXPECT_FALSE(is_display_flag("scale=3"));
  EXPECT_FALSE(is_display_flag("-scale=3"));
  EXPECT_FALSE(is_display_flag("--scales=3"));
  EXPECT_FALSE(is_display_flag("--Scale=3"));
  EXPECT_FALSE(is_display_flag("--"));
  EXPECT_FALSE(is_display_flag("--difficulty=scale"));
}

// fixed(0) has no factor to show, so it is labelled Pixel Perfect, the same way the effective mode
// and the layout treat it.
TEST(ScaleModeLabel, NamesEveryModeAndTreatsFixedZeroAsPixelPerfect) {
  EXPECT_EQ(scale_mode_label(ScaleMode::pixel_perfect()), "Pixel Perfect");
  EXPECT_EQ(scale_mode_label(ScaleMode::aspect_fit()), "Aspect Fit");
  EXPECT_EQ(scale_mode_label(ScaleMode::stretch()), "Stretch to Fill");
  EXPECT_EQ(scale_mode_label(ScaleMode::fixed(3)), "Fixed 3\xC3\x97");
  EXPECT_EQ(scale_mode_label(ScaleMode::fixed(0)), "Pixel Perfect");
}

// The arguments run from highest to lowest priority, and the first present one wins. With none
// present the result is pixel_perfect. A winning fixed(0) becomes pixel_perfect; it does not fall
// through to the next source, as the row with stretch second shows.
TEST(EffectiveScaleMode, FirstPresentSourceWinsInPriorityOrder) {
  const std::optional<ScaleMode> none;
  const ScaleMode project = ScaleMode::fixed(3);
  EXPECT_EQ(effective_scale_mode(none, none, none, none), ScaleMode::pixel_perfect());
  EXPECT_EQ(effective_scale_mode(none, none, none, project), project);
  EXPECT_EQ(effective_scale_mode(none, none, ScaleMode::aspect_fit(), project), ScaleMode::aspect_fit());
  EXPECT_EQ(effective_scale_mode(none, ScaleMode::stretch(), ScaleMode::aspect_fit(), project),
            ScaleMode::stretch());
  EXPECT_EQ(effective_scale_mode(ScaleMode::fixed(2), ScaleMode::stretch(), none, project), ScaleMode::fixed(2));
  EXPECT_EQ(effective_scale_mode(ScaleMode::fixed(0), ScaleMode::stretch(), none, project),
            ScaleMode::pixel_perfect());
  EXPECT_EQ(effective_scale_mode(none, none, none, ScaleMode::fixed(0)), ScaleMode::pixel_perfect());
}

// One layout row: the window size ww by wh in window units, the device scale s, and the expected
// kind, whole factor and rectangle.
struct LayoutCase {
  const char* name;
  ScaleMode mode;
  float ww, wh, s;
  LayoutKind kind;
  int factor;
  float w, h, x, y;
  float tolerance;  // 0: exact in single precision
};

// Picture 320 x 273 throughout, the size of the cartridge's board picture.
TEST(LayoutPicture, WorkedExamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Pixel perfect in 1280x720 gives 720 / 273 = 2.6, so factor 2 and a 640x546 picture at
  // ((1280-640)/2, (720-546)/2) = (320, 87). With scale 1.5 the window is 2880x1620 device pixels,
  // and factor 3 gives 4.5 device pixels, rounded up to 5, so the width is 1600 / 1.5. The offsets
  // land on whole device pixels: (1620-1365)/2 = 127.5 goes down to 127, and 127 / 1.5 = 84.67.
  // The same rounding puts the 639.9995-wide window's offset at -1. Free-scale sizes are cut to
  // whole pixels (843.96 becomes 843) but are centred without rounding (218.5, 0.25).
  const std::vector<LayoutCase> cases = {
      {"pixel perfect 2x", ScaleMode::pixel_perfect(), 1280, 720, 1, LayoutKind::WholeMultiple, 2, 640, 546, 320,
       87, 0},
      {"fixed 4 capped to 2", ScaleMode::fixed(4), 1280, 720, 1, LayoutKind::WholeMultiple, 2, 640, 546, 320, 87, 0},
      {"scale 1.25 rounds down", ScaleMode::pixel_perfect(), 1024, 576, 1.25f, LayoutKind::WholeMultiple, 2, 512,
       436.8f, 256, 69.6f, 0},
      {"scale 1.5 rounds up", ScaleMode::pixel_perfect(), 1920, 1080, 1.5f, LayoutKind::WholeMultiple, 3,
       1066.6666f, 910, 426.66666f, 84.666664f, 0},  // 1,600 device pixels / 1.5
      {"fixed 3 exact", ScaleMode::fixed(3), 960, 819, 1, LayoutKind::WholeMultiple, 3, 960, 819, 0, 0, 0},
      {"fixed 3 one short", ScaleMode::fixed(3), 959, 819, 1, LayoutKind::WholeMultiple, 2, 640, 546, 159, 136, 0},
      {"margin keeps 2x", ScaleMode::pixel_perfect(), 639.9995f, 546, 1, LayoutKind::WholeMultiple, 2, 640, 546,
       -1, 0, 0},
      {"shrunk to fit", ScaleMode::pixel_perfect(), 300, 200, 1, LayoutKind::ShrunkToFit, 0, 234, 200, 33, 0, 0},
      {"aspect fit", ScaleMode::aspect_fit(), 1280, 720, 1, LayoutKind::FreeScale, 0, 843, 720, 218.5f, 0, 0},
      {"stretch", ScaleMode::stretch(), 1280.5f, 720.7f, 1, LayoutKind::FreeScale, 0, 1280, 720, 0.25f, 0.35f,
       1e-5f},
      {"fixed 0 is pixel perfect", ScaleMode::fixed(0), 1280, 720, 1, LayoutKind::WholeMultiple, 2, 640, 546, 320,
       87, 0},
      {"scale 0 taken as 1", ScaleMode::pixel_perfect(), 1280, 720, 0, LayoutKind::WholeMultiple, 2, 640, 546, 320,
       87, 0},
      {"negative scale taken as 1", ScaleMode::pixel_perfect(), 1280, 720, -2, LayoutKind::WholeMultiple, 2, 640,
       546, 320, 87, 0},
      {"NaN scale taken as 1", ScaleMode::pixel_perfect(), 1280, 720, nan, LayoutKind::WholeMultiple, 2, 640, 546,
       320, 87, 0},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureRect r = layout_picture(c.mode, 320, 273, c.ww, c.wh, c.s);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.whole_factor, c.factor);
    // An exact comparison is used because each expected value is what the single-precision
    // arithmetic yields; only the stretch row needs a tolerance.
    if (c.tolerance == 0) {
      EXPECT_EQ(r.w, c.w);
      EXPECT_EQ(r.h, c.h);
      EXPECT_EQ(r.x, c.x);
      EXPECT_EQ(r.y, c.y);
    } else {
      EXPECT_NEAR(r.w, c.w, c.tolerance);
      EXPECT_NEAR(r.h, c.h, c.tolerance);
      EXPECT_NEAR(r.x, c.x, c.tolerance);
      EXPECT_NEAR(r.y, c.y, c.tolerance);
    }
  }
}

// With a zero-sized picture the fit is taken as 1. The whole-multiple result is then 0 wide at the
// window centre, 640, and free scaling gives a 0x0 rectangle at (640, 360).
TEST(LayoutPicture, DegenerateSizesStayFinite) {
  // A zero-sized picture (before the cartridge sets its resolution) gives infinite quotients.
  const PictureRect whole = layout_picture(ScaleMode::pixel_perfect(), 0, 0, 1280, 720, 1);
  EXPECT_EQ(whole.kind, LayoutKind::WholeMultiple);
  EXPECT_EQ(whole.whole_factor, 1);
  EXPECT_EQ(whole.w, 0);
  EXPECT_EQ(whole.x, 640);
  const PictureRect free = layout_picture(ScaleMode::aspect_fit(), 0, 0, 1280, 720, 1);
  EXPECT_EQ(free.w, 0);
  EXPECT_EQ(free.h, 0);
  EXPECT_EQ(free.x, 640);
  EXPECT_EQ(free.y, 360);
}

// The whole-multiple arithmetic the layout, the window fitting and the scale cycle share.
TEST(WholeMultiple, FitAndDevicePixels) {
  struct FitCase {
    float pw, ph, w, h;
    unsigned expected;
  };
  const std::vector<FitCase> fits = {
      {320, 180, 1280, 720, 4},        // exact
      {320, 180, 1279.9995f, 720, 4},  // a rounding error short still takes it
      {320, 180, 1279, 720, 3},        // the narrower side decides
      {320, 180, 200, 100, 0},         // not even once
      {1, 1, 100000, 100000, 255},     // capped
      {0, 0, 1280, 720, 1},            // no picture yet: the quotient is not a number
      {320, 180, -5, 720, 0},
  };
  for (const FitCase& c : fits) {
    EXPECT_EQ(whole_multiple_fit(c.pw, c.ph, c.w, c.h), c.expected) << c.pw << "x" << c.ph << " in " << c.w << "x" << c.h;
  }

  struct PixelCase {
    unsigned k;
    float w, h, s, expected;
  };
  // A 320 x 180 picture: k x s rounded, one less where rounding up would not fit.
  const std::vector<PixelCase> pixels = {
      {2, 640, 360, 1.0f, 2},
      {3, 960, 540, 1.5f, 4},   // 4.5 rounds up to 5, but 5 / 1.5 x 320 does not fit in 960
      {3, 1067, 600, 1.5f, 5},  // ... and does in 1067 x 600
      {1, 320, 180, 0.25f, 1},  // never below one device pixel
      {2, 640, 360, 1.25f, 2},  // 2.5 rounds to 3: 768 wide does not fit
  };
  for (const PixelCase& c : pixels) {
    EXPECT_EQ(whole_multiple_pixels(c.k, 320, 180, c.w, c.h, c.s), c.expected)
        << c.k << " at " << c.s << " in " << c.w << "x" << c.h;
  }

  // A positive finite factor is kept. Zero, negative, NaN and infinity all become 1, which is why
  // the layout rows with such scales match the s = 1 results.
  EXPECT_EQ(sane_scale_factor(2.0f), 2.0f);
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(sane_scale_factor(bad), 1.0f);
  }
  // Divides device pixels by the scale: 2880 / 1.5 = 1920 and 1620 / 1.5 = 1080.
  const WindowUnits units = window_units_of(2880, 1620, 1.5f);
  EXPECT_EQ(units.w, 1920);
  EXPECT_EQ(units.h, 1080);
}

// The memory reaches only to the end of the system block. The device size 2880x1620 at 1.5 becomes
// 1920x1080 units, which repeats the scale 1.5 layout row: factor 3 and height 910. picture_w and
// picture_h echo the block's size.
TEST(PictureRectFor, ReadsThePictureSizeAndDividesByTheScale) {
  std::vector<uint8_t> memory(QUARN_SYSTEM_BLOCK_OFFSET + QUARN_SYSTEM_BLOCK_SIZE);
  QuarnSystemBlock* block = quarn_system_block(memory.data());
  block->width = 320;
  block->height = 273;
  const PictureRect r = picture_rect_for(memory.data(), ScaleMode::pixel_perfect(), 2880, 1620, 1.5f);
  EXPECT_EQ(r.whole_factor, 3);
  EXPECT_EQ(r.h, 910);
  EXPECT_EQ(r.picture_w, 320);
  EXPECT_EQ(r.picture_h, 273);
}

// A whole multiple shows the label with the factor in use. A fixed factor larger than fits adds
// the factor shown: 4x is asked, but 720 / 273 allows 2. Fixed 3 in 1280x900 fits (900 / 273 =
// 3.3), so nothing is added. A shrunk picture adds the loss of pixel perfection, and stretch gives
// only the mode's name.
TEST(ScaleNoticeText, DescribesWhatTheWindowShows) {
  const auto notice = [](ScaleMode mode, float ww, float wh) {
    return scale_notice_text(mode, layout_picture(mode, 320, 273, ww, wh, 1));
  };
  EXPECT_EQ(notice(ScaleMode::pixel_perfect(), 1280, 720), "Picture scale: Pixel Perfect 2\xC3\x97");
  EXPECT_EQ(notice(ScaleMode::fixed(4), 1280, 720),
            "Picture scale: Fixed 4\xC3\x97, shown at 2\xC3\x97, the most that fits");
  EXPECT_EQ(notice(ScaleMode::stretch(), 1280, 720), "Picture scale: Stretch to Fill");
  EXPECT_EQ(notice(ScaleMode::fixed(3), 1280, 900), "Picture scale: Fixed 3\xC3\x97");
  EXPECT_EQ(notice(ScaleMode::pixel_perfect(), 300, 200),
            "Picture scale: Pixel Perfect, shrunk to fit, no longer pixel perfect");
  EXPECT_EQ(notice(ScaleMode::fixed(2), 300, 200),
            "Picture scale: Fixed 2\xC3\x97, shrunk to fit, no longer pixel perfect");
  EXPECT_EQ(notice(ScaleMode::fixed(0), 1280, 720), "Picture scale: Pixel Perfect 2\xC3\x97");
}

}  // namespace
}  // namespace quarn
