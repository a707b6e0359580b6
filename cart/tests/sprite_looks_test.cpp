/*
 * Checks how sets and stages pick looks, which are strip numbers below 50 or -1 for none. It also
 * checks how a look and a row map to a rectangle on the sheet, and where alien frames come from: a
 * strip or fixed areas of the sheet. The fixture paints known blocks onto the sheet so the blit
 * tests can count the screen pixels that land and those clipped away.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "screen_fixture.h"
#include "sprite_looks.h"
#include "stage_table.h"

namespace szorbix {
namespace {

class SpriteLooks : public szorbix_test::ScreenTest {
 protected:
  // An opaque w x h sprite of one colour at sheet (x, y), the rest of its last word left clear.
  void sprite(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t colour) {
    for (int32_t r = 0; r < h; ++r) {
      for (int32_t c = 0; c < w; ++c) console_.put_sheet(x + c, y + r, colour, true);
    }
  }
};

TEST_F(SpriteLooks, LookMapAndStageLooks) {
  EXPECT_EQ(look_of_set(0), 0);
  EXPECT_EQ(look_of_set(4), 5);
  EXPECT_EQ(look_of_set(25), 4);
  EXPECT_EQ(look_of_set(39), 42);
  EXPECT_EQ(look_of_set(42), 42);
  EXPECT_EQ(look_of_set(49), 49);
  EXPECT_EQ(look_of_set(50), -1);
  EXPECT_EQ(look_of_set(255), -1);
  // Stages below 1 read as stage 1, and stages past 75 cycle back, so 76 reads as 1 and 150 as 75.
  // A variant of 3 has no look.
  EXPECT_EQ(stage_look(0, 0), stage_look(1, 0));
  EXPECT_EQ(stage_look(-4, 1), stage_look(1, 1));
  EXPECT_EQ(stage_look(76, 0), stage_look(1, 0));
  EXPECT_EQ(stage_look(150, 2), stage_look(75, 2));
  EXPECT_EQ(stage_look(5, 3), -1);
  for (int s = 1; s <= 75; ++s) {
    for (int v = 0; v < 3; ++v) EXPECT_TRUE(stage_look(s, v) >= -1 && stage_look(s, v) < 50) << s << " " << v;
  }
}

// Strips 4 and 24 hold the meteors' rocks and 17, 25, 41 and 49 the guardian's halves: the guardian
// boards field their own two, and no other board puts aliens on any of them.
TEST_F(SpriteLooks, AliensKeepOffStripsWithOtherArt) {
  const std::set<int> other_art = {4, 17, 24, 25, 41, 49};
  for (int s = 1; s <= 75; ++s) {
    if (stage_board_type(s) == kBoardGuardian) {
      // Stage 50's guardian uses strips 49 and 17 and every other guardian board uses 25 and 41;
      // only variants 0 and 1 are compared.
      const std::set<int> own = s == 50 ? std::set<int>{49, 17} : std::set<int>{25, 41};
      EXPECT_EQ((std::set<int>{stage_look(s, 0), stage_look(s, 1)}), own) << s;
      continue;
    }
    std::set<int> seen;
    for (int v = 0; v < 3; ++v) {
      const int look = stage_look(s, v);
      EXPECT_EQ(other_art.count(look), 0u) << "stage " << s << " variant " << v << " strip " << look;
      if (look >= 0) {
        // On one board the variants that have a strip must all differ, while -1 may repeat.
        EXPECT_TRUE(seen.insert(look).second) << "stage " << s << " repeats strip " << look;
      }
    }
  }
}

TEST_F(SpriteLooks, StripsFoldIntoTheRightColumnAt927) {
  struct Case {
    int look;
    int32_t y;
    int32_t sheet_x, sheet_y;
  };
  // A look's rows sit at offset 32 x look + y below sheet row 1024, down column x, until offset
  // 927. From there they go on 320 to the right, starting again at 1024. Look 28 row 30 is offset
  // 926 and stays; row 31 is 927 and wraps to 1024; look 29 row 0 is 928 and lands on 1025.
  const Case cases[] = {
      {28, 30, 176, 1024 + 926},
      {28, 31, 176 + 320, 1024},
      {29, 0, 176 + 320, 1025},
      {0, 5, 176, 1029},
  };
  for (const Case& c : cases) {
    LookRect r;
    ASSERT_TRUE(look_frame_rect(c.look, 176, c.y, 40, 50, 9, 7, r));
    EXPECT_EQ(r.sheet_x, c.sheet_x) << c.look << " " << c.y;
    EXPECT_EQ(r.sheet_y, c.sheet_y) << c.look << " " << c.y;
    EXPECT_EQ(r.dest_x, 40);
    EXPECT_EQ(r.dest_y, 50);
    EXPECT_EQ(r.blit_width, 16);
    EXPECT_EQ(r.height, 7);
    EXPECT_EQ(r.width, 9);
  }
  LookRect r;
  EXPECT_FALSE(look_frame_rect(50, 0, 0, 0, 0, 16, 16, r));
  EXPECT_FALSE(look_frame_rect(-1, 0, 0, 0, 0, 16, 16, r));
  EXPECT_FALSE(look_frame_rect(3, 0, 0, 0, 0, 0, 16, r));
}

TEST_F(SpriteLooks, AlienFramesFromTheStripOrTheHeadingArea) {
  LookRect r;
  ASSERT_TRUE(alien_frame_rect(2, 5, 10, 20, r));  // a heading frame
  EXPECT_EQ(r.sheet_x, 592 + 80);
  EXPECT_EQ(r.sheet_y, 1024 + 32);
  EXPECT_EQ(r.width, 16);
  ASSERT_TRUE(alien_frame_rect(2, 19, 10, 20, r));  // a bullet
  EXPECT_EQ(r.sheet_x, 224);
  EXPECT_EQ(r.sheet_y, 1024 + 64);
  EXPECT_EQ(r.width, 4);
  EXPECT_EQ(r.height, 7);
  EXPECT_EQ(r.blit_width, 16);
  ASSERT_TRUE(alien_frame_rect(2, 26, 10, 20, r));
  EXPECT_EQ(r.sheet_x, 272);
  EXPECT_EQ(r.sheet_y, 1024 + 64 + 16);
  EXPECT_FALSE(alien_frame_rect(2, 27, 10, 20, r));
  EXPECT_FALSE(alien_frame_rect(255, 0, 10, 20, r));
}

TEST_F(SpriteLooks, BlitsInsideTheBandAndClippedAtItsEdges) {
  sprite(176, 1024 + 96, 12, 10, 44);  // look 3, frame 0
  alien_frame_blit(3, 0, 100, 40);
  EXPECT_EQ(drawn(44), 120);
  EXPECT_EQ(px(100, 40), 44);
  EXPECT_EQ(px(111, 49), 44);
  EXPECT_EQ(px(112, 40), 0);

  // Half off the left of the band: columns left of 16 stay clear.
  clear();
  // At x 10 the sprite spans columns 10..21 and the band keeps 16..21, so 6 columns of the 8
  // surviving rows land.
  alien_frame_blit(3, 0, 10, 265);
  EXPECT_EQ(px(15, 265), 0);
  EXPECT_EQ(px(16, 265), 44);
  EXPECT_EQ(px(21, 265), 44);
  EXPECT_EQ(px(22, 265), 0);
  EXPECT_EQ(drawn(44), 6 * 8);  // rows 265..272: the playfield bottom cuts the rest

  clear();
  look_blit_silhouette(3, 176, 0, 200, 30, 12, 10);
  // The silhouette paints each opaque pixel in colour 63 instead of its own, so the same 120
  // pixels count as 63 and none as 44.
  EXPECT_EQ(drawn(63), 120);
  EXPECT_EQ(drawn(44), 0);

  clear();
  look_blit(255, 176, 0, 100, 40, 12, 10);
  alien_frame_blit(-1, 0, 100, 40);
  EXPECT_EQ(drawn(44), 0);
}

}  // namespace
}  // namespace szorbix
