// How hard the boards press as a player meets them, on the real cartridge data and the real stage table:
// a shielded ship flown by the seeded scripted pilot of the soak tests (it steers under the enemies, steps
// away from what comes down on it and fires in bursts) plays boards early and late of one game, and each
// board's pressure is what it throws at the ship: the enemy shots fired and the dives begun, per second of
// play. That is not the figure the table was tuned to (the shots in flight and aliens diving, on average,
// at a ship that never fires): boards 10-12 must press at least 1.4 times as hard as boards 1-3 on it too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "board_runs.h"
#include "entry_internal.h"
#include "formation.h"
#include "game_harness.h"
#include "game_state.h"
#include "guardian.h"
#include "hurry_up_squad.h"
#include "phases.h"
#include "player_input.h"
#include "players.h"
#include "qvn.h"
#include "stage_table.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

constexpr int32_t kMeasuredTicks = 1000;  // twenty seconds of play a board, or until it is cleared
constexpr int32_t kEarly[] = {1, 2, 3};
constexpr int32_t kLate[] = {10, 11, 12};

// What the board throws this tick: enemy shots and seekers that were not out last tick, and aliens that
// were not diving.
struct Launches {
  uint8_t shots[kEnemyShotPool] = {};
  uint8_t bullets[kGuardianBullets] = {};
  uint8_t seekers[kSquadSeekers] = {};
  uint8_t diving[kFormationSlots] = {};

  int32_t step(const GameState& game) {
    int32_t n = 0;
    auto count = [&n](uint8_t& was, bool now) {
      n += now && !was ? 1 : 0;
      was = now ? 1 : 0;
    };
    for (int i = 0; i < kEnemyShotPool; ++i) count(shots[i], game.formation.shots[i].state != 0);
    for (int i = 0; i < kGuardianBullets; ++i) count(bullets[i], game.guardian.bullets[i].live != 0);
    for (int i = 0; i < kSquadSeekers; ++i) count(seekers[i], game.squad.seekers[i].state != 0);
    for (int i = 0; i < kFormationSlots; ++i) count(diving[i], game.formation.slots[i].state == ALIEN_DIVING);
    return n;
  }
};

class Difficulty : public testing::Test {
 protected:
  void tick(const InputFrame& in) {
    game_tick(*game_, in);
    if (++ticks_ % 5 == 0) {
      qvn_host_select_framebuffer(uint32_t(ticks_ / 5) % 2);
      game_draw(*game_);
    }
  }

  // Presses on through whatever lies between two boards (FIRE now and then, out of the shop) until a
  // board's GET READY.
  bool on_to_get_ready() {
    for (int i = 0; i < 20000; ++i) {
      if (game_->top_mode == MODE_GAME && game_->phase == PHASE_GET_READY) return true;
      shield();
      InputFrame in{};
      in.p1_fire_pressed = in.p1_fire_held = i % 8 == 0;
      in.quit_pressed = in.p1_fire_pressed && game_->phase == PHASE_SHOP;
      tick(in);
    }
    return false;
  }

  void shield() { game_->players[0].ship.shield_ticks = 1000; }

  // Launches a second on `stage`: it is set as the board that GET READY builds, then flown by the pilot.
  double board_pressure(int32_t stage, szorbix_test::Script& script, szorbix_test::Trigger& trigger) {
    if (!on_to_get_ready()) return -1;
    game_->stage = stage;
    game_->players[0].level = stage;
    for (int i = 0; i < 400 && game_->phase == PHASE_GET_READY; ++i) {
      shield();
      tick(InputFrame{});
    }
    if (game_->phase != PHASE_PLAYING || game_->formation.row != stage_row(stage)) return -1;
    Launches launches;
    launches.step(*game_);
    int32_t thrown = 0, played = 0;
    for (; played < kMeasuredTicks && game_->phase == PHASE_PLAYING; ++played) {
      shield();
      InputFrame in{};
      szorbix_test::fly(*game_, script, trigger, 0, true, in.p1_dx, in.p1_fire_held, in.p1_fire_pressed);
      tick(in);
      thrown += launches.step(*game_);
    }
    // The next board from its start; a cleared board gets there by itself.
    if (game_->phase == PHASE_PLAYING) begin_stage(*game_, 0);
    return played > 0 ? thrown * 50.0 / played : -1;
  }

  GameState* game_ = nullptr;
  int32_t ticks_ = 0;
};

TEST_F(Difficulty, LateBoardsPressTheShipHarderThanEarlyOnes) {
  for (const char* seed : {"5", "11"}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    setenv("QUARN_ENTROPY_SEED", seed, 1);
    {
      GameHarness harness;
      harness.init_quietly();
      ASSERT_TRUE(szorbix_test::load_built_data());
      game_ = &szorbix_test::game_on_title();
      game_->players_mode = kOnePlayer;
      game_start(*game_);
      szorbix_test::Script script{uint32_t(std::strtoul(seed, nullptr, 10)) | 1u};
      szorbix_test::Trigger trigger;
      double early = 0, late = 0;
      std::string figures;
      for (int32_t stage : kEarly) {
        const double p = board_pressure(stage, script, trigger);
        ASSERT_GT(p, 0) << "board " << stage;
        early += p;
        figures.append(" ").append(std::to_string(stage)).append(":").append(std::to_string(p));
      }
      for (int32_t stage : kLate) {
        const double p = board_pressure(stage, script, trigger);
        ASSERT_GT(p, 0) << "board " << stage;
        late += p;
        figures.append(" ").append(std::to_string(stage)).append(":").append(std::to_string(p));
      }
      EXPECT_GE(late, 1.4 * early) << "launches a second by board:" << figures;
      std::printf("[ difficulty ] seed %s, launches a second by board:%s; late / early %.2f\n", seed,
                  figures.c_str(), late / early);
      testing::internal::CaptureStdout();  // the shutdown's farewell line
      harness.shutdown();
      testing::internal::GetCapturedStdout();
    }
    unsetenv("QUARN_ENTROPY_SEED");
  }
}

}  // namespace
}  // namespace szorbix
