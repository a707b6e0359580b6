#include <gtest/gtest.h>

#include <cstring>

#include "entry_internal.h"
#include "game_clock.h"
#include "game_harness.h"
#include "video_mode.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

struct ModeCase {
  const char* name;
  bool modern;
  bool wide;
  int standard;
  int32_t width, height;
  int32_t top, band_shift, bottom, marker_rows;
};

// Only PRESERVATION (not modern) follows NTSC into 230 lines and the NTSC geometry row.
TEST(VideoMode, ResolutionAndGeometryByEditionAndStandard) {
  const ModeCase cases[] = {
      {"enhanced pal", true, true, kPal, 486, 273, 0, 0, 273, 276},
      {"enhanced ntsc", true, true, kNtsc, 486, 273, 0, 0, 273, 276},
      {"restoration ntsc", true, false, kNtsc, 320, 273, 0, 0, 273, 276},
      {"preservation pal", false, false, kPal, 320, 273, 0, 0, 273, 276},
      {"preservation ntsc", false, false, kNtsc, 320, 230, 20, 40, 236, 236},
  };
  GameHarness harness;
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_video_modern(c.modern, c.standard);
    set_wide_screen(c.wide);
    set_video_mode(c.standard);
    EXPECT_EQ(qvn_screen_width, c.width);
    EXPECT_EQ(qvn_screen_height, c.height);
    EXPECT_EQ(harness.console().system().width, uint32_t(c.width));
    EXPECT_EQ(harness.console().system().height, uint32_t(c.height));
    EXPECT_EQ(video_standard(), c.standard);
    EXPECT_EQ(screen_scale(), 1);
    EXPECT_EQ(geometry_top(), c.top);
    EXPECT_EQ(geometry_band_shift(), c.band_shift);
    EXPECT_EQ(geometry_bottom(), c.bottom);
    EXPECT_EQ(geometry_marker_rows(), c.marker_rows);
    EXPECT_EQ(by_standard(1, 2), c.standard == kNtsc ? 2 : 1);
  }
}

TEST(VideoMode, SwitchingTheStandardMovesTheGeometryOnlyWhenNotModern) {
  GameHarness harness;
  set_video_modern(false, kPal);
  switch_video_standard(kNtsc);
  EXPECT_EQ(geometry_standard(), kNtsc);
  EXPECT_EQ(qvn_screen_height, 230);
  set_video_mode(kPal);  // the plain mode change keeps the geometry
  EXPECT_EQ(geometry_standard(), kNtsc);
  EXPECT_EQ(by_geometry(1, 2), 2);

  set_video_modern(true, kNtsc);
  switch_video_standard(kNtsc);
  EXPECT_EQ(geometry_standard(), kPal);
  EXPECT_EQ(qvn_screen_height, 273);
}

TEST(VideoMode, ScaledModeAndPlayfieldWindow) {
  GameHarness harness;
  set_video_modern(true, kPal);
  set_wide_screen(true);
  set_video_mode_scaled(kPal, 2, 2);
  EXPECT_EQ(qvn_screen_width, 972);
  EXPECT_EQ(qvn_screen_height, 546);
  EXPECT_EQ(screen_scale(), 2);

  enter_playfield_view();
  EXPECT_EQ(qvn_draw_state.origin_x, -166);
  EXPECT_EQ(qvn_draw_state.clip_left, 166);
  EXPECT_EQ(qvn_draw_state.clip_right, 805);
  EXPECT_EQ(qvn_draw_state.clip_bottom, 545);
  clip_playfield_band(-100, 60);
  EXPECT_EQ(qvn_draw_state.clip_left, 0);
  EXPECT_EQ(qvn_draw_state.clip_right, 85);
  clip_playfield_band(300, 200);  // past the screen's right edge
  EXPECT_EQ(qvn_draw_state.clip_left, 766);
  EXPECT_EQ(qvn_draw_state.clip_right, 971);
  restore_playfield_clip();
  EXPECT_EQ(qvn_draw_state.clip_left, 166);
  EXPECT_EQ(qvn_draw_state.origin_x, -166);
  leave_playfield_view();
  const DrawState whole{0, 0, 0, 0, 971, 545};
  EXPECT_EQ(std::memcmp(&qvn_draw_state, &whole, sizeof whole), 0);

  // On the normal screen the window calls leave the draw state alone.
  set_wide_screen(false);
  set_video_mode(kPal);
  const DrawState before = qvn_draw_state;
  enter_playfield_view();
  clip_playfield_band(10, 10);
  EXPECT_EQ(std::memcmp(&qvn_draw_state, &before, sizeof before), 0);
}

// Start-up without a preferences file: ENHANCED starts in NTSC on the 486 x 273 screen, the first tick
// opens the options screen at 640 x 200, and closing it brings the game's screen back.
TEST(VideoMode, FirstStartShowsTheOptionsScreenThenTheGameScreen) {
  GameHarness harness;
  harness.init();
  EXPECT_EQ(preferred_standard(game_state()), kNtsc);
  EXPECT_EQ(qvn_screen_width, 486);
  EXPECT_EQ(qvn_screen_height, 273);
  EXPECT_TRUE(harness.console().system().vsync);

  // Three host updates hold at least one game tick.
  for (int i = 0; i < 3 && game_state().top_mode != MODE_OPTIONS; ++i) harness.update();
  EXPECT_EQ(game_state().top_mode, MODE_OPTIONS);
  EXPECT_EQ(qvn_screen_width, 640);
  EXPECT_EQ(qvn_screen_height, 200);

  // The screen waits for FIRE on SAVE PREFERENCES; close it as that would, and the next tick leaves it.
  options_screen_commit(mutable_game_state().options, mutable_game_state().prefs);
  for (int i = 0; i < 3 && game_state().top_mode == MODE_OPTIONS; ++i) harness.update();
  EXPECT_EQ(game_state().top_mode, MODE_TITLE);
  EXPECT_EQ(qvn_screen_width, 486);
  EXPECT_EQ(qvn_screen_height, 273);
}

TEST(VideoMode, PreservationWithoutPreferencesStartsInPal) {
  szorbix_test::set_launch_args({{"edition", "preservation"}});
  GameHarness harness;
  harness.init_quietly();
  EXPECT_EQ(preferred_standard(game_state()), kPal);
  EXPECT_EQ(qvn_screen_width, 320);
  EXPECT_EQ(qvn_screen_height, 273);
}

}  // namespace
}  // namespace szorbix
