#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "game_clock.h"
#include "gameplay_helpers.h"
#include "phases.h"
#include "player_input.h"
#include "players.h"
#include "qvn.h"
#include "quarn/console_memory.h"
#include "video_mode.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

constexpr uint8_t kSpace = 32;

TEST(CurtainWipe, OffsetEasesCubicallyBothWays) {
  ScreenWipe wipe{};
  wipe_close(wipe);
  EXPECT_TRUE(wipe_active(wipe));
  EXPECT_TRUE(wipe_closing(wipe));
  EXPECT_EQ(wipe_offset(wipe, 99), 0);
  EXPECT_EQ(wipe_steps_left(wipe), 28);
  wipe.step = 14;  // 14^3 * 99 / 28^3
  EXPECT_EQ(wipe_offset(wipe, 99), 12);
  wipe.step = 28;
  EXPECT_EQ(wipe_offset(wipe, 99), 99);

  wipe_open(wipe, kWipeGameOver);
  EXPECT_FALSE(wipe_closing(wipe));
  EXPECT_EQ(wipe_kind(wipe), kWipeGameOver);
  EXPECT_EQ(wipe_offset(wipe, 99), 99);
  wipe.step = 28;
  EXPECT_EQ(wipe_offset(wipe, 99), 0);
}

TEST(CurtainWipe, RunsTwentyEightStepsThenStops) {
  ScreenWipe wipe{};
  EXPECT_EQ(wipe_step(wipe), 0);  // an idle wipe never ends
  wipe_open(wipe, kWipeTitle);
  int steps = 0;
  int halves = 0;
  while (wipe_step(wipe) == 0) {
    ++steps;
    if (wipe_in_second_half(wipe)) ++halves;
    ASSERT_LT(steps, 100);
  }
  EXPECT_EQ(steps + 1, 28);
  EXPECT_EQ(halves, 14);
  EXPECT_FALSE(wipe_active(wipe));
  EXPECT_EQ(wipe_step(wipe), 0);

  wipe_open(wipe, kWipeTitle);
  wipe_step(wipe);
  wipe_stop(wipe);
  EXPECT_FALSE(wipe_active(wipe));
  EXPECT_EQ(wipe_steps_left(wipe), 28);
}

// Real keys all the way on the wide screen: the first start's options screen is left with FIRE, then
// FIRE on the title runs the curtain wipe into a game.
TEST(CurtainWipe, FireOnTheWideTitleWipesIntoAGame) {
  GameHarness harness;
  harness.init_quietly();
  auto tap = [&](uint8_t key) {
    harness.press_key(key);
    harness.frame(2);
    harness.release_key(key);
    harness.frame(2);
  };
  for (int f = 0; f < 100; ++f) harness.frame(2);
  for (int taps = 0; taps < 20 && game_state().top_mode == MODE_OPTIONS; ++taps) {
    tap(kSpace);
    for (int f = 0; f < 20; ++f) harness.frame(2);
  }
  ASSERT_EQ(game_state().top_mode, MODE_TITLE);
  ASSERT_TRUE(wide_screen());
  for (int f = 0; f < 100; ++f) harness.frame(2);
  ASSERT_EQ(game_state().top_mode, MODE_TITLE);
  ASSERT_FALSE(wipe_active(game_state().wipe));

  harness.press_key(kSpace);
  bool wiped = false;
  int frames = 0;
  for (; frames < 600 && game_state().top_mode != MODE_GAME; ++frames) {
    harness.frame(2);
    wiped = wiped || wipe_active(game_state().wipe);
  }
  harness.release_key(kSpace);
  EXPECT_TRUE(wiped);
  ASSERT_EQ(game_state().top_mode, MODE_GAME);
  EXPECT_FALSE(wipe_active(game_state().wipe));
  EXPECT_EQ(game_state().phase, kPhaseWarp);  // a game begins with a warp
  // The game keeps running: the title does not come back by itself.
  for (int f = 0; f < 200; ++f) harness.frame(2);
  EXPECT_EQ(game_state().top_mode, MODE_GAME);
}

// On the wide screen a game's end first closes the curtain; the banner starts when it has finished.
TEST(CurtainWipe, GameOverClosesTheCurtainBeforeTheBanner) {
  GameHarness harness;
  harness.init_quietly();
  ASSERT_TRUE(wide_screen());
  GameState& game = mutable_game_state();
  game.players_mode = kOnePlayer;
  game_start(game);
  game.phase = PHASE_PLAYING;
  enter_game_over(game);
  EXPECT_EQ(game.phase, PHASE_GAME_OVER);
  EXPECT_TRUE(wipe_active(game.wipe));
  EXPECT_TRUE(wipe_closing(game.wipe));
  EXPECT_EQ(game.game_over_banner_started, 0);
  int ticks = 0;
  while (!game.game_over_banner_started && ticks < 100) {
    ingame_update(game, InputFrame{});
    ++ticks;
  }
  EXPECT_EQ(ticks, 28);
  EXPECT_FALSE(wipe_active(game.wipe));
}

// Palette entry 0 runs the ramp from its 36th step backwards, two steps a tick.
TEST(BackgroundFlash, RunsTheRampIntoEntryZero) {
  GameHarness harness;
  BackgroundFlash flash{};
  flash_init(flash);
  EXPECT_EQ(flash.next_ramp, 2);
  EXPECT_EQ(flash.steps_left, 0);
  qvn_palette_set(0, 1, 2, 3);
  flash_step(flash);  // idle: nothing
  uint8_t r = 0, g = 0, b = 0;
  qvn_palette_get(0, &r, &g, &b);
  EXPECT_EQ(r, 1);

  flash_start(flash, 0);
  std::vector<uint32_t> seen;
  while (flash.steps_left > 0) {
    flash_step(flash);
    qvn_palette_get(0, &r, &g, &b);
    seen.push_back(uint32_t(r) << 16 | uint32_t(g) << 8 | b);
  }
  ASSERT_EQ(seen.size(), 18u);
  EXPECT_EQ(seen[0], 0x000000u);   // 0x000
  EXPECT_EQ(seen[1], 0x444444u);   // 0x444
  EXPECT_EQ(seen[3], 0xFFFFFFu);   // 0xFFF
  EXPECT_EQ(seen[8], 0xFF5555u);   // 0xF55
  EXPECT_EQ(seen[17], 0x000000u);  // the second 0x000

  flash_set_next(flash, 1);
  flash_start_next(flash);
  EXPECT_EQ(flash.ramp, 1);
  EXPECT_EQ(flash.steps_left, 36);
}

TEST(FadingBanner, FadesInHoldsAndFadesOut) {
  FadingBanner banner{};
  banner_show(banner);
  int ticks = 0;
  while (banner.state == kBannerFadingIn) {
    banner_step(banner);
    ++ticks;
  }
  EXPECT_EQ(ticks, 30);
  EXPECT_EQ(banner.level, 6000);
  EXPECT_EQ(banner.state, kBannerHolding);
  for (int t = 0; t < 30; ++t) banner_step(banner);
  banner_show(banner);  // a new show while holding restarts the hold
  int hold = 0;
  while (banner.state == kBannerHolding) {
    banner_step(banner);
    ++hold;
  }
  EXPECT_EQ(hold, 50);
  int out = 0;
  while (banner.state != kBannerOff) {
    banner_step(banner);
    ++out;
  }
  EXPECT_NEAR(out, 200, 2);
  EXPECT_EQ(banner.level, 0);
}

// Only the four lit pixels of each cell in the skull's pens; cells light up as the level rises.
TEST(FadingBanner, DrawsLitCellsInItsPens) {
  GameHarness harness;
  qvn_gfx_set_resolution(320, 273);
  qvn_host_select_framebuffer(0);
  qvn_gfx_reset_clip();
  qvn_draw_state.origin_x = 0;
  qvn_draw_state.origin_y = 0;
  auto lit = [] {
    int n = 0;
    for (int i = 0; i < 320 * 273; ++i) {
      const uint8_t p = qvn_framebuffer[i];
      if (p == 0) continue;
      EXPECT_TRUE(p == 7 || p == 6 || p == 41 || p == 40 || p == 5 || p == 39 || p == 38) << int(p);
      ++n;
    }
    return n;
  };
  FadingBanner banner{};
  banner_show(banner);
  for (int t = 0; t < 10; ++t) banner_step(banner);
  std::memset(qvn_framebuffer, 0, 320 * 273);
  banner_draw(banner, true);
  const int early = lit();
  EXPECT_GT(early, 0);
  EXPECT_EQ(early % 4, 0);
  banner_draw(banner, false);  // the layer off draws nothing more
  EXPECT_EQ(lit(), early);
  for (int t = 0; t < 30; ++t) banner_step(banner);
  std::memset(qvn_framebuffer, 0, 320 * 273);
  banner_draw(banner, true);
  const int full = lit();
  EXPECT_GT(full, early);
  // Held at full level every cell is lit in pen slot 1 (entry 6), at the cell's pixel (1, 2).
  const int lit_cells = full / 4;
  EXPECT_GT(lit_cells, 300);
  EXPECT_EQ(qvn_framebuffer[(8 * 10 + 2) * 320 + 32 + 8 * 15 + 1], 6);  // a cell in the skull's middle
  EXPECT_EQ(qvn_framebuffer[(8 * 10 + 3) * 320 + 32 + 8 * 15 + 1], 0);
}

TEST(TimerTrails, PeaksFollowRisesAndTheShortestTimerWins) {
  PlayerRecord player{};
  TimerTrails trails{};
  player.ship.shield_ticks = 300;
  player.capture.beam_ticks = 200;
  player.purse.multiplier_ticks = 100;  // no multiplier running: counts as 0
  player.ship.drunk_ticks = -5;
  trails_update(trails, player);
  EXPECT_EQ(trails.peak[kTimerShield], 300);
  EXPECT_EQ(trails.current[kTimerMultiplier], 0);
  EXPECT_EQ(trails.current[kTimerDrunk], 0);
  player.ship.shield_ticks = 250;
  trails_update(trails, player);
  EXPECT_EQ(trails.peak[kTimerShield], 300);  // falling keeps the peak
  EXPECT_EQ(trail_peak(trails, player, kTimerShield), 300);
  player.ship.shield_ticks = 400;
  EXPECT_EQ(trail_peak(trails, player, kTimerShield), 400);  // a rise not yet seen still counts
  trails_update(trails, player);
  EXPECT_EQ(trails.peak[kTimerShield], 400);

  ShortestTimer t = shortest_timer(trails, player);
  EXPECT_EQ(t.index, kTimerBeam);
  EXPECT_EQ(t.ticks, 200);
  EXPECT_EQ(t.peak, 200);
  player.ship.mirror_ticks = 200;  // a tie keeps the earlier timer
  EXPECT_EQ(shortest_timer(trails, player).index, kTimerBeam);
  player.loadout.missile_ticks = 199;
  EXPECT_EQ(shortest_timer(trails, player).index, kTimerMissiles);
  player = PlayerRecord{};
  player.loadout.missile_ticks = 900;
  EXPECT_EQ(shortest_timer(trails, player).index, kTimerMissiles);  // alone, it wins at any length
  player.loadout.missile_ticks = 0;
  EXPECT_EQ(shortest_timer(trails, player).index, -1);
  trails_clear(trails);
  EXPECT_EQ(trails.peak[kTimerShield], 0);
}

TEST(TimerTrails, TicksInSeconds) {
  // PAL runs about 49.92 ticks a second.
  EXPECT_EQ(ticks_to_seconds_up(0, kPal), 0);
  EXPECT_EQ(ticks_to_seconds_up(-3, kPal), 0);
  EXPECT_EQ(ticks_to_seconds_up(1, kPal), 1);
  EXPECT_EQ(ticks_to_seconds_up(50, kPal), 2);
  EXPECT_EQ(ticks_to_seconds(50, kPal), 1);
  EXPECT_EQ(ticks_to_seconds(75, kPal), 2);
  EXPECT_EQ(ticks_to_seconds(74, kPal), 1);
  EXPECT_EQ(ticks_to_seconds(750, kPal), 15);
  EXPECT_EQ(ticks_to_seconds(750, kNtsc), 13);
}

TEST(PlayersMode, Tests) {
  struct Row {
    int32_t mode, count;
    bool at_once, two;
  };
  for (const Row& r : {Row{0, 1, false, false}, Row{1, 2, false, true}, Row{2, 2, true, true}}) {
    EXPECT_EQ(players_count(r.mode), r.count);
    EXPECT_EQ(players_at_once(r.mode), r.at_once);
    EXPECT_EQ(two_players(r.mode), r.two);
  }
  EXPECT_EQ(player_pen_base(0), 6);
  EXPECT_EQ(player_pen_base(1), 5);
}

// FULLSCREEN (F) and SCREEN SIZE (V) reach the host, unless Ctrl is held.
TEST(DisplayHotKeys, FullscreenAndScreenSizeUnlessCtrlIsHeld) {
  GameHarness harness;
  harness.init_quietly();
  harness.update();
  auto& calls = harness.console().host().syscalls;
  auto tap = [&](uint8_t key) {
    calls.clear();
    harness.press_key(key);
    harness.update();
    harness.release_key(key);
    harness.update();
  };
  tap('F');
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, QUARN_SYSCALL_REQUEST_FULLSCREEN);
  EXPECT_EQ(calls[0].i32, 1);
  tap('V');
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, QUARN_SYSCALL_CYCLE_SCALE);
  harness.press_key(134);  // left Ctrl
  tap('F');
  EXPECT_TRUE(calls.empty());
  harness.release_key(134);
}

}  // namespace
}  // namespace szorbix
