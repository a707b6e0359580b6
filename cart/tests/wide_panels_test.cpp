// The wide screen's side panels as a game draws them: frames, the one- and two-player right panel, the
// curtain wipe's slide and the NEW HI SCORE banner in the lower left box.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "capsule_flow.h"
#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "house_settings.h"
#include "phases.h"
#include "player_input.h"
#include "qvn.h"
#include "side_panels.h"
#include "video_mode.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

class WidePanels : public testing::Test {
 protected:
  void SetUp() override {
    setenv("QUARN_ENTROPY_SEED", "5", 1);
    harness_.init_quietly();
    game().first_tick = 0;
    game().no_prefs_file = 0;
    house_set(kHouseEdition, kEnhanced);
    apply_options(game());
    ASSERT_TRUE(wide_screen());
  }
  void TearDown() override { unsetenv("QUARN_ENTROPY_SEED"); }
  static GameState& game() { return mutable_game_state(); }
  void draw() {
    qvn_host_select_framebuffer(0);
    game_draw(game());
  }
  static uint8_t at(int32_t x, int32_t y) { return qvn_framebuffer[y * qvn_screen_width + x]; }
  GameHarness harness_;
};

TEST_F(WidePanels, FramesRivetsAndTheOnePlayerNameplate) {
  game().players_mode = kOnePlayer;
  game_start(game());
  game_tick(game(), InputFrame{});
  draw();
  ASSERT_EQ(qvn_screen_width, 486);
  // Rivets near the corners with their shade toward the outer edge.
  EXPECT_EQ(at(3, 2), 244);
  EXPECT_EQ(at(2, 3), 245);
  EXPECT_EQ(at(96, 269), 244);
  EXPECT_EQ(at(95, 270), 245);
  EXPECT_EQ(at(389, 2), 244);
  EXPECT_EQ(at(390, 3), 245);
  // The panel's edges and the second band.
  EXPECT_EQ(at(50, 0), 242);
  EXPECT_EQ(at(98, 100), 242);
  EXPECT_EQ(at(0, 100), 237);
  EXPECT_EQ(at(97, 100), 239);
  // The one-player right panel: the nameplate's window and the hall of fame's box.
  EXPECT_EQ(at(391, 81), 236);
  EXPECT_EQ(at(387, 78), 252);
  EXPECT_EQ(at(480, 213), 243);
  // The pens are the panels' own.
  uint8_t r = 0, g = 0, b = 0;
  qvn_palette_get(238, &r, &g, &b);
  EXPECT_EQ(r, 15);
  EXPECT_EQ(g, 20);
  EXPECT_EQ(b, 36);
}

// The figures in the value colours (NEXT SHOP, the credits) are bright in every row of their glyphs, so no
// stroke is lost at 1x: an 8 whose middle bar fell dark would read as 0.
TEST_F(WidePanels, ValueFiguresAreBrightInEveryRow) {
  game().players_mode = kOnePlayer;
  game_start(game());
  game_tick(game(), InputFrame{});
  draw();
  auto bright = [](uint8_t pen) {
    uint8_t r = 0, g = 0, b = 0;
    qvn_palette_get(pen, &r, &g, &b);
    return 30 * r + 59 * g + 11 * b >= 100 * 120;
  };
  struct Figure {
    const char* name;
    int32_t x0, x1, y;
  };
  for (const Figure& f : {Figure{"NEXT SHOP", 463, 479, 246}, Figure{"credits", 84, 92, 38}}) {
    for (int32_t y = f.y; y < f.y + 6; ++y) {
      int lit = 0;
      for (int32_t x = f.x0; x < f.x1; ++x) lit += bright(at(x, y));
      EXPECT_GE(lit, 2) << f.name << " row " << y - f.y;
    }
  }
}

TEST_F(WidePanels, TwoPlayersShowPlayerTwoOnTheRight) {
  game().players_mode = kTwoAtOnce;
  game_start(game());
  game_tick(game(), InputFrame{});
  draw();
  // No nameplate: its window is background; player two's score box is there.
  EXPECT_EQ(at(391, 81), 239);
  EXPECT_EQ(at(387 + 5, 16), 237);
  EXPECT_EQ(at(387 + 40, 24), 236);
}

TEST_F(WidePanels, TheWipeSlidesEachPanelOutward) {
  game().players_mode = kOnePlayer;
  game_start(game());
  game_tick(game(), InputFrame{});
  qvn_host_select_framebuffer(0);
  std::memset(qvn_framebuffer, 0, size_t(qvn_screen_width) * size_t(qvn_screen_height));
  draw_side_panels(game(), 50);
  // The left panel moved 50 pixels left: its right edge at 48, nothing drawn beyond it.
  EXPECT_EQ(at(48, 100), 242);
  for (int32_t x = 49; x < 437; ++x) ASSERT_EQ(at(x, 100), 0) << x;
  EXPECT_EQ(at(437, 100), 242);
  std::memset(qvn_framebuffer, 0, size_t(qvn_screen_width) * size_t(qvn_screen_height));
  draw_side_panels(game(), 99);
  for (int32_t x = 0; x < qvn_screen_width; ++x) ASSERT_EQ(at(x, 100), 0);
}

TEST_F(WidePanels, NewHiScoreTakesTheHiScoreBox) {
  game().players_mode = kOnePlayer;
  game_start(game());
  game_tick(game(), InputFrame{});
  auto lower_left_pens = [&](uint8_t lo, uint8_t hi) {
    int n = 0;
    for (int32_t y = 246; y < 253; ++y) {
      for (int32_t x = 10; x < 90; ++x) n += at(x, y) >= lo && at(x, y) <= hi;
    }
    return n;
  };
  draw();
  const int hi_score_text = lower_left_pens(76, 81);  // the best score's digits
  EXPECT_GT(hi_score_text, 0);
  hiscore_banner_start(game().hiscore_banner);
  game().hiscore_banner.counter = 20;  // the text shows from here, first in pens 82..87
  draw();
  EXPECT_GT(lower_left_pens(82, 87), 0);
  EXPECT_EQ(lower_left_pens(76, 81), 0);
}

}  // namespace
}  // namespace szorbix
