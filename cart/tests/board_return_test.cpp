// Every way off the board and back, in whole games begun from the title on the real built graphics banks
// and palette, with credits in the purse so that every warp landing opens the shop: the board that follows
// shows its aliens (and a guardian) in colour. Taking turns, the rank list that ends one player's game leads
// to the other's board while he has ships. The tick that unpauses fires nothing, and a special board
// under continuous fire still ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bench.h"
#include "game_harness.h"
#include "game_state.h"
#include "palette_fade.h"
#include "phases.h"
#include "player_input.h"
#include "qvn.h"
#include "stage_table.h"
#include "video_mode.h"

namespace szorbix {
namespace {

using szorbix_test::aliens_seen;

constexpr uint32_t kPurse = 5000;  // enough for the shop at every landing
// The aliens' own colours: they must be the base palette's whenever a board is played.
constexpr int kAlienColours[] = {10, 15, 38};

int32_t first_stage_of_type(int32_t type) {
  for (int32_t s = 2; s <= kStageCount; ++s) {
    if (stage_board_type(s) == type) return s;
  }
  return 0;
}

bool alien_colours_are_base() {
  for (int i : kAlienColours) {
    uint8_t r, g, b;
    qvn_palette_get(uint8_t(i), &r, &g, &b);
    const Rgb base = base_colour(i);
    if (r != base.r || g != base.g || b != base.b) return false;
  }
  return true;
}

class BoardReturn : public szorbix_test::GameTest {
 protected:
  BoardReturn() : GameTest("2929", 1) {}
  void SetUp() override {
    GameTest::SetUp();
    ASSERT_TRUE(szorbix_test::load_built_data());
  }

  // The title's own start, then the first board in play.
  void start_from_title() {
    ASSERT_TRUE(start_game_from_title());
    add_credits(game().players[0].purse, kPurse);
    play_onto_board(3000);
    ASSERT_EQ(game().phase, PHASE_PLAYING);
  }

  // One tick with the ship shielded and the screens off the board pressed on: FIRE now and then, and the
  // shop's exit. The phase it ends in is kept.
  void press_on(int i) {
    for (PlayerRecord& r : game().players) r.ship.shield_ticks = 1000;
    InputFrame in{};
    in.p1_fire_pressed = in.p1_fire_held = i % 8 == 0;
    in.quit_pressed = in.p1_fire_pressed && game().phase == PHASE_SHOP;
    tick(in);
    passed_.insert(game().phase);
  }
  bool on_board() {
    return game().phase == PHASE_PLAYING && aliens_seen(game()).drawn > 0 && !palette_fade_active(game().palette_fade);
  }
  // Presses on until the board has been left and is in play again with its aliens on it.
  void play_onto_board(int limit) {
    bool left = !on_board();
    for (int i = 0; i < limit && !(left && on_board()); ++i) {
      press_on(i);
      left = left || game().phase != PHASE_PLAYING;
    }
  }

  // Plays the board for a while: in every drawing the aliens' colours are the game's own and each alien
  // shows in a colour that shows.
  void expect_aliens_in_colour() {
    int most = 0, dark_ticks = 0, hidden_ticks = 0;
    for (int i = 0; i < 150 && game().phase == PHASE_PLAYING; ++i) {
      game().players[game().current_player].ship.shield_ticks = 1000;
      tick();
      dark_ticks += !alien_colours_are_base();
      const szorbix_test::AliensSeen seen = aliens_seen(game());
      hidden_ticks += seen.visible != seen.drawn;
      most = std::max(most, seen.visible);
    }
    EXPECT_EQ(dark_ticks, 0);
    EXPECT_EQ(hidden_ticks, 0);
    EXPECT_GE(most, 4);
  }

  std::set<int32_t> passed_;
};

struct Way {
  const char* name;
  std::function<void(GameState&)> leave;
  std::set<int32_t> through;  // phases the way must pass before the board is back
  // The way leads to a board without formation aliens first (a guardian's, or the warped beasts' arena),
  // which is then left.
  enum { kNone, kGuardian, kArena } first_board = kNone;
};

// The board ends with the counter set so that `next` is the next board: after a warp (and the shop) when
// the board ended is a special one, else at once.
void end_board_before(GameState& game, int32_t next, bool special) {
  game.players[0].level = next - 1;
  game.stage = special ? first_stage_of_type(kBoardKamikaze) : first_stage_of_type(kBoardNormal);
  finish_board(game);
}

TEST_F(BoardReturn, EveryWayOffTheBoardComesBackToAliensInColour) {
  const int32_t bonus_wave = first_stage_of_type(kBoardBonusWave);
  const int32_t guardian = first_stage_of_type(kBoardGuardian);
  const int32_t normal = first_stage_of_type(kBoardNormal);
  ASSERT_GT(bonus_wave, 0);
  ASSERT_GT(guardian, 0);
  ASSERT_GT(normal, 0);
  const Way ways[] = {
      {"shop after a warp", [normal](GameState& g) { end_board_before(g, normal + 1, true); }, {PHASE_WARP, PHASE_SHOP}},
      {"shop opened on the bench", [](GameState& g) { EXPECT_TRUE(bench_action_step(g, 3)); }, {PHASE_SHOP}},
      {"warp malfunction and its arena",
       [](GameState& g) {
         g.warp.no_malfunction = 1;
         EXPECT_TRUE(bench_action_step(g, 7));
       },
       {PHASE_WARP},
       Way::kArena},
      {"meteor storm",
       [](GameState& g) {
         g.meteor_storm_pending = 1;
         g.flow.finish_board_now = 1;
       },
       {PHASE_METEOR_STORM}},
      {"memory station",
       [](GameState& g) {
         g.memory_station_pending = 1;
         g.memory_station_player = 0;
         g.flow.finish_board_now = 1;
       },
       {PHASE_MEMORY_STATION}},
      {"bonus result",
       [bonus_wave](GameState& g) {
         formation_empty(g.formation);
         g.stage = bonus_wave;
         finish_board(g);
       },
       {PHASE_BONUS_RESULT, PHASE_WARP, PHASE_SHOP}},
      {"promotion",
       [normal](GameState& g) {
         g.promotion.queue[0] = 1;
         g.promotion.queue_count = 1;
         end_board_before(g, normal + 1, false);
       },
       {PHASE_PROMOTION}},
      {"continue",
       [](GameState& g) {
         g.players[0].purse.lives = 0;
         g.flow.deaths_pending = 1;
       },
       {PHASE_CONTINUE}},
      {"guardian board and its end",
       [guardian](GameState& g) { end_board_before(g, guardian, true); },
       {PHASE_WARP, PHASE_SHOP},
       Way::kGuardian},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    TearDown();
    SetUp();
    start_from_title();
    for (int i = 0; i < 100; ++i) tick();  // the aliens fly in
    ASSERT_EQ(game().phase, PHASE_PLAYING);
    passed_.clear();
    way.leave(game());
    if (way.first_board != Way::kNone) {
      // That board comes first and shows in colour; then it ends.
      auto reached = [&] {
        return game().phase == PHASE_PLAYING && (way.first_board == Way::kArena ? game().arena != 0 : game().guardian.drawn);
      };
      for (int i = 0; i < 6000 && !reached(); ++i) press_on(i);
      ASSERT_TRUE(reached());
      for (int i = 0; i < 60; ++i) press_on(1);
      EXPECT_TRUE(alien_colours_are_base());
      if (way.first_board == Way::kGuardian) {
        const Guardian& body = game().guardian;
        const int32_t left = wide_screen() ? kBoardLeft : 0;
        int lit = 0;
        for (int y = std::max<int>(body.y, 0); y < std::min<int>(body.y + 32, 240); ++y) {
          for (int x = std::max<int>(body.x, 16); x < std::min<int>(body.x + 32, 304); ++x) {
            lit += szorbix_test::pen_shows(qvn_framebuffer[y * qvn_screen_width + left + x]);
          }
        }
        EXPECT_GT(lit, 40);
      }
      game().flow.finish_board_now = 1;
    }
    play_onto_board(12000);
    ASSERT_EQ(game().phase, PHASE_PLAYING);
    for (int32_t phase : way.through) EXPECT_TRUE(passed_.count(phase)) << "never in phase " << phase;
    expect_aliens_in_colour();
  }
}

// Two players taking turns: a player's game ends in his rank list, and then the other, while he has ships,
// takes the turn on a board of his own; once he too is out of ships the game is over. Both orders, the other
// with a ship left and without.
TEST_F(BoardReturn, AfterARankListTheOtherPlayerTakesHisTurn) {
  const struct {
    int32_t ends_first;
    int32_t others_ships;
  } cases[] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
  // The current player loses his last ship with no continue left.
  auto game_ends_for_current = [](GameState& g) {
    g.players[g.current_player].purse.lives = 0;
    g.flow.shared_continues = 0;
    g.flow.deaths_pending = 1;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "player " << c.ends_first + 1 << " ends first, the other with "
                                    << c.others_ships << " ships");
    TearDown();
    SetUp();
    game().players_mode = kTwoTakingTurns;
    start_from_title();
    ASSERT_EQ(game().current_player, 0);
    if (c.ends_first == 1) {
      // Player one loses a ship with ships left: the turn passes to player two, on his own board.
      game().flow.deaths_pending = 1;
      play_onto_board(3000);
      ASSERT_EQ(game().phase, PHASE_PLAYING);
      ASSERT_EQ(game().current_player, 1);
    }
    const int32_t other = 1 - c.ends_first;
    game().players[other].purse.lives = c.others_ships;
    if (c.others_ships == 0) game().players[other].in_play = 0;  // his game ended before
    passed_.clear();
    std::vector<int32_t> rank_lists;
    auto watch_rank_lists = [&] {
      if (game().top_mode == MODE_GAME && game().phase == PHASE_RANK_LIST &&
          (rank_lists.empty() || rank_lists.back() != game().current_player)) {
        rank_lists.push_back(game().current_player);
      }
    };
    game_ends_for_current(game());
    if (c.others_ships > 0) {
      bool left = false;
      for (int i = 0; i < 6000 && !(left && on_board()); ++i) {
        press_on(i);
        watch_rank_lists();
        left = left || game().phase != PHASE_PLAYING;
      }
      ASSERT_TRUE(on_board()) << "never back on a board";
      EXPECT_EQ(game().current_player, other);
      EXPECT_TRUE(passed_.count(PHASE_RANK_LIST));
      EXPECT_TRUE(passed_.count(PHASE_GET_READY));
      EXPECT_FALSE(passed_.count(PHASE_GAME_OVER));
      EXPECT_TRUE(player_ship_up(game().players[other]));
      EXPECT_EQ(game().players[c.ends_first].in_play, 0);
      expect_aliens_in_colour();
      // His last ship lost, the game is over.
      game_ends_for_current(game());
    }
    for (int i = 0; i < 6000 && game().top_mode == MODE_GAME && game().phase != PHASE_GAME_OVER; ++i) {
      press_on(i);
      watch_rank_lists();
    }
    EXPECT_EQ(game().phase, PHASE_GAME_OVER);
    std::vector<int32_t> expected = {c.ends_first};
    if (c.others_ships > 0) expected.push_back(other);
    EXPECT_EQ(rank_lists, expected);
  }
}

// A game begun with `game_start` alone (as tools and tests begin one) lands on its first board in the
// colours of a game begun from the title: the game's 64 and both players' ship pens.
TEST_F(BoardReturn, AGameBegunAloneLooksAsOneBegunFromTheTitle) {
  std::vector<uint32_t> colours[2];
  for (int alone = 0; alone < 2; ++alone) {
    TearDown();
    SetUp();
    if (alone) {
      game().top_mode = MODE_TITLE;
      for (int i = 0; i < 50; ++i) tick();
      game_start(game());
      for (int i = 0; i < 3000 && game().phase != PHASE_PLAYING; ++i) press_on(1);
    } else {
      start_from_title();
    }
    ASSERT_EQ(game().phase, PHASE_PLAYING);
    for (int i = 0; i < 64 + 6; ++i) {
      const int entry = i < 64 ? i : 94 + i - 64;
      uint8_t r, g, b;
      qvn_palette_get(uint8_t(entry), &r, &g, &b);
      colours[alone].push_back(uint32_t(entry) << 24 | r << 16 | g << 8 | b);
    }
  }
  EXPECT_EQ(colours[1], colours[0]);
  // The ships' own blues and greens, as the rail's pens hold them.
  const std::vector<uint32_t> ships = {0x5EBBDDFF, 0x5F8899CC, 0x60334477, 0x61DDFFBB, 0x6299CC88, 0x63447733};
  EXPECT_EQ(std::vector<uint32_t>(colours[1].end() - 6, colours[1].end()), ships);
}

// FIRE that ends a pause ends that tick too: held on for a few ticks as a press is, it fires nothing; the
// same press on the board in play fires.
TEST_F(BoardReturn, TheUnpausingFireFiresNothing) {
  start_from_title();
  for (int i = 0; i < 100; ++i) tick();
  const struct {
    bool paused;
    bool fires;
  } cases[] = {{true, false}, {false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paused ? "unpausing" : "in play");
    for (int i = 0; i < 30; ++i) tick();  // earlier shots are gone
    if (c.paused) {
      InputFrame pause{};
      pause.pause_pressed = 1;
      tick(pause);
      for (int i = 0; i < 100; ++i) tick();
      ASSERT_TRUE(game().paused);
    }
    const uint32_t fired = game().players[0].purse.shots_fired;
    for (int i = 0; i < 4; ++i) {
      InputFrame fire{};
      fire.p1_fire_held = 1;
      fire.p1_fire_pressed = i == 0;
      tick(fire);
      EXPECT_FALSE(game().paused);
    }
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_EQ(game().players[0].purse.shots_fired > fired, c.fires);
  }
}

// A special board whose enemies are gone ends within 500 ticks (10 seconds) while its player keeps firing:
// the board waits only for the shots that were flying when its wait began. The bound covers the board's
// own waits (200 ticks while drops fall, 80 while debris flies, 15 at a time for those shots) and their
// flight up the screen; a wait for every shot in flight never ends under this fire.
TEST_F(BoardReturn, ASpecialBoardUnderContinuousFireEnds) {
  constexpr int kBound = 500;
  const struct {
    const char* name;
    int32_t type;
  } boards[] = {{"bonus wave", kBoardBonusWave}, {"guardian", kBoardGuardian}};
  for (const auto& board : boards) {
    SCOPED_TRACE(board.name);
    TearDown();
    SetUp();
    start_from_title();
    const int32_t stage = first_stage_of_type(board.type);
    end_board_before(game(), stage, false);
    for (int i = 0; i < 3000 && !(game().phase == PHASE_PLAYING && game().stage == stage); ++i) press_on(i);
    ASSERT_EQ(game().stage, stage);
    for (int i = 0; i < 60; ++i) tick();
    // The board's enemies are gone at once: the aliens or the guardian.
    formation_empty(game().formation);
    guardian_remove(game().guardian);
    int ticks = 0;
    for (; ticks < 5000 && (game().phase == PHASE_PLAYING || game().phase == PHASE_BOARD_CLEAR); ++ticks) {
      game().players[0].ship.shield_ticks = 1000;
      InputFrame fire{};
      fire.p1_fire_held = ticks % 4 != 3;  // tapped as fast as shots can leave
      fire.p1_fire_pressed = ticks % 4 == 0;
      tick(fire);
    }
    EXPECT_LE(ticks, kBound);
  }
}

}  // namespace
}  // namespace szorbix
