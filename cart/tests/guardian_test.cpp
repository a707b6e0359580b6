#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "actors.h"
#include "collision.h"
#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "guardian.h"
#include "phases.h"
#include "player_input.h"
#include "playfield_params.h"
#include "qvn.h"
#include "sprite_looks.h"
#include "stage_table.h"
#include "video_mode.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

// Paints a sheet rectangle opaque in the one-bit mask, as the graphics banks make it.
void paint_mask(int32_t sheet_x, int32_t sheet_y, int32_t w, int32_t h) {
  for (int32_t y = sheet_y; y < sheet_y + h; ++y) {
    for (int32_t x = sheet_x; x < sheet_x + w; ++x) qvn_vram_mask[y * 128 + x / 8] |= uint8_t(0x80 >> (x & 7));
  }
}

// Both looks of a guardian opaque over their whole body halves.
void paint_guardian_looks(const Guardian& g) {
  for (uint8_t look : g.looks) {
    LookRect r;
    ASSERT_TRUE(look_frame_rect(look, 0, 0, 0, 0, 2 * kGuardianWidth, kGuardianHalfHeight, r));
    paint_mask(r.sheet_x, r.sheet_y, r.width, r.height);
  }
}

class GuardianTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("QUARN_ENTROPY_SEED", "4242", 1);
    harness_.init_quietly();
    set_collision_mode(1);
  }
  void TearDown() override {
    set_collision_mode(0);
    unsetenv("QUARN_ENTROPY_SEED");
  }
  // A guardian of stage 25 held still at (94, 100), ready to fire at its next step.
  Guardian placed(uint32_t taken = 0) {
    Guardian g;
    guardian_init(g);
    guardian_start(g, rng_, 25, 200, 1, 150, taken);
    g.x = 94;
    g.y = 100;
    motion_script_start(g.motion, kScriptEmpty);
    return g;
  }
  // A 2 x 6 shot whose frame box sits at (x, y).
  static GuardianShot shot_at(float x, float y, int32_t damage = 1) {
    GuardianShot s{};
    s.box = HitBox{48, 0, int32_t(x), int32_t(y), 16, 6, 2};
    s.x = x;
    s.y = y;
    s.width = 2;
    s.damage = damage;
    return s;
  }
  GameHarness harness_;
  GameRandom rng_{7, 6132, 16993};
};

TEST_F(GuardianTest, StartTakesTheStageRowAndTheMultiplier) {
  struct Case {
    int32_t stage, multiplier;
    int16_t hit_points, critical, burst, script;
  };
  const Case cases[] = {
      {25, 1, 200, 20, 150, 102},
      {50, 1, 300, 20, 75, 102},
      {75, 1, 500, 20, 75, 297},
      {25, 2, 401, 40, 150, 102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stage " << c.stage << " x" << c.multiplier);
    const StageRow* row = stage_row(c.stage);
    ASSERT_NE(row, nullptr);
    Guardian g;
    guardian_init(g);
    guardian_start(g, rng_, c.stage, row->beast_hit_points, c.multiplier, row->fire_value, 0);
    EXPECT_EQ(g.active, 1);
    EXPECT_EQ(g.alive, 1);
    EXPECT_EQ(g.hit_points, c.hit_points);
    EXPECT_EQ(g.critical, c.critical);
    EXPECT_EQ(g.burst_period, c.burst);
    EXPECT_EQ(g.burst_countdown, c.burst);
    EXPECT_EQ(g.script, c.script);
    EXPECT_EQ(g.motion.script, c.script);
    EXPECT_EQ(g.x, 94);
    EXPECT_EQ(g.y, -geometry_top() - 60);
    EXPECT_GE(g.look_period, 4);
    EXPECT_LE(g.look_period, 8);
    EXPECT_EQ(g.look_countdown, g.look_period);
    EXPECT_EQ(g.looks[0], stage_look(c.stage, 0));
    EXPECT_EQ(g.looks[1], stage_look(c.stage, 1));
  }
}

// The two lowest free slots; with every slot taken it gets none, and the slot loop never runs it.
TEST_F(GuardianTest, TakesTheTwoLowestFreeSlotsOrNone) {
  Guardian g = placed(0b1011);
  EXPECT_EQ(g.slot_a, 2);
  EXPECT_EQ(g.slot_b, 4);
  EXPECT_EQ(guardian_alive_mask(g), 0b10100u);

  Guardian full = placed(kAllSlotsMask);
  EXPECT_EQ(full.slot_a, kGuardianNoSlot);
  EXPECT_EQ(full.slot_b, kGuardianNoSlot);
  EXPECT_EQ(guardian_alive_mask(full), 0u);
  full.burst_countdown = 0;
  uint64_t serial = 0;
  for (int32_t slot = 0; slot < kActorSlots; ++slot) guardian_slot_update(full, rng_, slot, serial);
  EXPECT_EQ(full.drawn, 0);
  EXPECT_EQ(guardian_bullets_live(full), 0);
  EXPECT_EQ(full.burst_countdown, 0);
}

TEST_F(GuardianTest, FiresAFanOfSevenAtItsIntervalFromTheCannon) {
  Guardian g = placed();
  g.burst_countdown = 1;
  uint64_t serial = 100;
  guardian_slot_update(g, rng_, g.slot_b, serial);  // only slot_a runs it
  EXPECT_EQ(g.burst_countdown, 1);
  guardian_slot_update(g, rng_, g.slot_a, serial);
  EXPECT_EQ(g.burst_countdown, 0);
  EXPECT_EQ(guardian_bullets_live(g), 0);
  guardian_slot_update(g, rng_, g.slot_a, serial);
  EXPECT_EQ(g.burst_countdown, 150);
  const int32_t dx[7] = {131072, 94208, 54016, 0, -54016, -94208, -131072};
  const int32_t dy[7] = {98304, 141312, 164608, 174080, 164608, 141312, 98304};
  for (int i = 0; i < kGuardianFan; ++i) {
    const GuardianBullet& b = g.bullets[i];
    EXPECT_EQ(b.live, 1);
    EXPECT_EQ(b.kind, 2);
    EXPECT_EQ(b.x, (94 + 57) << 16);
    EXPECT_EQ(b.y, (100 + 44) << 16);
    EXPECT_EQ(b.dx, dx[i]);
    EXPECT_EQ(b.dy, dy[i]);
    EXPECT_EQ(b.serial, uint64_t(101 + i));
  }
  EXPECT_EQ(serial, 107u);
  EXPECT_EQ(g.bullets[7].live, 0);
  EXPECT_EQ(g.drawn, 1);
}

// The fan stops at the first bullet it cannot have: no free entry, or no room in the shot budget.
TEST_F(GuardianTest, AFanStopsAtTheFirstFailureKeepingTheLeftmostBullets) {
  Guardian g = placed();
  for (int i = 3; i < kGuardianBullets; ++i) g.bullets[i].live = 1;
  g.others_shots = -1000;  // the budget is not what limits this fan
  g.burst_countdown = 0;
  uint64_t serial = 0;
  guardian_slot_update(g, rng_, g.slot_a, serial);
  EXPECT_EQ(serial, 3u);
  EXPECT_EQ(g.bullets[0].dx, 131072);
  EXPECT_EQ(g.bullets[1].dx, 94208);
  EXPECT_EQ(g.bullets[2].dx, 54016);

  Guardian h = placed();
  h.others_shots = playfield_params().shot_budget - 2;
  h.burst_countdown = 0;
  serial = 0;
  guardian_slot_update(h, rng_, h.slot_a, serial);
  EXPECT_EQ(guardian_bullets_live(h), 2);
  EXPECT_EQ(h.bullets[1].dx, 94208);
}

TEST_F(GuardianTest, BulletsAnimateEverySecondTickAndLeaveTheScreenIntoTheExitCounters) {
  Guardian g = placed();
  g.burst_countdown = 0;
  uint64_t serial = 0;
  guardian_slot_update(g, rng_, g.slot_a, serial);
  uint8_t frames[6];
  for (uint8_t& f : frames) {
    guardian_bullets_step(g);
    f = g.bullets[3].frame;
  }
  EXPECT_EQ(std::vector<uint8_t>(frames, frames + 6), (std::vector<uint8_t>{0, 1, 1, 2, 2, 0}));
  EXPECT_EQ(g.bullets[3].visibility & 1, 1);
  EXPECT_EQ(g.bullets[3].y, (144 << 16) + 6 * 174080);
  // Every bullet falls off the bottom (or a side) in time; each one counts as an exit.
  for (int i = 0; i < 200; ++i) guardian_bullets_step(g);
  int live = 0;
  for (const GuardianBullet& b : g.bullets) live += b.live;
  EXPECT_EQ(live, 0);
  EXPECT_EQ(guardian_bullets_live(g), 7);  // the counters still hold them against the budget
  for (int i = 0; i < 4; ++i) guardian_tick_flags(g);
  EXPECT_EQ(guardian_bullets_live(g), 0);
}

// The box: rows y + 5 .. y + 51, columns up to x + 120 and from x + 8 (with the shot's width); the
// shot itself within 16..303 and above row 250.
TEST_F(GuardianTest, HitBoxEdges) {
  struct Case {
    float x, y;
    bool hit;
  } const cases[] = {
      {150, 105, true},  {150, 104, false}, {150, 151, true},  {150, 152, false}, {214, 120, true},
      {215, 120, false}, {100, 120, true},  {99, 120, false},  {150, 104.6f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    Guardian g = placed();
    GuardianHitResult r;
    EXPECT_EQ(guardian_hit_test(r, g, shot_at(c.x, c.y)), c.hit);
    EXPECT_EQ(r.hit, c.hit ? 1u : 0u);
    EXPECT_EQ(g.hit_points, c.hit ? 199 : 200);
  }
  // A guardian low on the board: a shot at rounded row 250 or below never hits it.
  Guardian low = placed();
  low.y = 220;
  GuardianHitResult r;
  EXPECT_TRUE(guardian_hit_test(r, low, shot_at(150, 249.4f)));
  EXPECT_FALSE(guardian_hit_test(r, low, shot_at(150, 249.5f)));
  EXPECT_FALSE(guardian_hit_test(r, low, shot_at(150, 260)));
}

// With sprite masks deciding, the box must be confirmed by the opaque pixels of a body half.
TEST_F(GuardianTest, SpriteMasksConfirmTheBox) {
  set_collision_mode(0);
  Guardian g = placed();
  g.looks[0] = g.looks[1] = 30;
  std::memset(qvn_vram_mask, 0, size_t(128) * 4096);
  paint_mask(48, 0, 2, 6);  // the shot's own frame
  GuardianHitResult r;
  EXPECT_FALSE(guardian_hit_test(r, g, shot_at(150, 140)));
  paint_guardian_looks(g);
  EXPECT_TRUE(guardian_hit_test(r, g, shot_at(150, 140)));  // in the bottom half
  EXPECT_TRUE(guardian_hit_test(r, g, shot_at(150, 110)));  // in the top half
  std::memset(qvn_vram_mask, 0, size_t(128) * 4096);
}

TEST_F(GuardianTest, CriticalHitsThenTheKill) {
  Guardian g = placed();
  GuardianHitResult r;
  g.hit_points = 21;
  ASSERT_TRUE(guardian_hit_test(r, g, shot_at(150, 120)));
  EXPECT_EQ(g.hit_points, 20);
  EXPECT_EQ(r.critical, 0u);
  EXPECT_EQ(g.flash, 2);
  ASSERT_TRUE(guardian_hit_test(r, g, shot_at(150, 120)));  // 20 -> 19: the first critical hit
  EXPECT_EQ(r.critical, 1u);
  EXPECT_EQ(r.critical_x, 94);
  EXPECT_EQ(r.critical_y, 100);
  EXPECT_EQ(r.killed, 0u);
  EXPECT_EQ(g.flash, 4);
  ASSERT_TRUE(guardian_hit_test(r, g, shot_at(150, 120, 19)));  // 19 -> 0: still alive
  EXPECT_EQ(g.alive, 1);
  ASSERT_TRUE(guardian_hit_test(r, g, shot_at(150, 120)));  // 0 -> -1: destroyed
  EXPECT_EQ(r.killed, 1u);
  EXPECT_EQ(r.destroyed, 1);
  EXPECT_EQ(r.removed, 1);
  EXPECT_EQ(r.critical, 0u);
  EXPECT_FLOAT_EQ(r.kill_x, 94.0f);
  EXPECT_FLOAT_EQ(r.kill_y, 100.0f);
  EXPECT_EQ(g.alive, 0);
  EXPECT_EQ(g.active, 0);
  EXPECT_EQ(guardian_alive_mask(g), 0u);
  EXPECT_FALSE(guardian_hit_test(r, g, shot_at(150, 120)));
}

// Its flying bullets are hazards to the ships, newest first; a spent one stops flying.
TEST_F(GuardianTest, BulletsAreHazardsToTheShips) {
  Guardian g = placed();
  g.burst_countdown = 0;
  uint64_t serial = 10;
  guardian_slot_update(g, rng_, g.slot_a, serial);
  guardian_bullets_step(g);
  HazardList list{};
  guardian_bullets_to_list(g, list);
  ASSERT_EQ(list.count, kGuardianFan);
  EXPECT_EQ(list.entries[0].key, 17u);
  EXPECT_EQ(list.entries[6].key, 11u);
  EXPECT_EQ(list.entries[0].box.width, kGuardianBulletSize);
  hazard_spend(list.entries[0]);
  EXPECT_EQ(g.bullets[6].live, 0);
  EXPECT_EQ(guardian_bullets_live(g), 6);
}

TEST_F(GuardianTest, ABoardWipeCancelsFlyingBulletsIntoTheCounters) {
  Guardian g = placed();
  g.burst_countdown = 0;
  uint64_t serial = 0;
  guardian_slot_update(g, rng_, g.slot_a, serial);
  guardian_bullets_step(g);
  guardian_remove(g);
  EXPECT_EQ(g.active, 0);
  EXPECT_EQ(g.alive, 0);
  for (const GuardianBullet& b : g.bullets) EXPECT_EQ(b.live, 0);
  EXPECT_EQ(guardian_bullets_live(g), 7);
  guardian_clear_bullets(g);
  EXPECT_EQ(guardian_bullets_live(g), 0);
}

TEST_F(GuardianTest, DrawsBothHalvesOfItsLookAndItsBullets) {
  qvn_gfx_set_resolution(320, 273);
  qvn_gfx_reset_clip();
  Guardian g = placed();
  g.looks[0] = g.looks[1] = 30;
  LookRect top, bottom, bullet;
  ASSERT_TRUE(look_frame_rect(30, 0, 0, 0, 0, 128, 32, top));
  ASSERT_TRUE(look_frame_rect(30, 128, 0, 0, 0, 128, 32, bottom));
  ASSERT_TRUE(look_frame_rect(30, 256, 0, 0, 0, 14, 14, bullet));
  std::memset(qvn_vram_mask, 0, size_t(128) * 4096);
  // One marked pixel in each half and in the bullet's first frame.
  auto mark = [](const LookRect& r, int32_t dx, int32_t dy, uint8_t colour) {
    qvn_vram[(r.sheet_y + dy) * 1024 + r.sheet_x + dx] = colour;
    paint_mask(r.sheet_x + dx, r.sheet_y + dy, 1, 1);
  };
  mark(top, 10, 3, 5);
  mark(bottom, 20, 4, 6);
  mark(bullet, 7, 7, 9);
  g.burst_countdown = 0;
  uint64_t serial = 0;
  guardian_slot_update(g, rng_, g.slot_a, serial);
  g.flash = 0;
  g.flashing = 0;
  std::memset(qvn_framebuffer, 0, 320 * 273);
  guardian_draw(g);
  EXPECT_EQ(qvn_framebuffer[(100 + 3) * 320 + 94 + 10], 5);
  EXPECT_EQ(qvn_framebuffer[(132 + 4) * 320 + 94 + 20], 6);
  EXPECT_EQ(qvn_framebuffer[(144 + 7) * 320 + 151 + 7], 9);
  // While it flashes the body is a silhouette in colour 63.
  g.flashing = 1;
  guardian_draw(g);
  EXPECT_EQ(qvn_framebuffer[(100 + 3) * 320 + 94 + 10], 63);
  // Not drawn after the tick's flags clear.
  guardian_tick_flags(g);
  std::memset(qvn_framebuffer, 0, 320 * 273);
  guardian_draw(g);
  EXPECT_EQ(qvn_framebuffer[(100 + 3) * 320 + 94 + 10], 0);
  std::memset(qvn_vram_mask, 0, size_t(128) * 4096);
}

// A whole game driven through the dispatcher: a guardian board is entered, the ship's shots wear the
// guardian down, and its defeat pays and ends the board, which is left by a warp.
class GuardianBoard : public szorbix_test::GameTest {
 protected:
  GuardianBoard() : GameTest("777", 7) {}
  void SetUp() override {
    GameTest::SetUp();
    set_collision_mode(0);
    std::memset(qvn_vram_mask, 0, size_t(128) * 4096);
    paint_mask(0, 0, 128, 16);  // the players' shot frames
    paint_mask(0, 73, 256, 16);  // the ships
  }
  void TearDown() override {
    std::memset(qvn_vram_mask, 0, size_t(128) * 4096);
    GameTest::TearDown();
  }
  bool run_until_phase(int32_t phase, int limit) {
    for (int i = 0; i < limit && !(game().top_mode == MODE_GAME && game().phase == phase); ++i) tick();
    return game().phase == phase;
  }
  // Steers the ship under the guardian's middle and fires every other tick.
  InputFrame attack(int i) {
    InputFrame in{};
    const int32_t target = game().guardian.x + 64;
    const int32_t x = ship_screen_x(game().players[0].ship);
    in.p1_dx = x < target - 8 ? 1 : x > target + 8 ? -1 : 0;
    in.p1_fire_held = i % 2 == 0 ? 1 : 0;
    return in;
  }
};

TEST_F(GuardianBoard, EnteredHitAndDefeatedEndsTheBoard) {
  game_start(game());
  game().difficulty = 0;
  PlayerRecord& p = game().players[0];
  // Straight to stage 25's GET READY, past the opening warp and shop.
  p.level = 25;
  game().stage = 25;
  begin_stage(game(), 0);
  ASSERT_EQ(game().phase, PHASE_GET_READY);
  ASSERT_TRUE(run_until_phase(PHASE_PLAYING, 200));
  Guardian& g = game().guardian;
  ASSERT_EQ(g.active, 1);
  ASSERT_EQ(g.alive, 1);
  // Twice as strong when the enhancement switches are on (they all follow the edition).
  const int16_t full = int16_t(game().enhancements[0] ? 401 : 200);
  EXPECT_EQ(g.hit_points, full);
  EXPECT_NE(g.slot_a, kGuardianNoSlot);
  paint_guardian_looks(g);
  g.burst_countdown = 30000;  // no fans: the ship must live through the test

  // It flies in on its script; then the ship's shots wear it down, each counted for the player.
  for (int i = 0; i < 1000 && g.hit_points > full - 50; ++i) tick(attack(i));
  EXPECT_LE(g.hit_points, full - 50);
  EXPECT_GT(g.y, -60);
  EXPECT_EQ(game().phase, PHASE_PLAYING);
  EXPECT_GE(p.purse.shots_hit, 10u);
  const int32_t score = p.score;

  // Near its end: the killing shot pays 25,000 and takes it off the board.
  g.hit_points = 2;
  for (int i = 0; i < 200 && g.alive; ++i) tick(attack(i));
  ASSERT_EQ(g.alive, 0);
  EXPECT_EQ(g.active, 0);
  EXPECT_EQ(p.score, score + 25000);
  EXPECT_GT(game().flash.steps_left, 0);  // the background flashes
  EXPECT_EQ(guardian_alive_mask(g), 0u);

  // The board runs out (shots off the field end, debris settles) and a warp leaves it for stage 26.
  ASSERT_TRUE(run_until_phase(PHASE_WARP, 3000));
  EXPECT_EQ(p.level, 26);
  EXPECT_EQ(g.active, 0);
}

}  // namespace
}  // namespace szorbix
