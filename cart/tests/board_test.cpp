// A game on the real board: drops from kills, the bonus capsule, deaths, and a whole game from the title
// to the hiscore entry, driven through the dispatcher with the game's own enemy kinds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "actors.h"
#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "phases.h"
#include "player_input.h"
#include "qvn.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

// Steers player one under the nearest enemy and fires every other tick; with `shielded` his shield is
// topped up so that he lives through the boards.
InputFrame steer(GameState& game, int tick, bool shielded, bool firing) {
  InputFrame in{};
  PlayerRecord& p = game.players[0];
  if (shielded) add_shield(p.ship, 2);
  TargetQuery query{float(ship_screen_x(p.ship)), float(ship_y()), 1e30f, 0, 0, -1, 0};
  const int32_t x = ship_screen_x(p.ship);
  if (choose_missile_target(game, query)) {
    const int32_t target = int32_t(query.target_x);
    in.p1_dx = x < target - 2 ? 1 : x > target + 2 ? -1 : 0;
  } else {
    in.p1_dx = (tick / 50) % 2 == 0 ? 1 : -1;
  }
  in.p1_dy = 1;  // gems drift toward the ship
  in.p1_fire_held = firing && tick % 4 < 2;
  in.p1_fire_pressed = firing && tick % 4 == 0;
  return in;
}

// A started game on the real board, with every pixel of the sheet opaque (no graphics banks are loaded
// here) so that every pixel test is a box test.
class Board : public szorbix_test::GameTest {
 protected:
  Board() : GameTest("31337", 5) {}
  void SetUp() override {
    GameTest::SetUp();
    std::memset(qvn_vram_mask, 0xFF, 128 * 4096);
  }
  // Plays on, steered, until the phase is reached; false after `limit` ticks.
  bool play_until_phase(int32_t phase, int limit, bool shielded = true) {
    for (int i = 0; i < limit; ++i) {
      if (game().top_mode == MODE_GAME && game().phase == phase) return true;
      tick(steer(game(), ticks_, shielded, false));
    }
    return game().phase == phase;
  }
};

// Only letter capsules come from chance drops.
void letters_only(DropSystem& drops) {
  for (uint16_t& w : drops.weights) w = 0;
  drops.weights[0] = 45;
  drops.weight_total = 0;
}

int32_t active_capsules(const DropSystem& drops) {
  int32_t n = 0;
  for (const CapsuleSlot& c : drops.capsules) n += c.active;
  return n;
}

TEST_F(Board, AKilledAlienDropsACapsuleThatFallsAndIsCaughtWithItsEffect) {
  game_start(game());
  ASSERT_TRUE(play_until_phase(PHASE_PLAYING, 400 + kWarpTicks));
  letters_only(game().drops);
  PlayerRecord& p = game().players[0];
  const int32_t kills_before = int32_t(p.purse.shots_hit);
  // Shoot aliens until one leaves a capsule.
  int i = 0;
  for (; i < 4000 && active_capsules(game().drops) == 0; ++i) tick(steer(game(), i, true, true));
  ASSERT_EQ(active_capsules(game().drops), 1);
  EXPECT_GT(int32_t(p.purse.shots_hit), kills_before);
  const CapsuleSlot* capsule = nullptr;
  for (const CapsuleSlot& c : game().drops.capsules) {
    if (c.active) capsule = &c;
  }
  // The capsule carries the player's next missing letter (or its own when he has none to find).
  const int32_t letter = next_extra_letter(p.purse);
  EXPECT_EQ(capsule->kind, letter >= 0 ? letter : 0);
  const uint8_t letters = p.purse.extra_letters;
  // It falls; the ship moves under it and catches it.
  const int32_t y0 = capsule->y >> 16;
  bool fell = false;
  for (i = 0; i < 600 && capsule->active; ++i) {
    InputFrame in{};
    add_shield(p.ship, 2);
    const int32_t target = (capsule->x >> 16) + 4, x = ship_screen_x(p.ship);
    in.p1_dx = x < target ? 1 : x > target ? -1 : 0;
    tick(in);
    fell = fell || (capsule->active && (capsule->y >> 16) > y0);
  }
  EXPECT_TRUE(fell);
  EXPECT_FALSE(capsule->active);
  EXPECT_NE(p.purse.extra_letters, letters);
}

TEST_F(Board, TheBonusCapsuleComesOnceAGameAndEarnsASharedContinue) {
  game().enhancements[3] = 0;
  game_start(game());
  EXPECT_EQ(game().capsule_flow.state, kFlowOff);  // not in this edition

  game_reset(game());
  game().enhancements[3] = 1;
  game_start(game());
  ASSERT_EQ(game().capsule_flow.state, kFlowWaiting);
  game().capsule_flow.threshold = 1;
  game().capsule_flow.wait = 20;
  ASSERT_TRUE(play_until_phase(PHASE_PLAYING, 400 + kWarpTicks));
  const int32_t continues = game().flow.shared_continues;
  std::vector<uint8_t> states;
  PlayerRecord& p = game().players[0];
  for (int i = 0; i < 2000 && game().capsule_flow.state != kFlowOff; ++i) {
    const CapsuleFlow& flow = game().capsule_flow;
    if (states.empty() || states.back() != flow.state) states.push_back(flow.state);
    InputFrame in{};
    add_shield(p.ship, 2);
    const int32_t target = flow.x, x = ship_screen_x(p.ship);
    in.p1_dx = x < target ? 1 : x > target ? -1 : 0;
    tick(in);
  }
  EXPECT_EQ(states, (std::vector<uint8_t>{kFlowWaiting, kFlowSparkling, kFlowFalling}));
  EXPECT_EQ(game().flow.shared_continues, continues + 1);
  EXPECT_EQ(game().pickup_banner.name, 33);
  // It does not come again in this game, on this board or the next.
  const int32_t level = p.level;
  for (int i = 0; i < 8000 && p.level < level + 2; ++i) {
    tick(steer(game(), i, true, true));
    ASSERT_EQ(game().capsule_flow.state, kFlowOff);
  }
  EXPECT_GE(p.level, level + 1);
}

TEST_F(Board, ALostShipTakesCapsulesAndGemsButCoinsStay) {
  game_start(game());
  ASSERT_TRUE(play_until_phase(PHASE_PLAYING, 400 + kWarpTicks));
  ASSERT_TRUE(play_until_phase(PHASE_DYING, 20000, false));
  PlayerRecord& p = game().players[0];
  EXPECT_EQ(game().drops.weights[28], 15);  // the time weights start again
  DropSystem& drops = game().drops;
  for (int i = 0; i < 400 && game().phase == PHASE_DYING; ++i) {
    if (p.respawn_ticks == 2) {
      drops_clear(drops);
      ASSERT_TRUE(spawn_marking(drops, 0, 2, 100, 20));
      ASSERT_GE(spawn_gem(drops, game().random, 0, 120, 20), 0);
      ASSERT_TRUE(spawn_coin(drops, game().random, 0, 0, 140, 20));
    }
    tick(InputFrame{});
  }
  ASSERT_EQ(game().phase, PHASE_PLAYING);
  EXPECT_EQ(active_capsules(drops), 0);
  int32_t gems = 0, coins = 0;
  for (const ItemSlot& item : drops.items) {
    if (!item.active) continue;
    gems += item.item_type == kItemGem;
    coins += item.item_type == kItemCoin;
  }
  EXPECT_EQ(gems, 0);
  EXPECT_EQ(coins, 1);
}

TEST_F(Board, AClearedBoardWaitsForItsFallingDrops) {
  game_start(game());
  ASSERT_TRUE(play_until_phase(PHASE_PLAYING, 400 + kWarpTicks));
  int i = 0;
  for (; i < 6000 && game().phase == PHASE_PLAYING; ++i) tick(steer(game(), i, true, true));
  ASSERT_EQ(game().phase, PHASE_BOARD_CLEAR);
  DropSystem& drops = game().drops;
  drops_clear(drops);
  ASSERT_TRUE(spawn_marking(drops, 0, 0, 250, 20));  // the slowest marking, far from the ship
  int waited = 0;
  while (drops_any_active(drops) && waited < 1000) {
    InputFrame in{};
    in.p1_dx = -1;
    tick(in);
    ++waited;
    ASSERT_EQ(game().phase, PHASE_BOARD_CLEAR) << waited;
  }
  EXPECT_GT(waited, 200);
  EXPECT_TRUE(play_until_phase(PHASE_GET_READY, 600));
}

struct GameRecord {
  std::vector<int32_t> levels;  // the stage counter at each GET READY
  bool game_over = false;
  bool entry = false;
  uint32_t best = 0;
  std::vector<uint8_t> state;
  std::vector<uint8_t> pages;
};

// A whole game from the title: three boards played shielded, then no shield and no fire until the
// ships and continues are gone, game over, the name typed into the hiscore table, and the title after.
GameRecord play_whole_game(const char* seed) {
  setenv("QUARN_ENTROPY_SEED", seed, 1);
  GameRecord record;
  {
    GameHarness harness;
    harness.init_quietly();
    GameState& game = mutable_game_state();
    game.first_tick = 0;
    game.no_prefs_file = 0;
    game.players_mode = kOnePlayer;
    std::memset(qvn_vram_mask, 0xFF, 128 * 4096);
    for (int i = 0; i < 100; ++i) game_tick(game, InputFrame{});
    EXPECT_EQ(game.top_mode, MODE_TITLE);
    // The FIRE key (Space) on the title starts the game, through the curtain wipe on the wide screen.
    constexpr uint8_t kSpace = 32;
    harness.press_key(kSpace);
    for (int i = 0; i < 10; ++i) harness.frame(2);
    harness.release_key(kSpace);
    for (int i = 0; i < 900 && game.top_mode == MODE_TITLE; ++i) harness.frame(2);
    EXPECT_EQ(game.top_mode, MODE_GAME);
    int32_t phase = -1;
    const char* name = "BOARD";
    int typed = 0;
    int entry_start = 0;
    for (int i = 0; i < 80000; ++i) {
      InputFrame in{};
      if (game.top_mode == MODE_GAME) {
        const bool early = game.players[0].level < 4;
        in = steer(game, i, early, early);
        if (game.phase == PHASE_GET_READY && phase != PHASE_GET_READY) record.levels.push_back(game.players[0].level);
        record.game_over = record.game_over || game.phase == PHASE_GAME_OVER;
        phase = game.phase;
      } else if (name_entry_active(game)) {
        if (!record.entry) entry_start = i;
        record.entry = true;
        // One letter every tenth tick once the entry has settled, then START.
        if (i - entry_start >= 20 && i % 10 == 0) {
          if (name[typed] != 0) {
            in.typed = uint8_t(name[typed++]);
          } else {
            in.typed = kNameKeyStart;
          }
        }
      } else if (record.entry) {
        break;
      }
      game_tick(game, in);
      if (i % 5 == 0) {
        qvn_host_select_framebuffer(uint32_t(i / 5) % 2);
        game_draw(game);
      }
    }
    for (int i = 0; i < 300; ++i) game_tick(game, InputFrame{});
    game_draw(game);
    record.best = hiscore_best(game.hiscores, game.difficulty);
    EXPECT_TRUE(hiscore_has_name(game.hiscores, game.difficulty, "BOARD       "));
    record.pages = harness.pages();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&game);
    record.state.assign(bytes, bytes + sizeof game);
    harness.shutdown();
  }
  unsetenv("QUARN_ENTROPY_SEED");
  return record;
}

TEST(BoardGame, AWholeGameRunsFromTheTitleToTheHiscoreEntryTheSameWayEveryTime) {
  const GameRecord a = play_whole_game("2718");
  const GameRecord b = play_whole_game("2718");
  ASSERT_GE(a.levels.size(), 3u);
  EXPECT_EQ(a.levels[0], 1);
  EXPECT_EQ(a.levels[2], 3);
  EXPECT_TRUE(a.game_over);
  EXPECT_TRUE(a.entry);
  EXPECT_GT(a.best, 0u);
  EXPECT_EQ(a.levels, b.levels);
  EXPECT_TRUE(a.state == b.state);
  EXPECT_TRUE(a.pages == b.pages);
}

// A diving alien shot while it wraps in above the playfield is never drawn; its explosion still ends.
TEST(BoardFormation, AnExplosionAboveThePlayfieldRunsOut) {
  Formation formation{};
  FormationSlot& s = formation.slots[0];
  s.state = ALIEN_EXPLODING;
  s.x = 78;
  s.y = -18;
  s.drawn_frame = 26;
  s.explosion.count = 32;
  for (int i = 0; i < 32; ++i) formation_tick_flags(formation);
  EXPECT_EQ(s.state, ALIEN_EMPTY);
}

}  // namespace
}  // namespace szorbix
