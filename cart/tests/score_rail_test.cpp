#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "phases.h"
#include "player_input.h"
#include "qvn.h"
#include "side_panels.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

class ScoreRail : public testing::Test {
 protected:
  void SetUp() override {
    setenv("QUARN_ENTROPY_SEED", "55", 1);
    harness_.init_quietly();
    // The rail caches its frame and icons from the built sheet.
    ASSERT_TRUE(szorbix_test::load_built_data());
    side_panel_init(panel_);
    clear();
  }
  void TearDown() override { unsetenv("QUARN_ENTROPY_SEED"); }
  static void clear() {
    qvn_gfx_reset_clip();
    std::memset(qvn_framebuffer, 0, size_t(qvn_screen_width) * size_t(qvn_screen_height));
  }
  static uint8_t at(int x, int y) { return qvn_framebuffer[y * qvn_screen_width + x]; }
  // Pixels of the box in the pens first..first + 2 (a ship icon's).
  static int ship_pixels(int x0, int y0, int first) {
    int n = 0;
    for (int y = y0; y < y0 + 6; ++y) {
      for (int x = x0; x < x0 + 16; ++x) n += at(x, y) >= first && at(x, y) <= first + 2;
    }
    return n;
  }
  static int lit(int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) n += at(x, y) != 0;
    }
    return n;
  }
  GameHarness harness_;
  SidePanel panel_{};
};

TEST_F(ScoreRail, CreditsShowDigitsUpTo99995ThenSixBlocks) {
  panel_.players[0].credits = 99995;
  side_panel_draw(panel_);
  EXPECT_EQ(lit(120, 123, 12, 17), 0);  // five digits: nothing in a sixth place
  EXPECT_GT(lit(116, 119, 12, 17), 0);
  EXPECT_EQ(at(101, 13), 0);            // the middle column of a "9" is open on its second row
  clear();
  panel_.players[0].credits = 99996;
  side_panel_draw(panel_);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(lit(100 + 4 * i, 102 + 4 * i, 12, 17), 18) << "block " << i;
    EXPECT_EQ(at(100 + 4 * i, 12), 64);
    EXPECT_EQ(at(100 + 4 * i, 17), 69);
  }
}

TEST_F(ScoreRail, ScoresAreEightDigitsOrTheContinuePrompt) {
  panel_.players[0].score = 0;
  side_panel_draw(panel_);
  for (int d = 0; d < 8; ++d) EXPECT_GT(lit(84 - 8 * d, 91 - 8 * d, 12, 17), 0) << d;
  uint8_t codes[8];
  continue_glyphs(false, codes);
  EXPECT_EQ(codes[0], 10);
  EXPECT_EQ(codes[7], 16);
  continue_glyphs(true, codes);
  for (uint8_t c : codes) EXPECT_EQ(c, kRailBlank);
  // A blinking prompt leaves player two's score place empty.
  clear();
  panel_.players[1].awaiting_continue = 1;
  panel_.players[1].continue_blink = 1;
  side_panel_draw(panel_);
  EXPECT_EQ(lit(212, 275, 12, 17), 0);
}

TEST_F(ScoreRail, OneShipIconPerLifeBeyondTheFirst) {
  const struct {
    int32_t lives;
    int icons;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {5, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lives);
    clear();
    panel_.players[0].lives = c.lives;
    side_panel_draw_margins(panel_, 1);
    int icons = 0;
    for (int i = 0; i < 5; ++i) icons += ship_pixels(0, 28 + 7 * i, 94) > 20;
    EXPECT_EQ(icons, c.icons);
  }
  // The right column only shows player two in a two-player game.
  clear();
  panel_.players[1].lives = 3;
  side_panel_draw_margins(panel_, 8);
  EXPECT_EQ(ship_pixels(304, 28, 97), 0);
  panel_.two_players = 1;
  side_panel_draw_margins(panel_, 8);
  EXPECT_GT(ship_pixels(304, 28, 97), 20);
}

TEST_F(ScoreRail, TheClockIsReadEvery3000Ticks) {
  side_panel_step(mutable_game_state());
  set_clock_shown(panel_, true);
  rail_clock_step(panel_);  // the first step reads the time at once
  EXPECT_EQ(panel_.clock_countdown, 2999);
  const uint16_t minute_units = panel_.clock_picture[6] & 0x000E;
  EXPECT_NE(minute_units, 0);  // every digit has ink on its bottom row
  panel_.clock_hour = 99;
  for (int i = 0; i < 2999; ++i) rail_clock_step(panel_);
  EXPECT_EQ(panel_.clock_hour, 99);  // not read again yet
  rail_clock_step(panel_);
  EXPECT_LT(panel_.clock_hour, 24);
  EXPECT_EQ(panel_.clock_countdown, 2999);
  // Setting up a game with the clock on shows the time at once.
  panel_.clock_picture[6] = 0;
  side_panel_reset(panel_);
  EXPECT_NE(panel_.clock_picture[6], 0);
  EXPECT_EQ(panel_.shows_clock, 1);
}

TEST_F(ScoreRail, TheGameRefreshesTheRailEveryTick) {
  GameState& game = szorbix_test::game_on_title();
  game.players_mode = kOnePlayer;
  game_start(game);
  EXPECT_EQ(game.side_panel.continues, 2);
  game.players[0].purse.credits = 777;
  game.players[0].score = 1234;
  game_tick(game, InputFrame{});
  EXPECT_EQ(game.side_panel.players[0].credits, 777u);
  EXPECT_EQ(game.side_panel.players[0].score, 1234u);
  EXPECT_EQ(game.side_panel.players[0].counted, 1);
  EXPECT_EQ(game.side_panel.two_players, 0);
}

}  // namespace
}  // namespace szorbix
