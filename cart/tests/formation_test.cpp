#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "actors.h"
#include "collision.h"
#include "entry_internal.h"
#include "formation.h"
#include "game_harness.h"
#include "game_state.h"
#include "playfield_params.h"
#include "stage_table.h"

namespace szorbix {
namespace {

// A small normal board: eight aliens on two rows, two groups released every 10 ticks.
constexpr Placement kPlacements[8] = {{1, -2, 0}, {1, -1, 0}, {1, 0, 0}, {1, 1, 0},
                                      {2, -2, 0}, {2, -1, 0}, {2, 0, 0}, {2, 1, 0}};
StageRow test_row(uint8_t board_type = kBoardNormal) {
  StageRow row{};
  row.placements = kPlacements;
  row.count = 8;
  row.board_type = board_type;
  for (int g = 0; g < kGroupCount; ++g) row.group_kinds[g] = g < 2 ? 0 : -1;
  row.release_intervals[0] = 10;
  row.release_intervals[1] = 10;
  row.dive_value = 400;
  row.kill_step = 30;
  row.fire_value = 60;
  row.kill_class = 3;
  row.hit_points_variant0 = 0;
  row.hit_points_leaders = 4;
  row.sway_count = 10;
  row.sway_step = 1;
  row.sway_period = 4;
  return row;
}

struct Board {
  std::unique_ptr<Formation> f = std::make_unique<Formation>();
  GameRandom rng{0x5EED, 6132, 16993};
  uint64_t serial = 0;
  uint64_t log[kMaxEnemyShotsLogged] = {};
  int32_t logged = 0;
  Board() {
    std::memset(f.get(), 0, sizeof(Formation));
    f->serial = &serial;
    f->looks[0] = f->looks[1] = f->looks[2] = 0;
    set_collision_mode(1);  // box tests decide, so no sheet is needed
  }
  // One board tick as the slot loop runs it; returns the slot results.
  std::vector<int> tick() {
    std::vector<int> results;
    formation_tick_start(*f);
    for (int slot = 0; slot < kFormationSlots; ++slot) results.push_back(formation_slot_update(*f, rng, slot));
    formation_after(*f);
    logged = 0;
    formation_shots_step(*f, ShotSerialLog{log, &logged, kMaxEnemyShotsLogged});
    f->pass_shots = 0;
    formation_tick_flags(*f);
    return results;
  }
};

HitBox shot_box(int x, int y) { return HitBox{0, 0, x, y, 16, 6, 2}; }

TEST(Formation, BuildPlacesAliensInOrderSkippingSlots) {
  const StageRow row = test_row();
  Board b;
  formation_build(*b.f, b.rng, &row, 3, 1, 1, 0, 0, 0b101u);
  EXPECT_EQ(b.f->placed_count, 8u);
  EXPECT_EQ(b.f->to_release, 8u);
  // A skipped slot uses up a unit of the budget (count + extra = 8), so six aliens are placed.
  const int placed_slots[6] = {1, 3, 4, 5, 6, 7};
  for (int i = 0; i < 6; ++i) {
    const FormationSlot& s = b.f->slots[placed_slots[i]];
    EXPECT_EQ(s.state, ALIEN_PLACED) << i;
    EXPECT_EQ(s.home_x, 119 + 17 * kPlacements[i].column);
    EXPECT_EQ(s.home_y, 32 + 20 * kPlacements[i].row);
    EXPECT_EQ(s.y, -273);
    EXPECT_GE(s.sway_period, 4);
    EXPECT_LE(s.sway_period, 8);
    // Style 1 makes the topmost row leaders of variant 1.
    EXPECT_EQ(s.variant, kPlacements[i].row == 1 ? 1 : 0);
    EXPECT_EQ(s.group, i % 2);
  }
  for (int slot : {0, 2, 8, 9}) EXPECT_EQ(b.f->slots[slot].state, ALIEN_EMPTY) << slot;
  EXPECT_EQ(b.f->group_left[0], 3);
  EXPECT_EQ(b.f->group_left[1], 3);
  // With two more units (a normal board's beasts) every placement finds a slot.
  formation_build(*b.f, b.rng, &row, 3, 1, 1, 0, 2, 0b101u);
  EXPECT_EQ(b.f->slots[9].state, ALIEN_PLACED);
  EXPECT_EQ(b.f->slots[9].home_x, 119 + 17);
  EXPECT_EQ(b.f->group_left[2], -1);
  EXPECT_LT(b.f->roam_threshold, 5);

  // Style 2 gives the top row variant 2 and the next variant 1.
  formation_build(*b.f, b.rng, &row, 3, 1, 2, 0, 0, 0);
  EXPECT_EQ(b.f->slots[0].variant, 2);
  EXPECT_EQ(b.f->slots[4].variant, 1);
  EXPECT_EQ(b.f->slots[0].hit_points, 4);
  EXPECT_EQ(b.f->slots[4].hit_points, 4);
}

TEST(Formation, ReleasesByGroupTimerAndReportsTheLastThree) {
  const StageRow row = test_row();
  Board b;
  formation_build(*b.f, b.rng, &row, 1, 1, 0, 0, 0, 0);
  b.f->dive_divisor = 0xFFFF;  // keep the test to the entries
  int twos = 0;
  int released = 0;
  for (int t = 0; t < 200 && b.f->to_release > 0; ++t) {
    const std::vector<int> r = b.tick();
    for (int slot = 0; slot < kFormationSlots; ++slot) {
      if (b.f->slots[slot].state >= ALIEN_ENTERING && r[slot] != 0) released++;
      if (r[slot] == 2) twos++;
    }
  }
  EXPECT_EQ(released, 8);
  // A release that leaves fewer than 3 to go reports 2: the last three releases.
  EXPECT_EQ(twos, 3);
  // Both groups read 0 at the start: slot 0 takes the highest, slot 1 the other.
  EXPECT_EQ(b.f->slots[0].group, 1);
  EXPECT_EQ(b.f->slots[1].group, 0);
}

TEST(Formation, EnteringAliensSettleHomeAndSway) {
  const StageRow row = test_row();
  Board b;
  formation_build(*b.f, b.rng, &row, 1, 1, 0, 0, 0, 0);
  b.f->dive_divisor = 0xFFFF;
  b.f->fire_divisor = 0;
  b.f->roam_threshold = 0;
  for (int t = 0; t < 900; ++t) b.tick();
  for (int i = 0; i < 8; ++i) {
    const FormationSlot& s = b.f->slots[i];
    ASSERT_EQ(s.state, ALIEN_IN_FORMATION) << i;
    EXPECT_EQ(s.y, s.home_y);
    EXPECT_LE(std::abs(s.x - (s.home_x + b.f->sway_offset)), 1);
    EXPECT_GE(s.drawn_frame, 16);
    EXPECT_LE(s.drawn_frame, 18);
  }
  EXPECT_TRUE(formation_busy(*b.f));
  EXPECT_FALSE(formation_cleared(*b.f));
  EXPECT_EQ(formation_alive_mask(*b.f), 0xFFu);
}

TEST(Formation, KillsReportClassesBonusesAndLowerTheDivisors) {
  const StageRow row = test_row();
  Board b;
  formation_build(*b.f, b.rng, &row, 1, 1, 0, 0, 0, 0);
  // Put every alien of group 0 (slots 0, 2, 4, 6) on the board.
  for (int i = 0; i < 8; ++i) {
    FormationSlot& s = b.f->slots[i];
    s.state = ALIEN_IN_FORMATION;
    s.x = static_cast<int16_t>(40 + 30 * i);
    s.y = 100;
    s.drawn_frame = 16;
  }
  b.f->dive_divisor = 40;
  b.f->fire_divisor = 12;
  int bonuses = 0;
  for (int i : {0, 2, 4, 6}) {
    KillReport report{};
    ASSERT_EQ(formation_hit_test(*b.f, b.rng, shot_box(b.f->slots[i].x + 4, 104), 1, -2, 0, report), 2) << i;
    EXPECT_EQ(report.score_class, 3);
    EXPECT_FLOAT_EQ(report.x, b.f->slots[i].x + 8.0f);
    EXPECT_EQ(report.ordinary_kill, 1);
    EXPECT_EQ(report.squad_bonus, kNoBonus);
    EXPECT_EQ(b.f->slots[i].state, ALIEN_EXPLODING);
    if (report.group_bonus != kNoBonus) bonuses++;
    if (i == 6) {
      EXPECT_EQ(report.group_bonus, 12);
    }
  }
  EXPECT_EQ(bonuses, 1);
  EXPECT_EQ(b.f->dive_divisor, 5);   // 40 - 30 = 10, then floored at 5
  EXPECT_EQ(b.f->fire_divisor, 10);  // 12, 11, 10, 10
  // A miss beside an alien, and a dead alien is no target.
  KillReport report{};
  EXPECT_EQ(formation_hit_test(*b.f, b.rng, shot_box(b.f->slots[1].x + 40, 104), 1, -2, 0, report), 0);
  EXPECT_EQ(formation_hit_test(*b.f, b.rng, shot_box(b.f->slots[0].x + 4, 104), 1, 0, 0, report), 0);

  // The seventh group wiped out on a board earns nothing.
  b.f->bonus_count = 6;
  b.f->group_left[1] = 1;
  EXPECT_EQ(formation_hit_test(*b.f, b.rng, shot_box(b.f->slots[1].x + 4, 104), 1, 1, 0, report), 2);
  EXPECT_EQ(report.group_bonus, kNoBonus);
}

TEST(Formation, ALeaderLosesALevelPerDeadlyHit) {
  const StageRow row = test_row();
  Board b;
  formation_build(*b.f, b.rng, &row, 1, 1, 2, 0, 0, 0);
  FormationSlot& s = b.f->slots[0];
  ASSERT_EQ(s.variant, 2);
  s.state = ALIEN_IN_FORMATION;
  s.x = s.home_x;
  s.y = s.home_y;
  b.f->dive_divisor = 0xFFFF;
  KillReport report{};
  for (int expected_variant : {1, 0}) {
    EXPECT_EQ(formation_hit_test(*b.f, b.rng, shot_box(s.x + 4, s.y + 4), 4, 0, 0, report), 1);
    EXPECT_EQ(s.state, ALIEN_HIT);
    for (int t = 0; t < 40 && s.state == ALIEN_HIT; ++t) b.tick();
    EXPECT_EQ(s.state, ALIEN_IN_FORMATION);
    EXPECT_EQ(s.variant, expected_variant);
  }
  EXPECT_EQ(formation_hit_test(*b.f, b.rng, shot_box(s.x + 4, s.y + 4), 1, 0, 0, report), 2);
}

TEST(Formation, ShotsLeaveAtTheScreenEdgesAndStillCount) {
  Board b;
  struct Case {
    int16_t x, y, dy;
    bool flies;
  };
  for (const Case c : {Case{311, 100, 0, false}, Case{100, 283, 0, false}, Case{100, -30, 0, true},
                       Case{310, 282, 0, true}, Case{-1, 10, 0, false}, Case{100, 280, 3, false}}) {
    formation_clear_shots(*b.f);
    b.f->shots[0] = EnemyShot{1, 0, SHOT_BULLET, c.x, c.y, 0, c.dy, 0, 7};
    b.logged = 0;
    formation_shots_step(*b.f, ShotSerialLog{b.log, &b.logged, kMaxEnemyShotsLogged});
    EXPECT_EQ(b.f->shots[0].state, c.flies ? 1 : 0) << c.x << "," << c.y;
    EXPECT_EQ(b.logged, c.flies ? 1 : 0);
    // A shot gone still counts against the budget until the counters age.
    EXPECT_EQ(formation_shots_live(*b.f), 1);
  }
  formation_shots_cancel(*b.f);
  EXPECT_EQ(formation_shots_live(*b.f), 1);
  for (int t = 0; t < 4; ++t) formation_tick_flags(*b.f);
  EXPECT_LE(formation_shots_live(*b.f), 1);
}

TEST(Formation, NearestTargetOnThePlayfieldOnly) {
  const StageRow row = test_row();
  Board b;
  formation_build(*b.f, b.rng, &row, 1, 1, 0, 0, 0, 0);
  struct Place {
    int16_t x, y;
  };
  const Place places[3] = {{100, 100}, {0, 100}, {200, 40}};  // the second's centre is off the playfield
  for (int i = 0; i < 3; ++i) {
    b.f->slots[i].state = ALIEN_IN_FORMATION;
    b.f->slots[i].x = places[i].x;
    b.f->slots[i].y = places[i].y;
  }
  TargetQuery q{0, 100, 1e12f, 0, 0, -1, -1};
  formation_nearest_target(*b.f, q);
  EXPECT_EQ(q.slot, 0);
  EXPECT_FLOAT_EQ(q.target_x, 108);
  EXPECT_FLOAT_EQ(q.target_y, 106.5f);
  q = TargetQuery{300, 0, 1e12f, 0, 0, -1, -1};
  formation_nearest_target(*b.f, q);
  EXPECT_EQ(q.slot, 2);
  q.best_distance2 = 1;  // a nearer candidate from another kind stays
  q.slot = -1;
  formation_nearest_target(*b.f, q);
  EXPECT_EQ(q.slot, -1);
}

TEST(Formation, SmartBombExplodesTheWeakAndFlashesTheRest) {
  const StageRow row = test_row();
  Board b;
  formation_build(*b.f, b.rng, &row, 1, 1, 1, 0, 0, 0);  // top row leaders with 4 points
  for (int i = 0; i < 8; ++i) {
    b.f->slots[i].state = ALIEN_IN_FORMATION;
    b.f->slots[i].hit_points = i == 3 ? 25 : 4;
  }
  b.f->dive_divisor = 400;
  KillReport reports[26];
  const int32_t kills = formation_smart_bomb(*b.f, b.rng, 1, 2, reports, 5);
  EXPECT_EQ(kills, 5);  // seven die, five are reported
  EXPECT_EQ(reports[0].smart_bomb_drop, 1);
  EXPECT_EQ(reports[1].smart_bomb_drop, 1);
  EXPECT_EQ(reports[2].smart_bomb_drop, 0);
  EXPECT_LT(reports[0].smart_bomb_choice, 3);
  EXPECT_EQ(reports[0].explosion_kind, 1);
  EXPECT_EQ(b.f->slots[3].state, ALIEN_IN_FORMATION);
  EXPECT_EQ(b.f->slots[3].hit_points, 5);
  EXPECT_EQ(b.f->dive_divisor, 400 - 7 * 30);
  // The explosions show frames 8 down to 0, then the slots empty behind a vanish marker.
  int ticks = 0;
  while (b.f->slots[0].state == ALIEN_EXPLODING && ticks < 100) {
    b.tick();
    ++ticks;
  }
  EXPECT_EQ(b.f->slots[0].state, ALIEN_EMPTY);
  EXPECT_GT(ticks, 20);
  EXPECT_LT(ticks, 35);
}

bool beam_left_half(const void*, int16_t x, int16_t) { return x < 160; }

TEST(Formation, TheBeamCapturesAliensInItAndTheRestTumbleAway) {
  const StageRow row = test_row();
  Board b;
  formation_build(*b.f, b.rng, &row, 1, 1, 0, 0, 0, 0);
  const uint8_t states[4] = {ALIEN_DIVING, ALIEN_IN_FORMATION, ALIEN_ROAMING, ALIEN_ENTERING};
  for (int i = 0; i < 4; ++i) {
    b.f->slots[i].state = states[i];
    b.f->slots[i].x = static_cast<int16_t>(40 + 200 * (i == 3));
    b.f->slots[i].y = 120;
  }
  CapturedAlien out[4];
  // Slot 1 sits in formation and slot 3 is outside the beam.
  ASSERT_EQ(formation_collide_ship(*b.f, beam_left_half, nullptr, out, 4), 2);
  EXPECT_EQ(out[0].slot, 0);
  EXPECT_EQ(out[1].slot, 2);
  EXPECT_EQ(b.f->slots[0].state, ALIEN_EMPTY);
  EXPECT_EQ(b.f->slots[1].state, ALIEN_IN_FORMATION);
  EXPECT_EQ(b.f->group_left[0], 2);  // counted against their group like kills

  const uint16_t w = b.rng.mix_b;
  formation_knock_away(*b.f, b.rng, 0);
  const FormationSlot& s = b.f->slots[0];
  EXPECT_EQ(s.state, ALIEN_TUMBLING);
  EXPECT_EQ(b.rng.mix_b, w);
  EXPECT_EQ(s.vy, (w % 8 - 8) * 65536);
  EXPECT_GE(s.vx, -6 * 65536);
  EXPECT_LE(s.vx, 9 * 65536);
  for (int t = 0; t < 400 && s.state == ALIEN_TUMBLING; ++t) b.tick();
  EXPECT_EQ(s.state, ALIEN_EMPTY);  // gone once off the screen
}

TEST(Formation, BurstWaitWrapsBelowZero) {
  Board b;
  for (int16_t start : {10, 1, 0, -1}) {
    b.f->burst_wait = start;
    formation_tick_start(*b.f);
    EXPECT_EQ(b.f->burst_wait, start == 0 ? 169 : start == -1 ? 168 : start - 1);
  }
}

TEST(Formation, AFixedSeedPlaysTheSameBoard) {
  const StageRow row = test_row();
  std::vector<uint8_t> runs[2];
  for (auto& out : runs) {
    Board b;
    formation_build(*b.f, b.rng, &row, 7, 2, 2, 0, 0, 0);
    b.f->dive_divisor = 60;
    for (int t = 0; t < 3000; ++t) b.tick();
    EXPECT_GT(b.serial, 0u);  // they fired
    b.f->serial = nullptr;
    b.f->row = nullptr;
    out.assign(reinterpret_cast<const uint8_t*>(b.f.get()),
               reinterpret_cast<const uint8_t*>(b.f.get()) + sizeof(Formation));
    out.push_back(static_cast<uint8_t>(b.rng.counter));
  }
  EXPECT_EQ(runs[0], runs[1]);
}

// A beast's bolt is aimed at the player: alone or taking turns the one whose turn it is (player two in his
// turn, while player one's ship is marked absent), two at once each in turn, a bolt meant for an absent
// player held back. The bolt's sideways step says whom it was aimed at: from a beast at x 100, -2 at a ship
// at x 60 and 1 at a ship at x 300.
TEST(Formation, BeastBoltsAimAtThePlayerWhoseTurnItIs) {
  constexpr int kHeld = -1;
  struct Case {
    const char* players;
    AimPlayers aim;
    std::vector<int> bolts;  // the ship each tick's bolt flies at, or kHeld
  } cases[] = {
      {"one player", {0, 0, {0, 1}, {60, 300}, {270, 270}}, {0, 0, 0, 0}},
      {"taking turns, player one's turn", {0, 0, {0, 0}, {60, 300}, {270, 270}}, {0, 0, 0, 0}},
      {"taking turns, player two's turn", {0, 1, {1, 0}, {60, 300}, {270, 270}}, {1, 1, 1, 1}},
      {"taking turns, player two down", {0, 1, {1, 1}, {60, 300}, {270, 270}}, {kHeld, kHeld, kHeld, kHeld}},
      {"two at once", {1, 0, {0, 0}, {60, 300}, {270, 270}}, {0, 1, 0, 1}},
      {"two at once, player one down", {1, 0, {1, 0}, {60, 300}, {270, 270}}, {kHeld, 1, kHeld, 1}},
  };
  reset_playfield_params();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.players);
    Board board;
    szorbix_test::place_firing_beast(*board.f, 3, 100, 40);
    board.f->players = c.aim;
    for (int want : c.bolts) {
      const uint64_t before = board.serial;
      formation_tick_start(*board.f);
      formation_slot_update(*board.f, board.rng, 3);
      if (want == kHeld) {
        EXPECT_EQ(board.serial, before);
        continue;
      }
      ASSERT_EQ(board.serial, before + 1);
      const EnemyShot* bolt = nullptr;
      for (const EnemyShot& s : board.f->shots) {
        if (s.state && s.serial == board.serial) bolt = &s;
      }
      ASSERT_NE(bolt, nullptr);
      EXPECT_EQ(bolt->kind, SHOT_BEAST_BOLT);
      const int u = int(c.aim.x[want]) - (bolt->x - 13) - 130;
      EXPECT_EQ(bolt->dx, u >= 0 ? u >> 6 : 1 - (-u + 63) / 64) << "aimed at player " << want + 1;
    }
  }
}

TEST(Formation, GameSetUpLeavesItEmpty) {
  szorbix_test::GameHarness harness;
  GameState& game = mutable_game_state();
  formation_reset(game.formation, game.random, 0, 1, 0);
  EXPECT_EQ(game.formation.row, nullptr);
  EXPECT_TRUE(formation_cleared(game.formation));
  EXPECT_EQ(formation_alive_mask(game.formation), 0u);
  // Flying shots are the formation's hazards to the ships, newest first; a spent one stops flying.
  game.formation.looks[0] = 0;
  game.formation.shots[0] = EnemyShot{1, 0, SHOT_HEAVY_BOMB, 100, 100, 0, 8, 0, 5};
  game.formation.shots[1] = EnemyShot{1, 0, SHOT_HEAVY_BOMB, 120, 90, 0, 8, 0, 9};
  HazardList list{};
  actor_kind(kKindFormation).add_hazards(game, list);
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list.entries[0].key, 9u);
  hazard_spend(list.entries[0]);
  EXPECT_EQ(game.formation.shots[1].state, 0);
  // Stage 1 of the table builds its aliens.
  formation_reset(game.formation, game.random, 1, 1, 0);
  EXPECT_GT(game.formation.placed_count, 0u);
  // Stage 1 fields one look; the variants without one hold none.
  EXPECT_EQ(game.formation.looks[0], 0);
  EXPECT_EQ(game.formation.looks[1], kNoStrip);
  EXPECT_EQ(game.formation.looks[2], kNoStrip);
  EXPECT_FALSE(formation_cleared(game.formation));
}

}  // namespace
}  // namespace szorbix
