#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "playfield_params.h"
#include "screen_fixture.h"
#include "starfields.h"
#include "video_mode.h"

namespace szorbix {
namespace {

class Starfields : public szorbix_test::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    set_playfield_params(0, false);  // level 3: 14, 20, 26, 33 stars
  }
  void TearDown() override {
    reset_playfield_params();
    ScreenTest::TearDown();
  }
};

bool margin_column(int x) { return (x >= -83 && x <= 1 && (x & 1)) || (x >= 291 && x <= 401 && (x & 1)); }

TEST_F(Starfields, TitleLayersMoveEvery2_4_8And16Ticks) {
  TitleStarfield field;
  title_starfield_init(field);
  uint8_t r, g, b;
  qvn_palette_get(179, &r, &g, &b);
  EXPECT_EQ(r, 0x40);
  EXPECT_EQ(g, 0x10);
  EXPECT_EQ(b, 0xC0);
  EXPECT_EQ(field.stars[0].y, 32);
  EXPECT_EQ(field.stars[1].y, 32 + 278 / 14);
  EXPECT_EQ(field.stars[14].y, 32);  // the second layer starts at the top again
  for (int i = 0; i < kTitleStars; ++i) {
    EXPECT_TRUE(field.stars[i].x >= -1 && field.stars[i].x <= 285 && (field.stars[i].x & 1)) << i;
  }

  int moves[4] = {};
  int idle = 0;
  for (int t = 0; t < 64; ++t) {
    const uint8_t mask = title_starfield_step(field);
    if (field.parity == 0) {
      EXPECT_EQ(mask, 0);
    }
    idle += mask == 0;
    for (int l = 0; l < 4; ++l) moves[l] += (mask >> l) & 1;
  }
  EXPECT_EQ(moves[0], 32);
  EXPECT_EQ(moves[1], 16);
  EXPECT_EQ(moves[2], 8);
  EXPECT_EQ(moves[3], 4);
  EXPECT_EQ(idle, 32);
  EXPECT_EQ(field.stars[0].y, 32 + 32);
  EXPECT_EQ(field.stars[14].y, 32 + 16);
}

TEST_F(Starfields, TitleStarsWrapAndFlash) {
  TitleStarfield field;
  title_starfield_init(field);
  field.stars[3].y = 308;
  const uint8_t random_byte = field.random_byte;
  const uint8_t toggle = field.column_toggle;
  EXPECT_EQ(title_starfield_step(field) & 1, 1);
  EXPECT_EQ(field.stars[3].y, 32);
  EXPECT_EQ(field.stars[3].x, 2 * ((random_byte & 0x7F) + toggle) - 129);
  EXPECT_EQ(field.column_toggle, toggle ^ 16);

  // Layer colours, and their flash copies 102 lower while a layer's flash bit is set.
  field.flash_mask = 0;
  EXPECT_EQ(title_starfield_colour(field, 0), 25);
  EXPECT_EQ(title_starfield_colour(field, 3), 30);
  field.flash_mask = 0x5;
  EXPECT_EQ(title_starfield_colour(field, 0), 179);
  EXPECT_EQ(title_starfield_colour(field, 1), 26);
  EXPECT_EQ(title_starfield_colour(field, 2), 183);

  // Every countdown starts at 1, so the first run moves all four layers; the layer-2 step toggles the
  // flash bits of layers 0 and 1, the layer-3 step those of layers 2 and 3.
  title_starfield_init(field);
  EXPECT_EQ(title_starfield_step(field), 0xF);
  EXPECT_EQ(field.flash_mask, 0xF);
  uint8_t seen = 0;
  for (int t = 0; t < 8; ++t) seen |= title_starfield_step(field);  // layer 2 once more, layer 3 not
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(field.flash_mask, 0xC);
}

TEST_F(Starfields, TitleStarsDrawAsPixelsAboveTheirRow) {
  TitleStarfield field;
  title_starfield_init(field);
  for (StarPoint& s : field.stars) s.x = -10;
  field.flash_mask = 0;
  field.stars[40] = {100, 50};  // layer 2
  field.stars[1] = {319, 33};   // layer 0, the top row drawn
  field.stars[2] = {50, 32};    // at row 32: not drawn
  field.stars[3] = {320, 100};  // right of the screen
  title_starfield_draw(field);
  EXPECT_EQ(px(100, 17), 29);
  EXPECT_EQ(px(319, 0), 25);
  EXPECT_EQ(drawn(), 2);
}

TEST_F(Starfields, BoardStarsFillTheMarginsRowAfterRow) {
  BoardStarfield field;
  board_starfield_init(field);
  EXPECT_EQ(field.row_counts[0], 10);
  EXPECT_EQ(field.row_counts[1], 14);
  EXPECT_EQ(field.row_counts[2], 18);
  EXPECT_EQ(field.row_counts[3], 23);
  for (int i = 0; i < 65; ++i) EXPECT_TRUE(margin_column(field.stars[i].x)) << i << " " << field.stars[i].x;
  EXPECT_EQ(field.stars[10].y, 32);
  EXPECT_EQ(field.stars[11].y, 32 + 278 / 14);
  EXPECT_EQ(field.seed, 0x44454550u + 65 + 34);
  for (int i = 0; i < kTwinkleStars; ++i) {
    const TwinkleStar& s = field.twinkle_stars[i];
    if (i < 7) {
      EXPECT_TRUE(s.x >= 19 && s.x <= 300) << i;
    } else {
      EXPECT_TRUE((s.x >= -80 && s.x <= 12) || (s.x >= 307 && s.x <= 399)) << i;
    }
    EXPECT_TRUE(s.y >= 32 && s.y <= 309) << i;
    EXPECT_TRUE(s.timer >= 1 && s.timer <= 125) << i;
    EXPECT_EQ(s.kind, i == 3 || i == 7 ? 1 : 0);
  }
  EXPECT_TRUE(field.spawn_timer >= 50 && field.spawn_timer <= 100);

  set_playfield_params(1, false);  // level 2: 3, 8, 13, 20
  board_starfield_init(field);
  EXPECT_EQ(field.row_counts[0], 2);
  EXPECT_EQ(field.row_counts[1], 6);
  EXPECT_EQ(field.row_counts[2], 9);
  EXPECT_EQ(field.row_counts[3], 14);
}

TEST_F(Starfields, BoardRowsMoveByTheTitleMaskAndWrap) {
  BoardStarfield field;
  board_starfield_init(field);
  field.stars[0].y = 308;
  const int16_t row1_y = field.stars[10].y;
  const int16_t twinkle_timer = field.twinkle_stars[0].timer;
  const uint32_t seed = field.seed;
  board_starfield_step(field, 0, 2, 2);  // nothing moved on the title: nothing happens
  EXPECT_EQ(field.stars[0].y, 308);
  EXPECT_EQ(field.twinkle_stars[0].timer, twinkle_timer);

  board_starfield_step(field, 1, 2, 1);
  EXPECT_EQ(field.stars[0].y, 32);
  EXPECT_TRUE(margin_column(field.stars[0].x));
  EXPECT_EQ(field.seed, seed + 1);
  EXPECT_EQ(field.stars[10].y, row1_y);  // row 1 did not move
  EXPECT_EQ(field.twinkle_stars[0].timer, twinkle_timer - 1);
}

TEST_F(Starfields, DecorativeCapsulesSpawnFallAndAreRemoved) {
  BoardStarfield field;
  board_starfield_init(field);
  field.spawn_timer = 1;
  board_starfield_step(field, 1, 2, 2);
  ASSERT_EQ(field.capsules[0].active, 1);
  EXPECT_EQ(field.capsules[1].active, 0);
  EXPECT_TRUE(field.capsules[0].x >= -80 && field.capsules[0].x <= 399);
  EXPECT_EQ(field.capsules[0].y_tenths % 10, 0);
  EXPECT_TRUE(field.capsules[0].y_tenths >= 40 && field.capsules[0].y_tenths <= 1210);
  EXPECT_TRUE(field.spawn_timer >= 50 && field.spawn_timer <= 100);

  // Spawn mode 1: the capsule keeps falling, none starts.
  field.spawn_timer = 0;
  for (int i = 0; i < 3; ++i) board_starfield_step(field, 1, 1, 1);
  EXPECT_EQ(field.capsules[0].opening, 3);
  EXPECT_EQ(field.capsules[1].active, 0);
  // Variant 0 counts as spawn mode 0: the capsules go at once.
  board_starfield_step(field, 0, 0, 2);
  EXPECT_EQ(field.capsules[0].active, 0);
}

TEST_F(Starfields, CapsuleOpensThenFallsFasterUntilPastTheBottom) {
  FallingCapsule c{};
  falling_capsule_start(c, 100, 50);
  EXPECT_EQ(c.y_tenths, 500);
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(falling_capsule_visible(c));
    falling_capsule_step(c);
  }
  EXPECT_TRUE(falling_capsule_visible(c));
  const int32_t want[] = {510, 527, 551, 582};
  for (int32_t w : want) {
    falling_capsule_step(c);
    EXPECT_EQ(c.y_tenths, w);
  }
  EXPECT_EQ(c.speed_tenths, 38);
  EXPECT_EQ(falling_capsule_bottom(c), 58);
  EXPECT_EQ(falling_capsule_shape(c).height, 5);
  int ticks = 0;
  while (c.active && ticks < 200) {
    falling_capsule_step(c);
    ++ticks;
    EXPECT_LE(c.speed_tenths, 90);
  }
  EXPECT_EQ(c.active, 0);
  EXPECT_GT(c.y_tenths / 10 - c.speed_tenths / 5 - falling_capsule_shape(c).height, 271);
}

TEST_F(Starfields, CapsuleStreakPixels) {
  FallingCapsule c{1, 100, 1000, 24, 6};  // shape row 2, 2 x 4
  falling_capsule_draw(c, false);
  const uint8_t column[] = {43, 43, 7, 7, 43, 7, 42, 6};  // rows 93..100: trail, then the shape
  for (int r = 0; r < 8; ++r) EXPECT_EQ(px(100, 93 + r), column[r]) << r;
  EXPECT_EQ(drawn(), 8);

  clear();
  falling_capsule_draw(c, true);
  EXPECT_EQ(px(100, 95), 255);  // colour 7 through the panels' fixed map
  EXPECT_EQ(px(100, 93), 169);  // colour 43

  clear();
  FallingCapsule wide{1, 200, 1500, 80, 6};  // shape row 8, 3 x 9
  falling_capsule_draw(wide, false);
  EXPECT_EQ(px(199, 150), 43);  // bottom row (43 38 43)
  EXPECT_EQ(px(200, 150), 38);
  EXPECT_EQ(px(201, 150), 43);
  EXPECT_EQ(px(200, 142), 43);  // the shape's top row
  EXPECT_EQ(px(200, 141), 7);   // trail pixel k = 1
  EXPECT_EQ(px(200, 133), 43);  // k = 9, past speed / 10
  EXPECT_EQ(px(200, 126), 43);  // k = 16, the last
  EXPECT_EQ(px(200, 125), 0);
}

TEST_F(Starfields, TwinklesAndOpeningCapsulesDrawTheirSheetPictures) {
  // The medium picture of set 0: a plus of colour 62.
  for (int i = 0; i < 7; ++i) {
    console_.put_sheet(32 + i, 356 + 3, 62, true);
    console_.put_sheet(32 + 3, 356 + (i % 6), 62, true);
  }
  console_.put_sheet(32 + 6, 356 + 5, 9, false);  // transparent
  draw_star_twinkle(0, 1, 50, 60, false);
  EXPECT_EQ(px(47, 60), 62);
  EXPECT_EQ(px(53, 60), 62);
  EXPECT_EQ(px(50, 57), 62);
  EXPECT_EQ(px(53, 62), 0);
  EXPECT_EQ(drawn(), 12);

  clear();
  FallingCapsule c{};
  falling_capsule_start(c, 50, 60);
  c.opening = 2;  // medium
  falling_capsule_draw(c, false);
  EXPECT_EQ(drawn(), 12);
  clear();
  c.opening = 0;  // small: blank sheet here
  falling_capsule_draw(c, false);
  EXPECT_EQ(drawn(), 0);
}

TEST_F(Starfields, PlayAreaBordersFollowTheGeometry) {
  draw_play_area_borders(false);
  EXPECT_EQ(drawn(), 0);
  draw_play_area_borders(true);
  EXPECT_EQ(drawn(), 2 * 136);
  EXPECT_EQ(px(15, 0), 7);
  EXPECT_EQ(px(304, 270), 7);
  EXPECT_EQ(px(304, 271), 0);
  EXPECT_EQ(px(15, 272), 0);

  set_video_modern(false, kNtsc);
  set_video_mode(kNtsc);
  clear();
  draw_play_area_borders(true);
  EXPECT_EQ(drawn(), 2 * 115);  // rows 0..228 of the 230-row screen
  EXPECT_EQ(px(15, 228), 7);
}

TEST_F(Starfields, WideBoardDrawsTheMarginsAndTwinkles) {
  set_playfield_params(0, true);
  use_wide_screen();
  ASSERT_EQ(qvn_screen_width, 486);
  TitleStarfield title;
  title_starfield_init(title);
  BoardStarfield field;
  board_starfield_init(field);
  for (StarPoint& s : title.stars) s.x = 400;  // right of the board: none of the title's stars draws
  for (StarPoint& s : field.stars) s.y = 20;  // above the top: off the screen
  for (TwinkleStar& t : field.twinkle_stars) t.y = 10;
  title.flash_mask = 0;
  field.stars[0] = {-83, 100};   // row 0: the back colour one row higher, then its layer colour
  field.stars[20] = {401, 200};  // row 1
  field.twinkle_stars[0] = {40, 100, 5, 0};
  field.twinkle_stars[8] = {-80, 150, 5, 0};  // beside the board
  console_.put_sheet(16 + 3, 356 + 3, 58, true);  // the large picture's centre gives the resting colour

  enter_playfield_view();
  draw_starfields(field, title, 2);
  leave_playfield_view();
  EXPECT_EQ(px(0, 66), 29);
  EXPECT_EQ(px(0, 67), 25);
  EXPECT_EQ(px(484, 167), 26);
  EXPECT_EQ(px(83 + 40, 67), 58);
  EXPECT_EQ(px(3, 117), 58);
  EXPECT_EQ(drawn(), 5);

  // The title's back layer shows beside the board too, one row higher than on the title.
  clear();
  title.stars[0] = {-10, 80};
  enter_playfield_view();
  draw_starfields(field, title, 2);
  leave_playfield_view();
  EXPECT_EQ(px(73, 46), 29);
  EXPECT_EQ(drawn(), 6);

  // Variant 1 keeps to the board's band and the first seven twinkles, in their fixed colours.
  clear();
  enter_playfield_view();
  draw_starfields(field, title, 1);
  leave_playfield_view();
  EXPECT_EQ(px(83 + 40, 67), 129);
  EXPECT_EQ(drawn(), 1);
}

// A whole game on the wide screen: the title shows the board's margin stars in their layers' colours.
TEST(StarfieldsInTheGame, WideTitleShowsTheMarginStars) {
  szorbix_test::GameHarness harness;
  harness.init();
  for (int i = 0; i < 3 && game_state().top_mode != MODE_OPTIONS; ++i) harness.update();
  options_screen_commit(mutable_game_state().options, mutable_game_state().prefs);
  for (int i = 0; i < 3 && game_state().top_mode == MODE_OPTIONS; ++i) harness.update();
  ASSERT_EQ(game_state().top_mode, MODE_TITLE);
  ASSERT_EQ(qvn_screen_width, 486);
  // The first title page is a picture of its own; wait for a page over the starfields.
  for (int f = 0; f < 5000 && title_draws_background(game_state().title); ++f) harness.frame(2);
  ASSERT_FALSE(title_draws_background(game_state().title));
  for (int f = 0; f < 5; ++f) harness.frame(2);

  const GameState& game = game_state();
  int checked = 0;
  int first = 0;
  for (int row = 0; row < 4; ++row) {
    for (int k = 0; k < game.board_starfield.row_counts[row]; ++k) {
      const StarPoint& star = game.board_starfield.stars[first + k];
      if (star.x < 0 && star.y - 33 >= 0 && star.y - 33 < qvn_screen_height) {
        EXPECT_EQ(harness.console().pixel(star.x + 83, star.y - 33),
                  title_starfield_colour(game.title_starfield, row))
            << row << " " << k;
        ++checked;
      }
    }
    first += game.board_starfield.row_counts[row];
  }
  EXPECT_GT(checked, 10);
  harness.shutdown();
}

}  // namespace
}  // namespace szorbix
