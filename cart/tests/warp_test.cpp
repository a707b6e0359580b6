#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "actors.h"
#include "bench.h"
#include "cash_sucker.h"
#include "collision.h"
#include "entry_internal.h"
#include "formation.h"
#include "game_harness.h"
#include "game_state.h"
#include "phases.h"
#include "player_input.h"
#include "palette_fade.h"
#include "qvn.h"
#include "sound.h"
#include "stage_table.h"
#include "warp.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

class Warp : public testing::Test {
 protected:
  void SetUp() override { harness_.init_quietly(); }
  GameHarness harness_;
  WarpSequence warp_{};
  GameRandom rng_{12345, 6132, 4711};
};

TEST_F(Warp, InitInstallsThirtySixFlameColoursFromPen196) {
  for (uint32_t i = 196; i < 232; ++i) qvn_palette_set(i, 1, 2, 3);
  warp_init(warp_);
  std::set<uint32_t> colours;
  std::set<int> pens;
  for (int row = 0; row < kWarpPaletteRows; ++row) {
    EXPECT_EQ(warp_palette_index(row, 0), 0);
    for (int level = 1; level <= 3; ++level) pens.insert(warp_palette_index(row, level));
  }
  EXPECT_EQ(pens.size(), 36u);
  EXPECT_EQ(*pens.begin(), 196);
  EXPECT_EQ(*pens.rbegin(), 231);
  for (uint32_t i = 196; i < 232; ++i) {
    uint8_t r = 0, g = 0, b = 0;
    qvn_palette_get(uint8_t(i), &r, &g, &b);
    colours.insert(uint32_t(r) << 16 | uint32_t(g) << 8 | b);
  }
  EXPECT_EQ(colours.size(), 36u);
  // The first row takes the first pens in order; a colour seen before keeps its pen.
  EXPECT_EQ(warp_palette_index(0, 1), 196);
  EXPECT_EQ(warp_palette_index(0, 3), 198);
  EXPECT_EQ(warp_palette_index(11, 3), warp_palette_index(10, 3));  // 600000 twice
  uint8_t r = 0, g = 0, b = 0;
  qvn_palette_get(uint8_t(warp_palette_index(12, 3)), &r, &g, &b);
  EXPECT_EQ((uint32_t(r) << 16) | (uint32_t(g) << 8) | b, 0x500000u);
  // The record is cleared with the arena's defaults.
  EXPECT_FALSE(warp_active(warp_));
  EXPECT_EQ(warp_.arena_look, 26);
  EXPECT_EQ(warp_.arena_hit_points, 20);
}

TEST_F(Warp, StartSeedsSeventyStarsAndCountsTheFlight) {
  warp_init(warp_);
  warp_start_safe(warp_, rng_, 7);
  EXPECT_TRUE(warp_active(warp_));
  EXPECT_EQ(warp_.no_malfunction, 1);
  EXPECT_EQ(warp_.ticks_left, 313);
  EXPECT_EQ(warp_.target, 7);
  EXPECT_EQ(warp_.banner_colour, 0);
  EXPECT_EQ(warp_.banner_countdown, 4);
  EXPECT_EQ(warp_.malfunction_divisor, 0u);
  EXPECT_EQ(sizeof warp_.stars / sizeof warp_.stars[0], 70u);
  for (const WarpStar& s : warp_.stars) {
    EXPECT_LT(s.speed_period, 7);
    EXPECT_EQ(s.speed_countdown, s.speed_period);
    EXPECT_GE(s.x, 16.0f);
    EXPECT_LE(s.x, 303.0f);
    EXPECT_GE(s.y, -50.0f);
    EXPECT_LE(s.y, 229.0f);
    EXPECT_EQ(s.speed, 0.0f);
  }
  EXPECT_TRUE(warp_take_starts(warp_));
  EXPECT_EQ(warp_.no_malfunction, 0);
  EXPECT_FALSE(warp_take_starts(warp_));
  warp_start(warp_, rng_, 9);
  warp_start(warp_, rng_, 9);
  EXPECT_EQ(warp_.starts, 2);
  EXPECT_EQ(warp_.no_malfunction, 0);
}

// A whole flight at difficulty 0: 313 ticks, the divisor falling from 21300 in steps of 220 to 500 and
// held there until the halfway mark, then 50000; the banner changing colour every 5 ticks.
TEST_F(Warp, ASafeFlightRunsItsFullCourse) {
  warp_init(warp_);
  warp_start_safe(warp_, rng_, 1);
  uint32_t divisor = 21300;
  int ticks = 0;
  int result = 0;
  while (result == 0 && ticks < 400) {
    const uint16_t before = warp_.ticks_left;
    result = warp_update(warp_, rng_, 0, nullptr, nullptr);
    ++ticks;
    if (before > kWarpHalfway) {
      divisor = std::max(divisor, 720u) - 220;
      ASSERT_EQ(warp_.malfunction_divisor, divisor) << "tick " << ticks;
    } else {
      ASSERT_EQ(warp_.malfunction_divisor, 50000u) << "tick " << ticks;
    }
    if (ticks == 5) {
      EXPECT_EQ(warp_.banner_colour, 1);
    }
    if (ticks == 35) {
      EXPECT_EQ(warp_.banner_colour, 0);  // seven colours round
    }
  }
  EXPECT_EQ(divisor, 500u);
  EXPECT_EQ(ticks, 313);
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(warp_active(warp_));
  EXPECT_EQ(warp_.malfunction, 0);
  EXPECT_EQ(warp_update(warp_, rng_, 0, nullptr, nullptr), 1);  // a landed flight stays landed
}

TEST_F(Warp, DivisorByDifficulty) {
  const struct {
    int32_t difficulty;
    uint32_t divisor;
  } cases[] = {{0, 21300}, {1, 20500}, {2, 20100}, {3, 19700}, {4, 21300}, {-1, 21300}};
  for (const auto& c : cases) {
    warp_start_safe(warp_, rng_, 1);
    warp_update(warp_, rng_, c.difficulty, nullptr, nullptr);
    EXPECT_EQ(warp_.malfunction_divisor, c.divisor - 220) << "difficulty " << c.difficulty;
  }
}

// The first flight of a game never malfunctions however the dice fall; the same dice do strike a
// later flight.
TEST_F(Warp, OnlyLaterFlightsMalfunction) {
  int struck = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    for (bool safe : {true, false}) {
      GameRandom rng{seed * 7919, 6132, uint16_t(seed)};
      WarpSequence w{};
      warp_reset(w);
      if (safe) {
        warp_start_safe(w, rng, 3);
      } else {
        warp_start(w, rng, 3);
      }
      uint16_t count = 20;
      int ticks = 0;
      while (warp_update(w, rng, 0, &count, nullptr) == 0) ++ticks;
      if (safe) {
        EXPECT_EQ(w.malfunction, 0) << "seed " << seed;
        EXPECT_EQ(ticks, 312);
      } else if (w.malfunction) {
        ++struck;
        EXPECT_LT(ticks, 312);
        EXPECT_FALSE(warp_active(w));
        EXPECT_EQ(w.arena_hit_points, 20);
        EXPECT_EQ(count, 21);
        EXPECT_EQ(w.malfunctions, 1);
      }
    }
  }
  EXPECT_GT(struck, 0);
}

TEST_F(Warp, AForcedMalfunctionDrawsTheArenaAndEndsTheFlight) {
  warp_reset(warp_);
  uint16_t a = 20, b = 31;
  warp_force_malfunction(warp_, rng_, &a, &b);  // no flight: nothing happens
  EXPECT_EQ(a, 20);
  warp_start_safe(warp_, rng_, 5);
  warp_force_malfunction(warp_, rng_, &a, &b);  // the guard holds, but the counts still go up
  EXPECT_EQ(warp_.malfunction, 0);
  EXPECT_EQ(a, 21);
  EXPECT_EQ(b, 32);
  warp_start(warp_, rng_, 5);
  warp_force_malfunction(warp_, rng_, &a, &b);
  EXPECT_EQ(warp_.malfunction, 1);
  EXPECT_EQ(warp_.arena_hit_points, (21 + 32) / 2);
  EXPECT_EQ(a, 22);
  EXPECT_EQ(b, 33);
  EXPECT_GE(warp_.arena_look, 26);
  EXPECT_LE(warp_.arena_look, 30);
  EXPECT_GE(warp_.arena_beasts, 2);
  EXPECT_LE(warp_.arena_beasts, 6);
  warp_force_malfunction(warp_, rng_, &a, &b);  // only one per flight
  EXPECT_EQ(a, 22);
  EXPECT_EQ(warp_.malfunctions, 1);
  EXPECT_TRUE(warp_active(warp_));
  EXPECT_EQ(warp_update(warp_, rng_, 0, &a, &b), 1);
  EXPECT_FALSE(warp_active(warp_));
  // One count alone gives its own value.
  warp_start(warp_, rng_, 5);
  warp_force_malfunction(warp_, rng_, &a, nullptr);
  EXPECT_EQ(warp_.arena_hit_points, 22);
  EXPECT_EQ(warp_.malfunctions, 2);
}

TEST_F(Warp, StarsSpeedUpSlowDownAndComeBackAtTheTop) {
  warp_start_safe(warp_, rng_, 1);
  WarpStar& s = warp_.stars[0];
  s = WarpStar{100.0f, 10.0f, 0.1f, 0, 3};
  warp_.ticks_left = kWarpHalfway;  // slowing down
  warp_update(warp_, rng_, 0, nullptr, nullptr);
  // 0.1 - 0.188... is below zero, so the star is pushed back up by 1.
  EXPECT_EQ(s.speed, 0.1f - 0.1880340576171875f + 1.0f);
  EXPECT_EQ(s.speed_countdown, 3);
  EXPECT_EQ(s.y, 10.0f + s.speed);
  const float speed = s.speed;
  warp_update(warp_, rng_, 0, nullptr, nullptr);  // counting down: no change of speed
  EXPECT_EQ(s.speed, speed);
  EXPECT_EQ(s.speed_countdown, 2);
  s = WarpStar{100.0f, 10.0f, 0.5f, 0, 0};
  warp_.ticks_left = kWarpHalfway + 1;  // speeding up
  warp_update(warp_, rng_, 0, nullptr, nullptr);
  EXPECT_EQ(s.speed, 0.5f + 0.1880340576171875f);
  s = WarpStar{100.0f, 279.5f, 1.0f, 5, 5};
  warp_update(warp_, rng_, 0, nullptr, nullptr);
  EXPECT_GE(s.y, -100.0f);
  EXPECT_LE(s.y, -1.0f);
  EXPECT_GE(s.x, 16.0f);
  EXPECT_LE(s.x, 303.0f);
}

TEST_F(Warp, FlamesBlinkGrowAndGoOutWithNobodyOnBoard) {
  warp_start(warp_, rng_, 1);
  // One player, not thrusting: the flame shows every other tick, grows one size per growth step to 3,
  // then flickers between 3 and 6.
  int shown = 0;
  for (int t = 0; t < 60; ++t) {
    warp_flames(warp_, rng_, false, 0, 0b01, 0);
    shown += warp_.flame_on[0];
    if (warp_.flame_on[0]) {
      EXPECT_GE(warp_.flame_size[0], 1);
    }
    EXPECT_LE(warp_.flame_size[0], 6);
    if (warp_.flame_steps < 3) {
      EXPECT_LE(warp_.flame_size[0], 3);
    }
    EXPECT_EQ(warp_.flame_on[1], 0);
  }
  EXPECT_EQ(warp_.flame_steps, 3);
  EXPECT_GE(shown, 30);
  // Thrusting keeps it on every tick.
  for (int t = 0; t < 10; ++t) {
    warp_flames(warp_, rng_, false, 0, 0b01, 0b01);
    EXPECT_EQ(warp_.flame_on[0], 1);
    EXPECT_GE(warp_.flame_size[0], 3);
  }
  // Two at once: one player's flame does not put out the other's; nobody on board puts out both.
  warp_flames(warp_, rng_, true, 0, 0b10, 0b10);
  EXPECT_EQ(warp_.flame_on[1], 1);
  warp_flames(warp_, rng_, true, 0, 0, 0b11);
  EXPECT_EQ(warp_.flame_on[0], 0);
  EXPECT_EQ(warp_.flame_on[1], 0);
}

// Pixels of the current page inside the whole screen.
std::vector<uint8_t> page() {
  return std::vector<uint8_t>(qvn_framebuffer, qvn_framebuffer + size_t(qvn_screen_width) * qvn_screen_height);
}

TEST_F(Warp, DrawsStreaksTheBannerAndTheFlames) {
  warp_init(warp_);
  warp_start(warp_, rng_, 1);
  for (WarpStar& s : warp_.stars) s = WarpStar{16.0f, -200.0f, 0.0f, 0, 0};  // all out of sight
  warp_.stars[0] = WarpStar{40.0f, 60.0f, 11.5f, 0, 0};                        // the longest streak, 3 x 10
  std::memset(qvn_framebuffer, 0, size_t(qvn_screen_width) * qvn_screen_height);
  warp_draw(warp_);
  std::vector<uint8_t> pixels = page();
  const int32_t w = qvn_screen_width;
  for (int32_t y = 51; y <= 60; ++y) {
    for (int32_t x = 40; x < 43; ++x) EXPECT_NE(pixels[size_t(y * w + x)], 0) << x << "," << y;
  }
  EXPECT_EQ(pixels[size_t(50 * w + 41)], 0);
  EXPECT_EQ(pixels[size_t(61 * w + 41)], 0);
  EXPECT_EQ(pixels[size_t(60 * w + 41)], 63);  // the head is the brightest
  // A malfunction paints every streak in colour 2.
  warp_.malfunction = 1;
  std::memset(qvn_framebuffer, 0, size_t(qvn_screen_width) * qvn_screen_height);
  warp_draw(warp_);
  pixels = page();
  for (int32_t y = 51; y <= 60; ++y) EXPECT_EQ(pixels[size_t(y * w + 41)], 2);
  // A landed flight draws nothing.
  warp_.active = 0;
  std::memset(qvn_framebuffer, 0, size_t(qvn_screen_width) * qvn_screen_height);
  warp_draw(warp_);
  pixels = page();
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), std::ptrdiff_t(pixels.size()));
  // The flame hangs under the ship in the warp colours, and only while it is on.
  warp_.flame_on[0] = 1;
  warp_.flame_size[0] = 6;
  warp_draw_flame(warp_, 0, 100);
  warp_draw_flame(warp_, 1, 200);  // off
  pixels = page();
  std::set<int> flame;
  for (int p = 196; p < 232; ++p) flame.insert(p);
  int drawn = 0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (pixels[i] == 0) continue;
    ++drawn;
    EXPECT_TRUE(flame.count(pixels[i])) << int(pixels[i]);
    const int32_t x = int32_t(i % size_t(w));
    EXPECT_GE(x, 92);
    EXPECT_LT(x, 108);
  }
  EXPECT_GT(drawn, 50);
}

// Whole games through the phase machine.
class WarpInGame : public szorbix_test::GameTest {
 protected:
  WarpInGame() : GameTest("31337", 9) {}
  void SetUp() override {
    GameTest::SetUp();
    std::memset(qvn_vram_mask, 0xFF, 128 * 4096);
  }
  // Ticks (drawing now and then) until the warp has landed; the number of ticks it took.
  int fly() {
    int ticks = 0;
    while (game().phase == PHASE_WARP && ticks < 1000) {
      InputFrame in{};
      in.p1_fire_held = ticks % 3 == 0;
      szorbix_test::tick_and_draw(in, ticks, 9);
    }
    return ticks;
  }
};

TEST_F(WarpInGame, AGameBeginsWithASafeFlightToTheFirstBoard) {
  game_start(game());
  ASSERT_EQ(game().phase, PHASE_WARP);
  EXPECT_TRUE(warp_active(game().warp));
  EXPECT_EQ(game().warp.no_malfunction, 1);
  EXPECT_EQ(game().warp.target, 1);
  EXPECT_EQ(fly(), 313);
  EXPECT_FALSE(warp_active(game().warp));
  EXPECT_EQ(game().phase, PHASE_GET_READY);  // no credits, so no shop
  EXPECT_EQ(game().stage, 1);
  EXPECT_EQ(game().arena, 0);
  EXPECT_EQ(game().warp.starts, 0);  // the landing took the count
}

TEST_F(WarpInGame, LeavingASpecialBoardWarpsToTheNextOneThroughTheShop) {
  game_start(game());
  fly();
  game().players[0].level = 4;
  game().stage = 4;  // a kamikaze board: it is left by a warp
  advance_stage(game());
  ASSERT_EQ(game().phase, PHASE_WARP);
  EXPECT_TRUE(warp_active(game().warp));
  EXPECT_EQ(game().warp.no_malfunction, 0);
  EXPECT_EQ(game().warp.target, 5);
  game().players[0].purse.credits = 500;
  // Keep this flight free of malfunctions: its dice are the subject of the unit tests.
  game().warp.no_malfunction = 1;
  EXPECT_EQ(fly(), 313);
  EXPECT_EQ(game().phase, PHASE_SHOP);
  EXPECT_EQ(game().stage, 5);
  EXPECT_EQ(game().arena, 0);
}

TEST_F(WarpInGame, AMalfunctionLandsInTheBeastArena) {
  game_start(game());
  fly();
  game().players[0].level = 4;
  game().stage = 4;
  game().players[0].purse.credits = 500;  // the arena comes before any shop
  advance_stage(game());
  ASSERT_EQ(game().phase, PHASE_WARP);
  game().warp.no_malfunction = 1;  // no malfunction of its own while it flies a little
  for (int i = 0; i < 20; ++i) game_tick(game(), InputFrame{});
  game().warp.no_malfunction = 0;
  const uint16_t count = game().players[0].word20;
  warp_force_malfunction(game().warp, game().random, &game().players[0].word20, nullptr);
  ASSERT_EQ(game().warp.malfunction, 1);
  EXPECT_EQ(game().warp.arena_hit_points, count);
  game().players[0].purse.rank_marks = 0x3F;  // a rank earned: it waits for a regular board
  EXPECT_EQ(fly(), 1);
  EXPECT_EQ(game().phase, PHASE_GET_READY);
  EXPECT_EQ(game().arena, 1);
  EXPECT_EQ(game().stage, 5);
  EXPECT_EQ(game().promotion.queue_count, 0);
  EXPECT_EQ(game().players[0].purse.rank, 0);
  // GET READY builds the arena from what the warp drew.
  for (int i = 0; i < 200 && game().phase == PHASE_GET_READY; ++i) game_tick(game(), InputFrame{});
  ASSERT_EQ(game().phase, PHASE_PLAYING);
  EXPECT_EQ(game().formation.beasts_max, game().warp.arena_beasts);
  EXPECT_EQ(game().formation.beast_hit_points, game().warp.arena_hit_points);
  // Leaving the arena clears the malfunction and warps on to the same stage.
  finish_board(game());
  EXPECT_EQ(game().arena, 0);
  EXPECT_EQ(game().warp.malfunction, 0);
  EXPECT_EQ(game().phase, PHASE_WARP);
  EXPECT_TRUE(warp_active(game().warp));
  EXPECT_EQ(game().warp.target, 5);
}

// A malfunction of the flight's own dice, in a game: the background flashes in that tick and the
// players land in the arena with the hit points of their count.
TEST_F(WarpInGame, TheFlightsOwnMalfunctionFlashesTheBackground) {
  game_start(game());
  fly();
  bool struck = false;
  for (int flight = 0; flight < 30 && !struck; ++flight) {
    game().arena = 0;
    game().warp.malfunction = 0;
    game().next_board_kind = 1;
    next_substage(game());
    ASSERT_EQ(game().phase, PHASE_WARP);
    const uint16_t count = game().players[0].word20;
    for (int i = 0; i < 400 && game().phase == PHASE_WARP; ++i) {
      game_tick(game(), InputFrame{});
      if (game().warp.malfunction) {
        struck = true;
        EXPECT_EQ(game().flash.steps_left, 36);
        EXPECT_EQ(game().arena, 1);
        EXPECT_EQ(game().warp.arena_hit_points, count);
        EXPECT_EQ(game().players[0].word20, count + 1);
      }
    }
  }
  EXPECT_TRUE(struck);
}

// The warped arena's sounds are its own. Its beasts' bolts and the hits that do not kill play 75 and 76 there;
// every way out of it leaves the mark and the warp's malfunction behind, and the next ordinary board's bolt
// and hit play the beasts' own 37 and 12 again. The sounds are read where the game starts them (its start
// queue and channels), with the built sample pools loaded.
class ArenaExits : public szorbix_test::GameTest {
 protected:
  static constexpr int kBeastSlot = 25;
  static constexpr int32_t kBenchSkipLevel = 2;
  static constexpr int32_t kBenchWarpMalfunction = 7;

  ArenaExits() : GameTest("31337", 9) {}
  void SetUp() override {
    szorbix_test::set_launch_args({{"sound", "effects"}});
    szorbix_test::serve_built_sound_pools(harness_);
    GameTest::SetUp();
    ASSERT_TRUE(szorbix_test::load_built_data());
    ASSERT_TRUE(sound_ready());
  }

  bool on_board() const {
    return game().top_mode == MODE_GAME && game().phase == PHASE_PLAYING && !game().paused &&
           !palette_fade_active(game().palette_fade) && !intro_lines_flying(game());
  }
  // Ticks with the ships shielded and the screens between boards pressed on (FIRE now and then) until
  // `done`; false when `limit` ticks did not get there.
  bool play_until(const std::function<bool()>& done, int limit = 6000) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      for (PlayerRecord& r : game().players) r.ship.shield_ticks = 1000;
      InputFrame in{};
      in.p1_fire_pressed = in.p1_fire_held = i % 8 == 0;
      tick(in);
    }
    return done();
  }

  // The sound a beast's bolt starts on this board: a beast is put into an empty slot, and its slot runs
  // once as the board's slot loop runs it. Sound::none when no bolt was fired.
  Sound bolt_sound() {
    Formation& f = game().formation;
    const uint16_t divisor = f.fire_divisor;
    const int16_t bias = f.fire_bias;
    szorbix_test::place_firing_beast(f, kBeastSlot, 100, 40);
    stop_all_sounds();
    ShotContext context;
    build_shot_context(game(), context);
    const uint64_t serial = game().shot_log.serial_counter;
    actor_kind(kKindFormation).tick_start(game(), context);
    actor_kind(kKindFormation).slot_update(game(), kBeastSlot, context);
    f.beasts[0].live = 0;
    f.fire_divisor = divisor;
    f.fire_bias = bias;
    if (game().shot_log.serial_counter == serial) return Sound::none;
    for (Sound s : {Sound::beast_bolt, Sound::warped_bolt}) {
      if (sound_playing(s)) return s;
    }
    return Sound::none;
  }
  // The sound of a hit that does not kill the cash sucker on this board (box tests decide).
  Sound hit_sound() {
    const int32_t mode = collision_mode();
    set_collision_mode(1);
    CashSucker& sucker = game().cash_sucker;
    sucker_clear(sucker);
    Sound sound = Sound::none;
    if (sucker_summon(sucker, game().random, kBoardNormal)) {
      sucker.x = 100;
      sucker.y = 50;
      const ShotProbe probe{.box = HitBox{0, 0, 120, 60, 16, 6, 2}, .x = 120, .y = 60, .width = 2, .shot_kind = 0,
                            .damage = 1, .player = game().current_player, .slot_hint = -1, .marking_kinds = 0};
      HitReport report{};
      if (actor_kind(kKindSucker).shot_hit(game(), probe, report) == kHitHit) sound = report.hit_sound;
    }
    sucker_clear(sucker);
    set_collision_mode(mode);
    return sound;
  }
};

// Player one's ship is lost as the board loses it: one from the purse, and the explosion's wait.
void lose_ship(GameState& g) {
  player_died(g.players[g.current_player]);
  g.saved_phase = g.phase;
  g.phase = PHASE_DYING;
}

TEST_F(ArenaExits, EveryWayOutGivesTheNextBoardTheBeastsOwnSounds) {
  struct Exit {
    const char* name;
    int32_t players;
    std::function<void(GameState&)> leave;
    int32_t next_player = 0;     // whose board comes next
    bool arena_goes_on = false;  // not a way out: the same board goes on
  };
  const Exit exits[] = {
      {"cleared: the warp on to the next board", kOnePlayer, [](GameState& g) { finish_board(g); }},
      {"a death that passes the turn", kTwoTakingTurns, lose_ship, 1},
      {"a death with the partner out of ships", kTwoTakingTurns,
       [](GameState& g) {
         g.players[1].purse.lives = 0;
         lose_ship(g);
       }},
      {"a continue", kTwoTakingTurns,
       [](GameState& g) {
         g.players[0].purse.lives = 1;
         lose_ship(g);
       },
       1},
      {"a bench jump", kOnePlayer, [](GameState& g) { ASSERT_TRUE(bench_action_step(g, kBenchSkipLevel)); }},
      {"QUIT, then a new game", kOnePlayer,
       [](GameState& g) {
         InputFrame quit{};
         quit.quit_pressed = 1;
         game_tick(g, quit);
         ASSERT_EQ(g.top_mode, MODE_TITLE);
         game_start(g);
       }},
      {"GAME OVER, then a new game", kOnePlayer,
       [](GameState& g) {
         g.players[0].purse.lives = 1;
         g.flow.shared_continues = 0;
         lose_ship(g);
         for (int i = 0; i < 3000 && g.phase != PHASE_GAME_OVER; ++i) {
           InputFrame in{};
           in.p1_fire_pressed = in.p1_fire_held = i % 8 == 0;
           game_tick(g, in);
         }
         ASSERT_EQ(g.phase, PHASE_GAME_OVER);
         game_start(g);
       }},
      {"a death alone: the arena goes on", kOnePlayer, lose_ship, 0, true},
  };
  for (const Exit& exit : exits) {
    SCOPED_TRACE(exit.name);
    TearDown();
    SetUp();
    game().players_mode = exit.players;
    game_start(game());
    ASSERT_TRUE(play_until([&] { return on_board(); }));
    ASSERT_TRUE(bench_action_step(game(), kBenchWarpMalfunction));
    ASSERT_TRUE(play_until([&] { return on_board() && game().arena; }));
    EXPECT_EQ(bolt_sound(), Sound::warped_bolt) << "in the arena";
    EXPECT_EQ(hit_sound(), Sound::warped_hit) << "in the arena";
    exit.leave(game());
    if (exit.arena_goes_on) {
      ASSERT_TRUE(play_until([&] { return on_board(); }));
      EXPECT_EQ(game().arena, 1);
      EXPECT_EQ(bolt_sound(), Sound::warped_bolt);
      EXPECT_EQ(hit_sound(), Sound::warped_hit);
      continue;
    }
    ASSERT_TRUE(play_until([&] { return on_board() && !game().arena; }));
    EXPECT_EQ(game().current_player, exit.next_player);
    EXPECT_EQ(game().warp.malfunction, 0);
    EXPECT_NE(current_board_type(game()), kBoardGuardian);
    EXPECT_EQ(bolt_sound(), Sound::beast_bolt);
    EXPECT_EQ(hit_sound(), Sound::beast_hit);
  }
}

}  // namespace
}  // namespace szorbix
