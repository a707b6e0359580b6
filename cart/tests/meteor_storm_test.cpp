#include "meteor_storm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "actors.h"
#include "collision.h"
#include "entry_internal.h"
#include "fake_formation.h"
#include "game_harness.h"
#include "game_state.h"
#include "palette_fade.h"
#include "phases.h"
#include "player_input.h"
#include "qvn.h"

namespace szorbix {
namespace {

using szorbix_test::fake;

class MeteorStormTest : public szorbix_test::GameTest {
 protected:
  MeteorStormTest() : GameTest("148", 7, 3) {}
  void TearDown() override {
    set_collision_mode(0);
    GameTest::TearDown();
  }
  bool run_until(bool (*done)(), int limit, const InputFrame& input = InputFrame{}) {
    for (int i = 0; i < limit && !done(); ++i) tick(input);
    return done();
  }
  static Rgb entry(int i) {
    Rgb c{};
    qvn_palette_get(uint8_t(i), &c.r, &c.g, &c.b);
    return c;
  }
};

// A storm played to its end: the ticks it lasts, the points it paid, and the cash bonus.
struct StormRun {
  int ticks = 0;
  int64_t points = 0;
  StormResult end{};
};

StormRun play_storm(MeteorStorm& storm, GameRandom& random, bool boost, uint8_t cash_mode, int32_t multiplier) {
  meteor_storm_open(storm, random, cash_mode, false, 1, 0);
  StormRun run;
  while (storm.running && run.ticks < 20000) {
    const StormResult r = meteor_storm_step(storm, random, boost, multiplier);
    ++run.ticks;
    if (r.flags & kStormOver) {
      run.end = r;
    } else {
      run.points += r.points;
    }
  }
  return run;
}

TEST_F(MeteorStormTest, BoostDoublesThePointsAndHalvesTheStorm) {
  MeteorStorm storm{};
  GameRandom random{1, 6132, 16993};
  const StormRun coast = play_storm(storm, random, false, 1, 0);
  // 180 seconds of 50 ticks, the first charged at once, and the tick that finds none left.
  EXPECT_EQ(coast.ticks, 179 * 50 + 2);
  EXPECT_EQ(coast.points, int64_t(179 * 50 + 1) * 10);
  EXPECT_EQ(coast.end.points, 100000);
  EXPECT_EQ(coast.end.credits, 1000);
  EXPECT_TRUE(storm.success);
  EXPECT_EQ(storm.result_ticks, kStormResultTicks);

  const StormRun boost = play_storm(storm, random, true, 1, 5);
  EXPECT_EQ(boost.ticks, 89 * 50 + 2);
  EXPECT_EQ(boost.points, int64_t(89 * 50 + 1) * 100);  // 50 under x5, doubled by the boost
  EXPECT_EQ(boost.end.points, 500000);
  EXPECT_EQ(boost.end.credits, 2500);  // held at every tick

  const StormRun no_cash = play_storm(storm, random, true, 0, 2);
  EXPECT_EQ(no_cash.end.points, 200000);
  EXPECT_EQ(no_cash.end.credits, 0);
}

TEST_F(MeteorStormTest, OpeningChoosesThePaletteAndClosingRestoresIt) {
  MeteorStorm storm{};
  GameRandom random{7, 6132, 16993};
  const Rgb before = entry(34);
  struct Case {
    uint16_t bits;
    uint8_t choice;
  };
  for (const Case& c : {Case{0, 0}, Case{kPartA, 0}, Case{kPartB, 1}, Case{kPartA | kPartB, 2}}) {
    meteor_storm_open(storm, random, 1, false, 1, c.bits);
    EXPECT_EQ(storm.palette_choice, c.choice) << c.bits;
    const uint32_t want = kStormPaletteTable[c.choice][34];
    const Rgb now = entry(34);
    EXPECT_EQ((uint32_t(now.r) << 16) | (uint32_t(now.g) << 8) | now.b, want);
    EXPECT_EQ(storm.seconds_left, 180);
    EXPECT_EQ(storm.rarity, 55 << 16);
    storm_close(storm);
    const Rgb after = entry(34);
    EXPECT_EQ(after.r, before.r);
    EXPECT_EQ(after.g, before.g);
    EXPECT_EQ(after.b, before.b);
    EXPECT_EQ(storm.rarity, 10 << 16);
  }
}

// A meteor of the given kind and look placed on the ship drawn at screen (160, 240).
Meteor meteor_on_ship(int32_t kind, uint8_t look) {
  Meteor m{};
  m.active = 1;
  m.meteor_kind = kind;
  m.look = look;
  m.x = 150 << 16;
  m.y = (240 + 50) << 16;
  return m;
}

TEST_F(MeteorStormTest, RocksTakePlayersOutAndBonusMeteorsPay) {
  set_collision_mode(1);  // the box test decides
  MeteorStorm storm{};
  GameRandom random{3, 6132, 16993};
  meteor_storm_open(storm, random, 1, false, 3, 0);
  int16_t hit_state = -1;

  // Bonus meteors: points under the multiplier, or credits; several in one tick.
  storm.meteors[0] = meteor_on_ship(2, 13);
  storm.meteors[1] = meteor_on_ship(5, 16);
  StormResult r = storm_hit_test(storm, 0, hit_state, true, 160, 240, 5);
  EXPECT_EQ(r.points, 5000);
  EXPECT_EQ(r.credits, 100);
  EXPECT_EQ(r.flags, 0);
  EXPECT_EQ(hit_state, 0);
  EXPECT_FALSE(storm.meteors[0].active);
  EXPECT_FALSE(storm.meteors[1].active);

  // A meteor beside the ship misses it.
  storm.meteors[2] = meteor_on_ship(0, 7);
  storm.meteors[2].x = 200 << 16;
  EXPECT_EQ(storm_hit_test(storm, 0, hit_state, true, 160, 240, 0).flags, 0);

  // A rock takes player one out; the storm goes on for player two, then ends without success.
  storm.meteors[3] = meteor_on_ship(0, 7);
  r = storm_hit_test(storm, 0, hit_state, true, 160, 240, 0);
  EXPECT_EQ(r.flags, kStormHit);
  EXPECT_FALSE(storm_has_player(storm, 0));
  EXPECT_FALSE(storm_player_unhit(storm, 0));
  EXPECT_TRUE(storm.running);
  EXPECT_EQ(storm_hit_test(storm, 0, hit_state, true, 160, 240, 0).flags, 0);  // out already
  r = storm_hit_test(storm, 1, hit_state, true, 160, 240, 0);
  EXPECT_EQ(r.flags, kStormHit | kStormOver);
  EXPECT_TRUE(storm_over(storm));
  EXPECT_FALSE(storm.success);
  EXPECT_FALSE(storm.running);
  EXPECT_EQ(storm.result_ticks, kStormResultTicks);
  // The points page waits for its countdown once the palette is back.
  EXPECT_FALSE(storm_results_ready(storm));
  storm_palette_done(storm);
  EXPECT_TRUE(storm_results_ready(storm));
  int steps = 1;
  while (!storm_result_step(storm, false)) ++steps;
  EXPECT_EQ(steps, kStormResultTicks);
  storm_clear_over(storm);
  EXPECT_FALSE(storm_over(storm));
}

TEST_F(MeteorStormTest, MissilesPerPlayerAndInAll) {
  MissilePool pool{};
  missiles_init(pool);
  for (int i = 0; i < kMissilesPerPlayer; ++i) EXPECT_TRUE(missile_launch(pool, 0, 160, 240));
  EXPECT_FALSE(missile_launch(pool, 0, 160, 240));  // a sixth while five fly
  for (int i = 0; i < kMissilesPerPlayer; ++i) EXPECT_TRUE(missile_launch(pool, 1, 100, 240));
  EXPECT_EQ(missiles_flying(pool, 0) + missiles_flying(pool, 1), kMissileCount);
  missile_remove(pool.missiles[0]);
  EXPECT_FALSE(missile_launch(pool, 1, 100, 240));  // player two still has five
  EXPECT_TRUE(missile_launch(pool, 0, 160, 240));
  const Missile& m = pool.missiles[0];
  EXPECT_EQ(m.owner, 0);
  EXPECT_FLOAT_EQ(m.seeker.x, 152);
  EXPECT_FLOAT_EQ(m.seeker.y, 230);
  EXPECT_EQ(m.seeker.heading, 1);
  EXPECT_EQ(m.seeker.lifetime, kMissileLife);
  int32_t x = 0, y = 0;
  missile_position(m, x, y);
  EXPECT_EQ(x, 150);
  EXPECT_EQ(y, 228);
  HitBox box{};
  missile_hit_box(m, box);
  EXPECT_EQ(box.sheet_x, 32);
  EXPECT_EQ(box.sheet_y, 2336);
  EXPECT_EQ(box.width, 16);
  EXPECT_EQ(box.height, 10);
}

TEST_F(MeteorStormTest, AMissileTurnsTowardItsTargetAndBurnsOut) {
  MissilePool pool{};
  missiles_init(pool);
  ASSERT_TRUE(missile_launch(pool, 0, 160, 240));
  Missile& m = pool.missiles[0];
  const MissileTarget right{300, 235, true};
  int steps = 0;
  while (m.seeker.heading != 5 && steps < 100) {
    EXPECT_FALSE(missile_step(m, right));
    ++steps;
  }
  EXPECT_EQ(m.seeker.heading, 5);  // four turns of one step, one every eight ticks
  EXPECT_LE(steps, 10 + 3 * 8);
  // Without a live target it keeps its heading until its life runs out.
  const MissileTarget none{0, 0, false};
  int more = 0;
  while (!missile_step(m, none)) {
    EXPECT_EQ(m.seeker.heading, 5);
    ++more;
  }
  EXPECT_EQ(steps + more + 1, kMissileLife + 1);
  EXPECT_FALSE(m.seeker.state);
}

bool in_storm_running() {
  const GameState& g = mutable_game_state();
  return g.top_mode == MODE_GAME && g.phase == PHASE_METEOR_STORM && g.meteor_storm.running;
}
bool in_storm_results() {
  const GameState& g = mutable_game_state();
  return g.phase == PHASE_METEOR_STORM && storm_results_ready(g.meteor_storm) && !palette_fade_active(g.palette_fade);
}
bool in_playing() { return mutable_game_state().top_mode == MODE_GAME && mutable_game_state().phase == PHASE_PLAYING; }
bool in_get_ready() { return mutable_game_state().phase == PHASE_GET_READY; }

TEST_F(MeteorStormTest, AStormPickedUpOnTheBoardRunsEndsAndKeepsTheBestGain) {
  game_start(game());
  ASSERT_TRUE(run_until(in_playing, 400 + kWarpTicks));
  PlayerRecord& p = game().players[0];
  p.score = 12345;
  p.purse.multiplier = 2;
  p.purse.multiplier_ticks = 30000;
  // The METEOR STORM pickup: the board ends at once and the storm opens behind a fade.
  game().meteor_storm_pending = 1;
  game().flow.finish_board_now = 1;
  tick();
  EXPECT_EQ(game().phase, PHASE_METEOR_STORM);
  EXPECT_TRUE(storm_entering(game().meteor_storm));
  EXPECT_EQ(game().fade_code, kFadeStormOpen);
  ASSERT_TRUE(run_until(in_storm_running, 400));
  EXPECT_EQ(game().flow.storm_saved_score[0], 12345);
  EXPECT_EQ(game().meteor_storm.players, 1);
  EXPECT_EQ(game().meteor_storm.cash_mode, 1);

  // Shorten the storm to its last second; the rocks cannot touch a ship with no mask bits.
  game().meteor_storm.seconds_left = 1;
  game().meteor_storm.tick_in_second = 0;
  const int32_t score = p.score;
  const uint32_t credits = p.purse.credits;
  InputFrame fire{};
  fire.p1_fire_held = 1;
  for (int i = 0; i < 60 && game().meteor_storm.running; ++i) tick(fire);
  ASSERT_TRUE(storm_over(game().meteor_storm));
  EXPECT_TRUE(game().meteor_storm.success);
  const int32_t storm_points = game().meteor_storm.points[0];
  EXPECT_GT(storm_points, 0);
  EXPECT_EQ(storm_points % 40, 0);  // 20 a tick under x2, doubled by the boost
  // The super bonus under x2 and the cash bonus of a storm boosted at every tick.
  EXPECT_EQ(p.score, score + storm_points + 200000);
  EXPECT_EQ(p.purse.credits, credits + 2500);
  EXPECT_EQ(game().fade_code, kFadeStormDone);

  ASSERT_TRUE(run_until(in_storm_results, 200));
  EXPECT_EQ(game().flow.storm_best[0], uint32_t(p.score - 12345));
  for (int i : {1, 34, 63}) {
    const Rgb c = entry(i);
    const Rgb b = base_colour(i);
    EXPECT_EQ(c.r, b.r) << i;
    EXPECT_EQ(c.g, b.g) << i;
    EXPECT_EQ(c.b, b.b) << i;
  }
  // FIRE leaves the points page; the storm is closed and the next board begins.
  InputFrame press{};
  press.p1_fire_pressed = 1;
  tick(press);
  EXPECT_EQ(game().fade_code, kFadeStormLeft);
  ASSERT_TRUE(run_until(in_get_ready, 200));
  EXPECT_EQ(game().meteor_storm_pending, 0);
  EXPECT_FALSE(game().meteor_storm.running);
  EXPECT_FALSE(game().meteor_storm.over);
  EXPECT_EQ(game().stage, 2);

  // The best gain reaches the hiscore path as the game's storm points.
  const uint32_t best = game().flow.storm_best[0];
  game_reset(game());
  game().hiscore_cursor = 0;
  enter_hiscores(game());
  const HiscoreTables& t = game().hiscores;
  bool stored = t.storm_pending && t.storm_points == best;
  for (const HiscoreEntry& e : t.tables[kHiscoreStormTable]) stored = stored || e.score == best;
  EXPECT_TRUE(stored);
}

TEST_F(MeteorStormTest, AllPlayersHitEndTheStormWithoutTheSuperBonus) {
  game().players_mode = kTwoAtOnce;
  game_start(game());
  ASSERT_TRUE(run_until(in_playing, 400 + kWarpTicks));
  game().meteor_storm_pending = 1;
  game().flow.finish_board_now = 1;
  ASSERT_TRUE(run_until(in_storm_running, 600));
  EXPECT_EQ(game().meteor_storm.players, 3);
  set_collision_mode(1);
  // Rocks on both ships; in the box-test edition the screen mask's hit lets the box test decide.
  for (int p = 0; p < 2; ++p) {
    const ShipState& ship = game().players[p].ship;
    Meteor rock = meteor_on_ship(0, 7);
    rock.x = (ship_screen_x(ship) - 10) << 16;
    rock.y = (ship_y() + 50) << 16;
    rock.vy = -(game().meteor_storm.fall_speed + 27236 * 4);
    game().meteor_storm.meteors[p] = rock;
  }
  const int32_t scores[2] = {game().players[0].score, game().players[1].score};
  for (PlayerRecord& r : game().players) r.hit_state = -1;
  game().hit_mask.hit = 1;
  tick();
  EXPECT_TRUE(storm_over(game().meteor_storm));
  EXPECT_FALSE(game().meteor_storm.success);
  EXPECT_EQ(game().meteor_storm.hit_players, 3);
  EXPECT_EQ(game().fade_code, kFadeStormDone);
  for (int p = 0; p < 2; ++p) EXPECT_LT(game().players[p].score - scores[p], 1000) << p;  // no super bonus
}

TEST_F(MeteorStormTest, HomingMissilesSeekAndHitTheBoardsTargets) {
  ActorKindOps ops = szorbix_test::fake_formation_ops();
  ops.nearest_target = [](const GameState&, TargetQuery& q) {
    for (int32_t slot = 0; slot < kActorSlots; ++slot) {
      if (fake().alive & (1u << slot)) {
        target_consider(q, float(szorbix_test::alien_x(slot) + 8), float(szorbix_test::kAlienY + 8),
                        kKindFormation, slot);
      }
    }
  };
  register_actor_kind(kKindFormation, ops);
  fake().aliens = 2;
  game_start(game());
  ASSERT_TRUE(run_until(in_playing, 400 + kWarpTicks));
  ASSERT_EQ(fake().alive, 0b11u);
  PlayerRecord& p = game().players[0];
  start_missiles(p.loadout);
  tick();
  EXPECT_EQ(missiles_flying(game().missiles, 0), 1);
  EXPECT_EQ(p.purse.shots_fired, 1u);
  // The missile leaves straight up, then turns left toward the aliens at x 100..127, y 100.
  const Missile& m = game().missiles.missiles[0];
  EXPECT_EQ(m.target_kind, kKindFormation);
  int ticks = 0;
  while (fake().alive == 0b11u && ticks < 300) {
    tick();
    ++ticks;
  }
  EXPECT_NE(fake().alive, 0b11u);
  EXPECT_EQ(p.score, 500);
  EXPECT_GE(p.purse.shots_hit, 1u);
  // The second alien falls to the missiles that follow, one every 49 ticks.
  while (fake().alive != 0 && ticks < 1000) {
    tick();
    ++ticks;
  }
  EXPECT_EQ(fake().alive, 0u);
  EXPECT_EQ(p.score, 1000);
}

}  // namespace
}  // namespace szorbix
