// Faults a player sees, checked in whole games on the real built graphics banks and palette: blasts on
// every tick, the aliens' colours after each warp, the wide layout's right-hand aliens, the wide panels'
// spare ships and TIME, the group-bonus popup, the storm's ENTERING text and the title's logo outlines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "bench.h"
#include "cash_sucker.h"
#include "collision.h"
#include "motion_script.h"
#include "debris.h"
#include "formation.h"
#include "game_clock.h"
#include "game_harness.h"
#include "palette_fade.h"
#include "phases.h"
#include "players.h"
#include "title.h"
#include "qvn.h"
#include "sprite_looks.h"
#include "video_mode.h"
#include "weapons.h"

namespace szorbix {
namespace {

using szorbix_test::aliens_seen;
using Seen = szorbix_test::AliensSeen;

using szorbix_test::sheet_opaque;
bool shows(uint8_t pen) { return szorbix_test::pen_shows(pen); }

class PictureFaults : public szorbix_test::GameTest {
 protected:
  PictureFaults() : GameTest("4242", 1) {}
  void SetUp() override {
    GameTest::SetUp();
    ASSERT_TRUE(szorbix_test::load_built_data());
  }
  // A tick with the ship shielded, so that the run is not cut short by a death.
  void shielded_tick() {
    game().players[0].ship.shield_ticks = 1000;
    tick();
  }
  int play_until(int phase, int limit) {
    int n = 0;
    while (game().phase != phase && n < limit) {
      shielded_tick();
      ++n;
    }
    return n;
  }
};

// A blast (toggle 2, 3) is drawn on every tick of its life; a plain fragment with toggle 0 every second.
TEST_F(PictureFaults, BlastsShowOnEveryTick) {
  DebrisPool& pool = game().debris;
  debris_clear(pool);
  debris_blast(pool, game().random, 120, 100);
  int ticks = 0, drawn_ticks = 0;
  while (debris_step(pool) && ticks < 200) {
    ++ticks;
    std::memset(qvn_framebuffer, 0, size_t(qvn_screen_width) * size_t(qvn_screen_height));
    qvn_gfx_reset_clip();
    debris_draw(pool);
    int lit = 0;
    for (int32_t i = 0; i < qvn_screen_width * qvn_screen_height; ++i) lit += qvn_framebuffer[i] != 0;
    drawn_ticks += lit > 0;
  }
  EXPECT_GT(ticks, 10);
  EXPECT_EQ(drawn_ticks, ticks);
}

// After the first warp, a regular warp and a malfunction, the board's aliens are drawn in colours that
// show; on the wide screen the formation's rows reach past board column 221.
TEST_F(PictureFaults, AliensShowAfterEveryWarpAndAcrossTheWideBoard) {
  ASSERT_TRUE(wide_screen());
  game_start(game());
  for (int flight = 0; flight < 3; ++flight) {
    SCOPED_TRACE(flight);
    if (flight == 1) {
      game().players[0].level = 8;
      game().stage = 8;
      advance_stage(game());
      game().warp.no_malfunction = 1;
    } else if (flight == 2) {
      game().warp.no_malfunction = 1;
      ASSERT_TRUE(bench_action_step(game(), 7));  // the warp-malfunction jump
    }
    play_until(PHASE_PLAYING, 3000);
    ASSERT_EQ(game().phase, PHASE_PLAYING);
    Seen best;
    for (int i = 0; i < 400 && game().phase == PHASE_PLAYING; ++i) {
      shielded_tick();
      if (palette_fade_active(game().palette_fade)) continue;  // colours on their way in
      const Seen seen = aliens_seen(game());
      EXPECT_EQ(seen.visible, seen.drawn);
      if (seen.visible > best.visible) best.visible = seen.visible;
      best.right = std::max(best.right, seen.right);
    }
    if (flight < 2) {
      EXPECT_GE(best.visible, 8);
      EXPECT_GT(best.right, 221);
    }
  }
}

// The wide panel's spare ships are the board's own ship picture in the player's ship pens.
TEST_F(PictureFaults, WidePanelSpareShipsAreTheShip) {
  ASSERT_TRUE(wide_screen());
  game_start(game());
  play_until(PHASE_PLAYING, 3000);
  ASSERT_GE(game().players[0].purse.lives, 2);
  const sheet::SheetRect& ship = ship_picture(0, 0);
  int art = 0, shown = 0;
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      const int32_t sx = ship.x + c, sy = ship.sheet_y() + r;
      const uint8_t colour = qvn_vram[sy * 1024 + sx];
      const bool ship_pen = sheet_opaque(sx, sy) && colour >= 1 && colour <= 3;
      art += ship_pen;
      const uint8_t pen = qvn_framebuffer[(52 + r) * qvn_screen_width + 11 + c];
      shown += ship_pen && pen == 94 + colour - 1;
      EXPECT_FALSE(!ship_pen && pen >= 94 && pen <= 96) << c << "," << r;
    }
  }
  EXPECT_GT(art, 30);
  EXPECT_EQ(shown, art);
}

// TIME on the one-player panel counts seconds of the game's own ticks: a shield of 2999 NTSC ticks (59.28
// a second) has 51 seconds left, as one of 3019 has; at 60 a second it would show 50.
TEST_F(PictureFaults, WidePanelTimeCountsGameTicks) {
  ASSERT_TRUE(wide_screen());
  game_start(game());
  play_until(PHASE_PLAYING, 3000);
  switch_video_standard(kNtsc);
  auto time_shown = [&](int32_t shield) {
    game().players[0].ship.shield_ticks = shield + 1;  // the tick takes one
    tick();
    std::vector<uint8_t> digits;
    for (int y = 56; y < 63; ++y)
      for (int x = 440; x < 480; ++x) digits.push_back(qvn_framebuffer[y * qvn_screen_width + x]);
    return digits;
  };
  const std::vector<uint8_t> at_2999 = time_shown(2999);
  EXPECT_EQ(at_2999, time_shown(3019));
  EXPECT_NE(at_2999, time_shown(2899));
}

// The group-bonus popup is drawn while it is visible: the points in the board's colours at its place.
TEST_F(PictureFaults, GroupBonusPopupIsDrawn) {
  game_start(game());
  play_until(PHASE_PLAYING, 3000);
  Formation& f = game().formation;
  formation_show_bonus(f, 150, 150, 2);
  int frames_drawn = 0, visible = 0;
  while (f.bonus_popup.active) {
    formation_tick_start(f);
    if (!f.bonus_popup.visible) continue;
    ++visible;
    std::memset(qvn_framebuffer, 0, size_t(qvn_screen_width) * size_t(qvn_screen_height));
    qvn_gfx_reset_clip();
    formation_draw(f);
    int lit = 0;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 16; ++x) lit += shows(qvn_framebuffer[(f.bonus_popup.y + y) * qvn_screen_width + 150 + x]);
    frames_drawn += lit > 10;
  }
  EXPECT_GE(visible, 25);  // five frames of at least five ticks
  EXPECT_EQ(frames_drawn, visible);
}

// The ENTERING METEOR STORM screen, once faded in, shows its text in bright colours.
TEST_F(PictureFaults, StormEnteringTextIsBright) {
  game_start(game());
  play_until(PHASE_PLAYING, 3000);
  game().meteor_storm_pending = 1;
  next_substage(game());
  ASSERT_EQ(game().phase, PHASE_METEOR_STORM);
  int bright_ticks = 0;
  for (int i = 0; i < 200 && game().meteor_storm.entering; ++i) {
    shielded_tick();
    if (palette_fade_active(game().palette_fade)) continue;
    int bright = 0;
    for (int32_t k = 0; k < qvn_screen_width * qvn_screen_height; ++k) {
      uint8_t r, g, b;
      qvn_palette_get(qvn_framebuffer[k], &r, &g, &b);
      bright += r + g + b > 450;
    }
    bright_ticks += bright > 300;
  }
  EXPECT_GT(bright_ticks, 20);
}

// The title's vector show flies the logo's outlines (shapes 0..3) in the vector player's drifting pen.
TEST_F(PictureFaults, TitleVectorShowDrawsTheLogoOutlines) {
  TitleController& title = game().title;
  title.page = 32;
  title.page_held = 0;
  title_next_page(title);
  ASSERT_EQ(title.page, kPageVectorShow);
  int drawn_ticks = 0, most = 0;
  for (int i = 0; i < 700 && title.page == kPageVectorShow; ++i) {
    tick();
    int lines = 0;
    for (int32_t k = 0; k < qvn_screen_width * qvn_screen_height; ++k) lines += qvn_framebuffer[k] == 185;
    drawn_ticks += lines > 0;
    most = std::max(most, lines);
  }
  EXPECT_GT(drawn_ticks, 500);
  EXPECT_GT(most, 400);  // a ring of the logo close up
}

// In pixel-collision mode fire balls aimed at the cash sucker's body hit it: its frames have pixels.
TEST_F(PictureFaults, FireBallsHitTheCashSuckerPixelByPixel) {
  set_collision_mode(0);
  CashSucker& sucker = game().cash_sucker;
  sucker_init(sucker);
  ASSERT_TRUE(sucker_place(sucker, game().random, 0));
  sucker.x = 120;
  sucker.y = 60;
  const ShotFrame& ball = shot_kind_info(5).frames[0];
  int hits = 0;
  for (int dx = 12; dx <= 36; dx += 4) {
    sucker.hit_points = 10000;
    const HitBox shot{ball.sheet_x, ball.sheet_y, 120 + dx, 60, (ball.w + 15) & ~15, ball.h, ball.w};
    int16_t x = 0, y = 0;
    hits += sucker_hit_test(sucker, shot, 1, -1, x, y) != kHitMiss;
  }
  EXPECT_EQ(hits, 7);
}

// The pause field's sprites show across the whole board on the wide screen, right of board column 221 too.
TEST_F(PictureFaults, PauseSpritesShowAcrossTheWideBoard) {
  ASSERT_TRUE(wide_screen());
  PauseField field{};
  pause_field_start(field, game().random);
  for (int i = 0; i < kPauseSprites; ++i) {
    field.sprites[i].x = (30 + 17 * i) << 16;
    field.sprites[i].y = (20 + 15 * i) << 16;
    field.sprites[i].frame = uint8_t(i % 5);
  }
  std::memset(qvn_framebuffer, 0, size_t(qvn_screen_width) * size_t(qvn_screen_height));
  enter_playfield_view();
  pause_field_draw(field);
  restore_playfield_clip();
  int right = -1, lit = 0;
  for (int32_t y = 0; y < qvn_screen_height; ++y) {
    for (int32_t x = 0; x < qvn_screen_width; ++x) {
      if (!shows(qvn_framebuffer[y * qvn_screen_width + x])) continue;
      ++lit;
      right = std::max<int>(right, x - kBoardLeft);
    }
  }
  EXPECT_GT(lit, 15 * 10);
  EXPECT_GT(right, 280);
  EXPECT_LE(right, 303);
}

// A game started from the wide title (its curtain wipe darkens the colours as it closes) lands after its
// warp with the aliens in their own colours.
TEST_F(PictureFaults, AGameStartedFromTheTitleShowsItsAliens) {
  ASSERT_TRUE(wide_screen());
  ASSERT_TRUE(start_game_from_title(200));
  play_until(PHASE_PLAYING, 3000);
  ASSERT_EQ(game().phase, PHASE_PLAYING);
  int most = 0;
  for (int i = 0; i < 200; ++i) {
    shielded_tick();
    const Seen seen = aliens_seen(game());
    EXPECT_EQ(seen.visible, seen.drawn);
    most = std::max(most, seen.visible);
  }
  EXPECT_GE(most, 8);
  // The side panels' copies of game colours hold their colours too (the labels' greys among them).
  const struct {
    uint8_t pen, colour;
  } copies[] = {{232, 14}, {233, 61}, {234, 59}, {235, 1}, {186, 56}, {187, 5}, {188, 60}, {189, 36}};
  for (const auto& c : copies) {
    uint8_t r, g, b, br, bg, bb;
    qvn_palette_get(c.pen, &r, &g, &b);
    qvn_palette_get(c.colour, &br, &bg, &bb);
    EXPECT_EQ((r << 16) | (g << 8) | b, (br << 16) | (bg << 8) | bb) << int(c.pen);
  }
}

// The normal screen of RESTORATION: the board's sprites (an alien entering from the top, the pause
// field's drifting words) stay below the score rail, whose rows 0..17 keep their pixels.
class RailFaults : public PictureFaults {
 protected:
  void SetUp() override {
    szorbix_test::set_launch_args({{"edition", "restoration"}});
    PictureFaults::SetUp();
  }
  void TearDown() override {
    PictureFaults::TearDown();
    szorbix_test::set_launch_args({});
  }
  // The screen's rows [first, last] as the game draws them now.
  std::vector<uint8_t> rows(int32_t first, int32_t last) {
    game_draw(game());
    return std::vector<uint8_t>(qvn_framebuffer + first * qvn_screen_width, qvn_framebuffer + (last + 1) * qvn_screen_width);
  }
};

TEST_F(RailFaults, BoardSpritesStayBelowTheRail) {
  ASSERT_FALSE(wide_screen());
  game_start(game());
  play_until(PHASE_PLAYING, 3000);
  for (int i = 0; i < 200 && aliens_seen(game()).drawn == 0; ++i) shielded_tick();
  FormationSlot* alien = nullptr;
  for (FormationSlot& s : game().formation.slots) {
    if (s.state >= ALIEN_ENTERING && s.state <= ALIEN_ROAMING && s.draw_mode == 1) alien = &s;
  }
  ASSERT_NE(alien, nullptr);
  const struct {
    const char* name;
    std::function<void(bool)> place;  // true: over the rail's rows, reaching below them; false: away
  } cases[] = {
      {"an entering alien",
       [&](bool over) {
         alien->x = 100;
         alien->y = int16_t(over ? 4 : 150);
       }},
      {"the pause field",
       [&](bool over) {
         game().paused = over ? 1 : 0;
         pause_screen_open(game().pause_screen, game().random);
         for (int i = 0; i < kPauseSprites; ++i) {
           game().pause_screen.field.sprites[i].x = (20 + 17 * i) << 16;
           game().pause_screen.field.sprites[i].y = 14 << 16;
         }
         alien->y = 150;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.place(false);
    const std::vector<uint8_t> rail = rows(0, kFirstRowBelowRail - 1), below = rows(kFirstRowBelowRail, 23);
    c.place(true);
    EXPECT_EQ(rows(0, kFirstRowBelowRail - 1), rail);
    EXPECT_NE(rows(kFirstRowBelowRail, 23), below);  // drawn, below the rail
  }
}

}  // namespace
}  // namespace szorbix
