#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "game_over_banner.h"
#include "palette_fade.h"
#include "screen_fixture.h"
#include "vector_shapes.h"

namespace szorbix {
namespace {

constexpr uint8_t kPen = 185;

class VectorShapes : public szorbix_test::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    pen_ownership_reset();
  }
};

TEST_F(VectorShapes, SineTableAndShapeTable) {
  EXPECT_EQ(sine_entry(0), 0);
  EXPECT_EQ(sine_entry(30), 8192);
  EXPECT_EQ(sine_entry(90), 16384);
  EXPECT_EQ(sine_entry(180), 0);
  EXPECT_EQ(sine_entry(270), -16384);
  const int counts[4] = {136, 46, 34, 99};
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(vector_shape(s).vertex_count, counts[s]);
    EXPECT_EQ(vector_shape(s).edge_count, counts[s]);
  }
  EXPECT_EQ(vector_shape(5).vertex_count, 0);
  EXPECT_EQ(vector_shape(4).edge_count, vector_shape(4).vertex_count);  // closed polygons
}

TEST_F(VectorShapes, ProjectionRotatesAndDividesByTheDistance) {
  ProjectedShape p;
  // The lettering's first polygon is the rectangle (16, -150) (16, 90) (140, 90) (140, -150).
  project_rotated(p, kGameOverShape, 256, 0);
  EXPECT_EQ(p.x[0], 164);
  EXPECT_EQ(p.y[0], 100);  // (-150 x 16384) >> 16 is -38
  EXPECT_EQ(p.x[2], 195);
  EXPECT_EQ(p.y[2], 160);
  // Half a turn (360 half-degrees) mirrors through the centre.
  project_rotated(p, kGameOverShape, 256, 360);
  EXPECT_EQ(p.x[0], 160 - 4);
  EXPECT_EQ(p.y[0], 138 + 37);
  // A distance of 0 counts as 1.
  ProjectedShape q;
  project_rotated(p, kGameOverShape, 0, 0);
  project_rotated(q, kGameOverShape, 1, 0);
  for (int i = 0; i < p.count; ++i) {
    EXPECT_EQ(p.x[i], q.x[i]) << i;
    EXPECT_EQ(p.y[i], q.y[i]) << i;
  }
  // NTSC geometry raises everything by its top offset.
  set_video_modern(false, kNtsc);
  project_scaled(p, kGameOverShape, 64);
  EXPECT_EQ(p.x[0], 16 * 32 / 64 + 160);
  EXPECT_EQ(p.y[0], -150 * 32 / 64 - 20 + 138);
  project_scaled(q, kGameOverShape, 0);
  EXPECT_EQ(q.x[2], 140 * 32 + 160);
}

TEST_F(VectorShapes, FilledLetteringUsesTheEvenOddRule) {
  ProjectedShape p;
  project_rotated(p, kGameOverShape, 256, 0);
  draw_filled(p, kPen);
  // The O: outer columns 164..194 and rows 100..159, its counter 174..184 by 110..149.
  EXPECT_EQ(px(164, 100), kPen);
  EXPECT_EQ(px(194, 159), kPen);
  EXPECT_EQ(px(163, 120), 0);
  EXPECT_EQ(px(195, 120), 0);
  EXPECT_EQ(px(164, 160), 0);
  EXPECT_EQ(px(170, 120), kPen);
  EXPECT_EQ(px(174, 120), 0);
  EXPECT_EQ(px(184, 149), 0);
  EXPECT_EQ(px(185, 120), kPen);
  EXPECT_EQ(px(180, 150), kPen);
  // Nothing leaves the band of columns 16..303.
  for (int32_t y = 0; y < qvn_screen_height; ++y) {
    for (int32_t x : {0, 15, 304, 319}) EXPECT_EQ(px(x, y), 0) << x << "," << y;
  }
}

TEST_F(VectorShapes, OnTheWideScreenShapesMayCoverTheSidePanels) {
  use_wide_screen();
  enter_playfield_view();
  ProjectedShape p;
  project_rotated(p, kGameOverShape, 64, 0);
  draw_filled(p, kPen);
  const DrawState after = qvn_draw_state;
  leave_playfield_view();
  // The M's right stem lies at board columns -48..-9, beside the board.
  EXPECT_EQ(px(83 - 48, 200), kPen);
  EXPECT_EQ(px(83 - 9, 200), kPen);
  EXPECT_EQ(px(83 - 8, 200), 0);
  EXPECT_EQ(px(83 - 63, 200), 0);
  // The board's own clip is back afterwards.
  EXPECT_EQ(after.clip_left, 83);
  EXPECT_EQ(after.clip_right, 402);
}

TEST_F(VectorShapes, OutlinesAreClippedToTheBandAndTheBottom) {
  // Scale 320 draws the logo's largest ring (1200 units) at a tenth of its size round the centre.
  draw_shape_outline({0, 320}, kPen);
  int drawn = 0;
  for (int32_t y = 0; y < qvn_screen_height; ++y) {
    for (int32_t x = 0; x < qvn_screen_width; ++x) {
      if (px(x, y) != kPen) continue;
      ++drawn;
      const double r = std::hypot(x - 160, y - 138);
      EXPECT_TRUE(r > 100 && r < 124) << x << "," << y;
    }
  }
  EXPECT_GT(drawn, 600);

  // 1.6 times larger: the ring crosses the band's edges and the bottom, and nothing lands outside.
  clear();
  draw_shape_outline({0, 200}, kPen);
  drawn = 0;
  int on_edge = 0;
  for (int32_t y = 0; y < qvn_screen_height; ++y) {
    for (int32_t x = 0; x < qvn_screen_width; ++x) {
      if (px(x, y) != kPen) continue;
      ++drawn;
      EXPECT_TRUE(x >= 16 && x <= 303 && y <= 272) << x << "," << y;
      on_edge += x == 16 || x == 303 || y == 272;
    }
  }
  EXPECT_GT(drawn, 0);
  EXPECT_GT(on_edge, 0);  // edges are cut at the border, not dropped
}

TEST_F(VectorShapes, ColourDriftsAndTheVectorPen) {
  ColourDrift d{{0xA1234, 0x5FFFF, 0xF0000}, {0, 0, 0}};
  EXPECT_EQ(colour_drift_rgb(d), 0xAA55FFu);
  d = ColourDrift{{0xEFFFF, 0x10000, 5}, {0x20000, -0x20000, 7}};
  colour_drift_step(d);
  EXPECT_EQ(d.components[0], 0xFFFFF);  // held in the top sixteenth, fraction kept
  EXPECT_EQ(d.components[1], 0);        // below 0: stopped
  EXPECT_EQ(d.velocities[1], 0);
  EXPECT_EQ(d.components[2], 12);

  uint32_t counter = 0;
  colour_drift_init(d, counter, 0xF0000, 0x6000, true);
  EXPECT_EQ(counter, 3u);
  EXPECT_EQ(d.velocities[0], 0);  // lowbias32(0) = 0
  EXPECT_EQ(d.velocities[1], -static_cast<int32_t>(0x688990C0u % 0x6000u));
  EXPECT_EQ(d.components[2], 0xF0000);

  EXPECT_EQ(vector_pen(0x123456), kPen);
  uint8_t r, g, b;
  qvn_palette_get(kPen, &r, &g, &b);
  EXPECT_EQ(r, 0x12);
  EXPECT_EQ(g, 0x34);
  EXPECT_EQ(b, 0x56);
  EXPECT_EQ(pen_clash_count(), 0);
}

TEST_F(VectorShapes, TitleDriftRunsThreeCycles) {
  TitleDrift drift;
  title_drift_init(drift, 7);
  EXPECT_EQ(drift.counter, 10u);
  int running = 0;
  while (title_drift_step(drift) != 0) {
    ++running;
    ASSERT_LT(running, 10000);
  }
  EXPECT_EQ(running, 3 * 188 - 1);  // a cycle ends on the step whose countdown was below 11
  EXPECT_EQ(drift.cycles, 3);
  EXPECT_EQ(drift.counter, 16u);
  EXPECT_EQ(title_drift_step(drift), 0);
}

TEST(GameOverBanner, FliesInTurningThenOut) {
  GameOverBanner banner;
  game_over_banner_start(banner, 99);
  EXPECT_EQ(banner.drawn_distance, 2500);
  EXPECT_EQ(banner.drawn_angle, 170);
  EXPECT_EQ(banner.counter, 102u);
  EXPECT_EQ(game_over_banner_colour(banner), 0u);
  int steps = 0;
  while (game_over_banner_step(banner)) {
    ++steps;
    if (steps == 1) {
      EXPECT_EQ(banner.drawn_distance, 2500);
      EXPECT_EQ(banner.drawn_angle, 186);
      EXPECT_EQ(banner.distance, 2480);
    }
    if (steps == 124) {
      EXPECT_EQ(banner.speed, -20);
    }
    if (steps == 125) {  // at the viewer after 2,500 / 20 ticks
      EXPECT_EQ(banner.distance, 2);
      EXPECT_EQ(banner.speed, 16);
      EXPECT_EQ(banner.angle, 0);
      EXPECT_EQ(banner.counter, 105u);
    }
    ASSERT_LT(steps, 1000);
  }
  EXPECT_EQ(steps, 125 + 131);  // the 132nd tick out reaches 2,100 and ends it
  EXPECT_EQ(banner.done, 1);
  EXPECT_FALSE(game_over_banner_step(banner));
}

TEST_F(VectorShapes, BannerDrawsTheLetteringWithThePen) {
  GameOverBanner banner;
  game_over_banner_start(banner, 1);
  banner.drawn_distance = 256;
  banner.drawn_angle = 0;
  game_over_banner_draw(banner, kPen);
  EXPECT_EQ(px(170, 120), kPen);
  EXPECT_EQ(px(180, 120), 0);
}

}  // namespace
}  // namespace szorbix
