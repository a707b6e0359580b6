// Two-player games played to their end from the title on the built data: a ship down when its board ends
// comes back whatever ended the board, a player waiting for a continue rejoins in every phase (and never
// once the game is lost), the continue screen names its player, the VERSION page's total counts the time
// a turn-taking game was played, a new game after QUIT starts as a fresh one, and QUIT in the shop ends
// the visit at every tick of its pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "actors.h"
#include "bench.h"
#include "blitter_text.h"
#include "front_text.h"
#include "game_harness.h"
#include "game_state.h"
#include "palette_fade.h"
#include "phases.h"
#include "player_input.h"
#include "prefs.h"
#include "qvn.h"
#include "stage_table.h"
#include "title.h"
#include "video_mode.h"

namespace szorbix {
namespace {

constexpr uint32_t kPurse = 5000;  // enough for the shop at every landing
constexpr int kFlightTicks = 40;   // how long a ship flies on a board before the test takes it
constexpr int kPickupWarpAhead = 1;
constexpr int kPickupStorm = 4;
constexpr int kPickupStation = 5;
constexpr int kPrefsPlayingTime = 22;

int32_t first_stage_of_type(int32_t type) {
  for (int32_t s = 2; s <= kStageCount; ++s) {
    if (stage_board_type(s) == type) return s;
  }
  return 0;
}

// A ship lost as the board loses it: one ship from the purse and the explosion's wait; one player at a
// time, the board waits while it explodes.
void lose_ship(GameState& g, int32_t p) {
  player_died(g.players[p]);
  if (!two_at_once(g)) {
    g.saved_phase = g.phase;
    g.phase = PHASE_DYING;
  }
}

// The board ends with the counter set so that the stage after `stage` comes next.
void end_board_on(GameState& g, int32_t stage) {
  if (two_at_once(g)) {
    g.shared_stage = stage;
  } else {
    g.players[g.current_player].level = stage;
  }
  g.stage = stage;
  finish_board(g);
}

// The board ends into the promotion screen (`ranks` of them queued), or into the interlude picture.
void end_into_promotion(GameState& g, int32_t stage, int ranks = 1) {
  for (int i = 0; i < ranks; ++i) g.promotion.queue[i] = uint8_t(i + 1);
  g.promotion.queue_count = ranks;
  end_board_on(g, stage);
}
void end_into_interlude(GameState& g, int32_t stage) {
  g.flow.interlude_pending = 1;
  end_board_on(g, stage);
}

void press_pause(GameState& g) {
  InputFrame pause{};
  pause.pause_pressed = 1;
  game_tick(g, pause);
}

struct GameEnd {
  int flown[2] = {};               // ships the test took from each player on a board
  std::vector<int32_t> rank_lists;  // whose rank list showed, in order
  bool game_over = false;
  size_t rank_lists_at_game_over = 0;
};

class TwoPlayers : public szorbix_test::GameTest {
 protected:
  TwoPlayers() : GameTest("4853", 1) {}
  void SetUp() override {
    GameTest::SetUp();
    ASSERT_TRUE(szorbix_test::load_built_data());
  }

  void start(int32_t mode) {
    game().players_mode = mode;
    ASSERT_TRUE(start_game_from_title());
    for (PlayerRecord& r : game().players) add_credits(r.purse, kPurse);
    play_onto_board(3000);
    ASSERT_TRUE(on_board());
  }

  // One tick with every ship shielded (the test's own losses are the only ones) and the screens off the
  // board pressed on: player one's FIRE now and then, the shop left. `p2_fire` adds player two's FIRE.
  void press_on(int i, bool p2_fire = false) {
    for (PlayerRecord& r : game().players) r.ship.shield_ticks = 1000;
    InputFrame in{};
    in.p1_fire_pressed = in.p1_fire_held = i % 8 == 0;
    in.quit_pressed = in.p1_fire_pressed && game().phase == PHASE_SHOP;
    if (p2_fire) {
      in.p2_fire_held = i % 8 < 4;
      in.p2_fire_pressed = i % 8 == 0;
    }
    tick(in);
  }
  // Two at once with two shared continues and player two on his last ship: his ship is taken, then ticks
  // run (player one's FIRE now and then when `p1_fires`) until he waits for a continue.
  void leave_player_two_waiting(bool p1_fires) {
    start(kTwoAtOnce);
    game().flow.shared_continues = 2;
    game().players[1].purse.lives = 1;
    for (int i = 0; i < kFlightTicks; ++i) press_on(i);
    lose_ship(game(), 1);
    for (int i = 0; i < 400 && !game().players[1].continue_wait; ++i) press_on(p1_fires ? i : 1);
  }
  bool on_board() const {
    return game().top_mode == MODE_GAME && game().phase == PHASE_PLAYING && !game().paused &&
           !palette_fade_active(game().palette_fade) && !intro_lines_flying(game());
  }
  void play_onto_board(int limit) {
    bool left = !on_board();
    for (int i = 0; i < limit && !(left && on_board()); ++i) {
      press_on(i);
      left = left || !on_board();
    }
  }
  bool ship_flying(int32_t p) const { return on_board() && player_acts(game(), p) && game().players[p].ship.alive; }

  // Plays on, taking each ship once it has flown a while, until GAME OVER (or `limit` ticks).
  GameEnd play_to_game_over(int limit, GameEnd end = {}, bool p2_fire_on_rank_list = false) {
    int up[2] = {};
    for (int i = 0; i < limit && game().top_mode == MODE_GAME && game().phase != PHASE_GAME_OVER; ++i) {
      press_on(i, p2_fire_on_rank_list && game().phase == PHASE_RANK_LIST);
      if (game().phase == PHASE_RANK_LIST &&
          (end.rank_lists.empty() || end.rank_lists.back() != game().current_player)) {
        end.rank_lists.push_back(game().current_player);
      }
      for (int32_t p = 0; p < 2; ++p) {
        if (!ship_flying(p) || ++up[p] < kFlightTicks) continue;
        up[p] = 0;
        ++end.flown[p];
        lose_ship(game(), p);
      }
    }
    end.game_over = game().top_mode == MODE_GAME && game().phase == PHASE_GAME_OVER;
    end.rank_lists_at_game_over = end.rank_lists.size();
    return end;
  }
};

struct Ending {
  const char* name;
  std::function<void(GameState&)> end;
};

// Whatever ends the board while a partner's ship is down, he flies his ship on the next board: every
// ship of both players is flown, each player's game ends in one rank list, and GAME OVER comes after both.
// Two at once the partner is player two, down while player one ends the board; taking turns he is player
// one, whose lost ship passed the turn to player two.
TEST_F(TwoPlayers, EveryWayABoardEndsGivesADownPartnerHisShipBack) {
  const int32_t normal = first_stage_of_type(kBoardNormal);
  const int32_t special = first_stage_of_type(kBoardKamikaze);
  ASSERT_GT(normal, 0);
  ASSERT_GT(special, 0);
  const Ending endings[] = {
      {"meteor storm capsule", [](GameState& g) { pickup_effect(g, g.current_player, kPickupStorm); }},
      {"memory station capsule", [](GameState& g) { pickup_effect(g, g.current_player, kPickupStation); }},
      {"warp-ahead capsule", [](GameState& g) { pickup_effect(g, g.current_player, kPickupWarpAhead); }},
      {"special board: warp and shop", [special](GameState& g) { end_board_on(g, special); }},
      {"promotion",
       [normal](GameState& g) { end_into_promotion(g, normal); }},
      {"interlude",
       [normal](GameState& g) { end_into_interlude(g, normal); }},
      {"aliens all shot", [](GameState& g) { formation_empty(g.formation); }},
  };
  for (int32_t mode : {kTwoAtOnce, kTwoTakingTurns}) {
    for (const Ending& ending : endings) {
      SCOPED_TRACE(testing::Message() << (mode == kTwoAtOnce ? "two at once, " : "taking turns, ") << ending.name);
      TearDown();
      SetUp();
      start(mode);
      game().flow.shared_continues = 0;
      GameEnd end;
      const int32_t partner = mode == kTwoAtOnce ? 1 : 0;
      for (int i = 0; i < kFlightTicks; ++i) press_on(i);
      lose_ship(game(), partner);
      ++end.flown[partner];
      if (mode == kTwoAtOnce) {
        for (int i = 0; i < 20; ++i) press_on(1);  // his explosion's wait runs
        ASSERT_GT(game().players[partner].respawn_ticks, 0);
      } else {
        play_onto_board(3000);
        ASSERT_EQ(game().current_player, 1);
      }
      ASSERT_TRUE(on_board());
      ending.end(game());
      end = play_to_game_over(40000, end);
      EXPECT_TRUE(end.game_over);
      EXPECT_EQ(end.flown[0], 3);
      EXPECT_EQ(end.flown[1], 3);
      std::vector<int32_t> lists = end.rank_lists;
      std::sort(lists.begin(), lists.end());
      EXPECT_EQ(lists, (std::vector<int32_t>{0, 1}));
      EXPECT_EQ(end.rank_lists_at_game_over, 2u);
    }
  }
}

struct Visit {
  const char* name;
  std::function<void(GameState&)> go;  // from the board in play
  std::function<bool(const GameState&)> in;
};

// Two at once, player two out of ships waits for a continue and presses FIRE in one phase after another:
// one shared continue brings him back, on the next board at the latest (inside an open meteor storm he
// waits for its end); the game then runs to GAME OVER with his ship flown, and FIRE on the rank list after
// both are out spends nothing.
TEST_F(TwoPlayers, AWaitingPlayerRejoinsInEveryPhaseAndNeverOnceTheGameIsLost) {
  const int32_t normal = first_stage_of_type(kBoardNormal);
  const int32_t special = first_stage_of_type(kBoardKamikaze);
  const int32_t bonus_wave = first_stage_of_type(kBoardBonusWave);
  auto phase_is = [](int32_t phase) { return [phase](const GameState& g) { return g.phase == phase; }; };
  const Visit visits[] = {
      {"board", [](GameState&) {}, phase_is(PHASE_PLAYING)},
      {"get ready", [normal](GameState& g) { end_board_on(g, normal); }, phase_is(PHASE_GET_READY)},
      {"warp", [special](GameState& g) { end_board_on(g, special); }, phase_is(PHASE_WARP)},
      {"shop", [special](GameState& g) { end_board_on(g, special); }, phase_is(PHASE_SHOP)},
      {"meteor storm", [](GameState& g) { pickup_effect(g, 0, kPickupStorm); }, phase_is(PHASE_METEOR_STORM)},
      {"memory station", [](GameState& g) { pickup_effect(g, 0, kPickupStation); }, phase_is(PHASE_MEMORY_STATION)},
      {"bonus result",
       [bonus_wave](GameState& g) {
         formation_empty(g.formation);
         g.stage = bonus_wave;
         finish_board(g);
       },
       phase_is(PHASE_BONUS_RESULT)},
      {"promotion",
       [normal](GameState& g) { end_into_promotion(g, normal); },
       phase_is(PHASE_PROMOTION)},
      {"interlude",
       [normal](GameState& g) { end_into_interlude(g, normal); },
       phase_is(PHASE_INTERLUDE)},
      {"pause",
       press_pause,
       [](const GameState& g) { return g.paused != 0; }},
  };
  for (const Visit& visit : visits) {
    SCOPED_TRACE(visit.name);
    TearDown();
    SetUp();
    leave_player_two_waiting(true);
    ASSERT_TRUE(game().players[1].continue_wait);
    ASSERT_EQ(game().players[1].in_play, 0);
    play_onto_board(3000);
    ASSERT_TRUE(on_board());
    visit.go(game());
    // The rejoin waits inside an open meteor storm, and while paused FIRE unpauses; on the board it is
    // pressed below.
    const std::string name = visit.name;
    const bool waits = name == "meteor storm" || name == "pause" || name == "board";
    bool reached = false, spent_in_phase = false;
    for (int i = 0; i < 12000 && !(reached && on_board()); ++i) {
      const bool in = visit.in(game());
      reached = reached || in;
      const int32_t before = game().flow.shared_continues;
      press_on(i, in);
      spent_in_phase = spent_in_phase || (in && game().flow.shared_continues < before);
    }
    ASSERT_TRUE(reached);
    EXPECT_EQ(spent_in_phase, !waits);
    play_onto_board(12000);
    ASSERT_TRUE(on_board());
    for (int i = 0; i < 200 && game().flow.shared_continues == 2; ++i) press_on(i, true);
    EXPECT_EQ(game().flow.shared_continues, 1);
    EXPECT_EQ(game().players[1].in_play, 1);
    EXPECT_TRUE(game().players[1].ship.alive);
    // Played out: his one ship flown, player one's three; FIRE on the rank lists buys nothing back.
    GameEnd end = play_to_game_over(40000, GameEnd{}, true);
    EXPECT_TRUE(end.game_over);
    EXPECT_EQ(end.flown[0], 3);
    EXPECT_EQ(end.flown[1], 1);
    EXPECT_EQ(end.rank_lists, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(game().flow.shared_continues, 1);
  }
}

// The beasts' fire of `ticks` board ticks, from a beast that fires at every chance: the bolts fired, those
// aimed at the ship of the player whose turn it is, and those drawn.
struct BeastFire {
  int bolts = 0, at_current = 0, drawn = 0;
};
BeastFire beast_fire(GameState& g, int ticks, const std::function<void()>& tick) {
  constexpr int kSlot = 25;
  szorbix_test::place_firing_beast(g.formation, kSlot, 100, 40);
  g.formation.beasts[0].hit_points = 30000;  // no stray shot ends the fire
  BeastFire fire;
  uint64_t seen = g.shot_log.serial_counter;
  for (int i = 0; i < ticks; ++i) {
    for (PlayerRecord& r : g.players) r.ship.shield_ticks = 1000;
    tick();
    const FormationBeast& b = g.formation.beasts[0];
    const int u = ship_screen_x(g.players[g.current_player].ship) - b.x - 130;
    const int aimed = u >= 0 ? u >> 6 : 1 - (-u + 63) / 64;
    uint64_t newest = seen;
    for (const EnemyShot& s : g.formation.shots) {
      if (!s.state || s.kind != SHOT_BEAST_BOLT || s.serial <= seen) continue;
      newest = std::max(newest, s.serial);
      ++fire.bolts;
      fire.at_current += s.dx == aimed && s.x == b.x + 13 + s.dx ? 1 : 0;
      fire.drawn += s.visibility & 1;
    }
    seen = newest;
  }
  return fire;
}

// Taking turns, player two meets the beasts' fire as player one does: on each one's board a beast's bolts
// fly at his own ship and are drawn (player one's ship, down while player two plays, draws none).
TEST_F(TwoPlayers, TakingTurnsTheBeastsFireAtThePlayerWhoseTurnItIs) {
  start(kTwoTakingTurns);
  const BeastFire first = beast_fire(game(), 120, [this] { tick(InputFrame{}); });
  lose_ship(game(), 0);
  play_onto_board(3000);
  ASSERT_EQ(game().current_player, 1);
  ASSERT_TRUE(on_board());
  const BeastFire second = beast_fire(game(), 120, [this] { tick(InputFrame{}); });
  for (const BeastFire& fire : {first, second}) {
    EXPECT_GT(fire.bolts, 10);
    EXPECT_EQ(fire.at_current, fire.bolts);
    EXPECT_EQ(fire.drawn, fire.bolts);
  }
  EXPECT_GE(second.bolts * 2, first.bolts);
  EXPECT_GE(first.bolts * 2, second.bolts);
}

// A player waiting for a continue whom the shop's extra life revives waits no more: his next FIRE spends
// no shared continue.
TEST_F(TwoPlayers, AnExtraLifeEndsTheWaitForAContinue) {
  start(kTwoAtOnce);
  game().players[1].purse.lives = 1;
  lose_ship(game(), 1);
  for (int i = 0; i < 400 && !game().players[1].continue_wait; ++i) press_on(i);
  ASSERT_TRUE(game().players[1].continue_wait);
  const int32_t continues = game().flow.shared_continues;
  give_extra_life(game(), 1);
  EXPECT_EQ(game().players[1].in_play, 1);
  EXPECT_EQ(game().players[1].continue_wait, 0);
  for (int i = 0; i < 40; ++i) press_on(i, true);
  EXPECT_EQ(game().flow.shared_continues, continues);
}

// The continue screen of a turn-taking game asks its own player: player two's reads "CONTINUE PL2...",
// pixel for pixel the prompt's box, and player one's "CONTINUE PL1...".
TEST_F(TwoPlayers, TheContinueScreenNamesItsPlayer) {
  TearDown();
  szorbix_test::set_launch_args({{"edition", "preservation"}});
  SetUp();
  szorbix_test::set_launch_args({});
  start(kTwoTakingTurns);
  for (int32_t player : {1, 0}) {
    SCOPED_TRACE(testing::Message() << "player " << player + 1);
    game().current_player = uint8_t(player);
    game().players[player].purse.lives = 0;
    game().flow.deaths_pending = 1;
    for (int i = 0; i < 100 && game().phase != PHASE_CONTINUE; ++i) tick();
    ASSERT_EQ(game().phase, PHASE_CONTINUE);
    ASSERT_EQ(game().current_player, player);
    for (int i = 0; i < 4; ++i) tick();
    ASSERT_EQ(game().phase, PHASE_CONTINUE);
    const std::vector<uint8_t> drawn(qvn_framebuffer, qvn_framebuffer + qvn_screen_width * qvn_screen_height);
    // The prompt alone, as the game's text drawing boxes it, on a cleared page.
    std::memset(qvn_framebuffer, 0, drawn.size());
    const std::string text = player == 1 ? "CONTINUE PL2... YES " : "CONTINUE PL1... YES ";
    draw_text_boxed(1, text.c_str(), 80, 128);
    int covered = 0, differ = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
      if (qvn_framebuffer[i] == 0) continue;
      ++covered;
      differ += drawn[i] != qvn_framebuffer[i];
    }
    EXPECT_GT(covered, 100);
    EXPECT_EQ(differ, 0);
    // Back on the board for the next.
    InputFrame yes{};
    yes.p1_fire_held = 1;
    for (int i = 0; i < 200 && game().phase == PHASE_CONTINUE; ++i) tick(yes);
    play_onto_board(3000);
  }
}

// The VERSION page's total playing time grows by the time a turn-taking game was played, counted in the
// host's updates (120 a second) from its start to GAME OVER, at both video rates.
TEST_F(TwoPlayers, TheVersionTotalOfATurnTakingGameIsTheTimePlayed) {
  constexpr uint8_t kSpace = 32;
  constexpr uint8_t kTab = 9;  // PAL / NTSC on the title
  for (const bool ntsc : {false, true}) {
    SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
    TearDown();
    SetUp();
    game().players_mode = kTwoTakingTurns;
    for (int i = 0; i < 300; ++i) harness_.update();
    if (prefs_is_ntsc(game().prefs) != ntsc) {
      harness_.press_key(kTab);
      for (int i = 0; i < 6; ++i) harness_.update();
      harness_.release_key(kTab);
      for (int i = 0; i < 300; ++i) harness_.update();
    }
    ASSERT_EQ(prefs_is_ntsc(game().prefs), ntsc);
    const uint32_t before = prefs_get_u32(game().prefs, kPrefsPlayingTime);
    harness_.press_key(kSpace);
    for (int i = 0; i < 24; ++i) harness_.update();
    harness_.release_key(kSpace);
    for (int i = 0; i < 4000 && game().top_mode != MODE_GAME; ++i) harness_.update();
    ASSERT_EQ(game().top_mode, MODE_GAME);
    game().flow.shared_continues = 0;
    int64_t updates = 0;
    int up[2] = {};
    for (int i = 0; i < 200000 && game().phase != PHASE_GAME_OVER; ++i) {
      for (PlayerRecord& r : game().players) r.ship.shield_ticks = 1000;
      if (i % 24 == 0) harness_.press_key(kSpace);
      if (i % 24 == 6) harness_.release_key(kSpace);
      harness_.update();
      ++updates;
      for (int32_t p = 0; p < 2; ++p) {
        if (!(game().phase == PHASE_PLAYING && player_acts(game(), p) && game().players[p].ship.alive)) continue;
        if (++up[p] < 3 * kFlightTicks) continue;
        up[p] = 0;
        lose_ship(game(), p);
      }
    }
    harness_.release_key(kSpace);
    ASSERT_EQ(game().phase, PHASE_GAME_OVER);
    EXPECT_GT(game().players[0].purse.ticks_played, 0);
    EXPECT_GT(game().players[1].purse.ticks_played, 0);
    const uint32_t added = prefs_get_u32(game().prefs, kPrefsPlayingTime) - before;  // 50 a second
    const double played = double(updates) / 120.0;
    EXPECT_GT(played, 20.0);
    EXPECT_NEAR(double(added) / 50.0, played, 0.1);
  }
}

// QUIT in any phase of a game, and a new game starts as the first game after start-up did: nothing
// pending, the stage counted from 1, no fade; a fade the QUIT cut short leaves the colours at base; its
// first board leads to board 2, with no meteor storm in between.
TEST_F(TwoPlayers, ANewGameAfterQuitStartsFresh) {
  struct Start {
    int32_t phase, stage, shared, step, next_kind, paused, fade_code, fading;
    int32_t storm, station, warp, promotion, interlude, ranks, queue, arena, turn, deaths;
    bool operator==(const Start&) const = default;
  };
  auto start_of = [](const GameState& g) {
    return Start{g.phase, g.stage, g.shared_stage, g.stage_step, g.next_board_kind, g.paused, g.fade_code,
                 palette_fade_active(g.palette_fade), g.meteor_storm_pending, g.memory_station_pending,
                 g.warp_pending, g.promotion_pending, g.flow.interlude_pending, g.rank_list_pending,
                 g.promotion.queue_count, g.arena, g.flow.turn_changed, g.flow.deaths_pending};
  };
  // The game's colours a fade moves are all back at their base values.
  auto colours_at_base = [] {
    for (int i = 0; i < 64; ++i) {
      uint8_t r, g, b;
      qvn_palette_get(uint8_t(i), &r, &g, &b);
      const Rgb base = base_colour(i);
      if (!palette_entry_protected(i) && (r != base.r || g != base.g || b != base.b)) return false;
    }
    return true;
  };
  const int32_t normal = first_stage_of_type(kBoardNormal);
  const Visit quits[] = {
      {"board", [](GameState&) {}, [](const GameState& g) { return g.phase == PHASE_PLAYING; }},
      {"lost ship, taking turns", [](GameState& g) { g.flow.deaths_pending = 1; },
       [](const GameState& g) { return g.flow.turn_changed != 0; }},
      {"meteor storm fading in", [](GameState& g) { pickup_effect(g, 0, kPickupStorm); },
       [](const GameState& g) { return g.phase == PHASE_METEOR_STORM; }},
      {"meteor storm", [](GameState& g) { pickup_effect(g, 0, kPickupStorm); },
       [](const GameState& g) { return g.phase == PHASE_METEOR_STORM && !palette_fade_active(g.palette_fade); }},
      {"memory station", [](GameState& g) { pickup_effect(g, 0, kPickupStation); },
       [](const GameState& g) { return g.phase == PHASE_MEMORY_STATION; }},
      {"warp ahead", [](GameState& g) { pickup_effect(g, 0, kPickupWarpAhead); },
       [](const GameState& g) { return g.phase == PHASE_WARP; }},
      {"promotion",
       [normal](GameState& g) { end_into_promotion(g, normal, 2); },
       [](const GameState& g) { return g.phase == PHASE_PROMOTION; }},
      {"interlude",
       [normal](GameState& g) { end_into_interlude(g, normal); },
       [](const GameState& g) { return g.phase == PHASE_INTERLUDE; }},
      {"fade to the rank list",
       [](GameState& g) {
         g.players[0].purse.lives = 0;
         g.flow.shared_continues = 0;
         g.flow.deaths_pending = 1;
       },
       [](const GameState& g) { return g.phase == PHASE_RANK_LIST && palette_fade_active(g.palette_fade); }},
      {"paused",
       press_pause,
       [](const GameState& g) { return g.paused != 0; }},
  };
  // The fresh game: the first after start-up, taking turns.
  game().players_mode = kTwoTakingTurns;
  game().top_mode = MODE_TITLE;
  for (int i = 0; i < 50; ++i) tick();
  game_start(game());
  const Start fresh = start_of(game());
  for (const Visit& quit : quits) {
    SCOPED_TRACE(quit.name);
    TearDown();
    SetUp();
    start(kTwoTakingTurns);
    quit.go(game());
    bool reached = false;
    for (int i = 0; i < 3000 && !(reached = quit.in(game())); ++i) press_on(i);
    ASSERT_TRUE(reached);
    const bool fading = palette_fade_active(game().palette_fade);
    InputFrame esc{};
    esc.quit_pressed = 1;
    tick(esc);
    ASSERT_EQ(game().top_mode, MODE_TITLE);
    // A fade the QUIT cut short leaves no colour dimmed for the title.
    EXPECT_FALSE(palette_fade_active(game().palette_fade));
    if (fading) {
      EXPECT_TRUE(colours_at_base());
    }
    for (int i = 0; i < 10; ++i) tick();
    game_start(game());
    EXPECT_TRUE(start_of(game()) == fresh);
    // Its first board, cleared, leads to board 2 and no meteor storm.
    play_onto_board(3000);
    ASSERT_TRUE(on_board());
    EXPECT_EQ(game().players[0].level, 1);
    formation_empty(game().formation);
    bool storm = false;
    bool left = false;
    for (int i = 0; i < 6000 && !(left && on_board()); ++i) {
      press_on(i);
      storm = storm || game().phase == PHASE_METEOR_STORM;
      left = left || !on_board();
    }
    EXPECT_FALSE(storm);
    EXPECT_EQ(game().players[game().current_player].level, 2);
  }
}

// QUIT pressed for one tick anywhere in a shop visit ends the visit, never the game: at every tick from
// the shop's opening through two of its paced steps.
TEST_F(TwoPlayers, QuitInTheShopEndsTheVisitAtEveryTick) {
  start(kTwoAtOnce);
  for (int offset = 0; offset < 80; ++offset) {
    SCOPED_TRACE(testing::Message() << "QUIT " << offset << " ticks into the visit");
    ASSERT_TRUE(on_board());
    add_credits(game().players[0].purse, kPurse);
    ASSERT_TRUE(bench_action_step(game(), 3));
    ASSERT_EQ(game().phase, PHASE_SHOP);
    ASSERT_EQ(game().current_player, 0);
    for (int i = 0; i < offset; ++i) tick();
    ASSERT_EQ(game().phase, PHASE_SHOP);
    InputFrame esc{};
    esc.quit_pressed = 1;
    tick(esc);
    ASSERT_EQ(game().top_mode, MODE_GAME);
    // Player two's visit (he has credits too) is left by QUIT as well; then the board comes back.
    int i = 0;
    for (; i < 600 && !on_board(); ++i) {
      InputFrame in{};
      in.quit_pressed = game().phase == PHASE_SHOP && game().current_player == 1 && i % 8 == 0;
      tick(in);
      ASSERT_EQ(game().top_mode, MODE_GAME);
    }
    EXPECT_TRUE(on_board()) << "the visit never ended";
    for (int k = 0; k < 10; ++k) tick();
  }
}

// The press that ends a pause is the pause's: FIRE (pressed, then held as a player holds it) or P that
// unpauses the continue screen neither answers it nor lets its count run out, on the promotion screen it
// skips nothing, and in the shop an Esc made while paused is dropped. Each screen then answers its own
// next press. The keys go through the host's key path.
TEST_F(TwoPlayers, ThePressThatEndsAPauseActsOnNothingBeneath) {
  const int32_t normal = first_stage_of_type(kBoardNormal);
  struct Screen {
    const char* name;
    int32_t mode;
    std::function<void(GameState&)> open;
    int32_t phase;
  };
  const Screen screens[] = {
      {"continue", kTwoTakingTurns,
       [](GameState& g) {
         g.players[g.current_player].purse.lives = 0;
         g.flow.deaths_pending = 1;
       },
       PHASE_CONTINUE},
      {"promotion", kTwoTakingTurns, [normal](GameState& g) { end_into_promotion(g, normal); }, PHASE_PROMOTION},
      {"shop", kTwoAtOnce,
       [](GameState& g) {
         add_credits(g.players[0].purse, kPurse);
         bench_action_step(g, 3);
       },
       PHASE_SHOP},
  };
  for (const Screen& screen : screens) {
    for (bool by_fire : {true, false}) {
      SCOPED_TRACE(testing::Message() << screen.name << (by_fire ? ", FIRE unpauses" : ", P unpauses"));
      TearDown();
      SetUp();
      start(screen.mode);
      screen.open(game());
      for (int i = 0; i < 400 && (game().phase != screen.phase || palette_fade_active(game().palette_fade) ||
                                  game().flow.continue_wait > 0);
           ++i) {
        tick();
      }
      ASSERT_EQ(game().phase, screen.phase);
      const int32_t continues = game().flow.shared_continues;
      const int32_t visitor = game().current_player;
      // From here through the host's key path, where a press belongs to the screen it was made on.
      const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) harness_.frame();
      };
      const auto tap = [&](uint8_t key) {
        harness_.press_key(key);
        frames(2);
        harness_.release_key(key);
      };
      frames(5);
      tap(QVN_KEY_P);
      frames(2);
      ASSERT_TRUE(game().paused);
      if (screen.phase == PHASE_SHOP) tap(QVN_KEY_ESCAPE);
      frames(5);
      if (by_fire) {
        harness_.press_key(QVN_KEY_SPACE);  // held as a player holds it
      } else {
        tap(QVN_KEY_P);
      }
      frames(15);
      EXPECT_FALSE(game().paused);
      harness_.release_key(QVN_KEY_SPACE);
      frames(120);
      EXPECT_EQ(game().top_mode, MODE_GAME);
      EXPECT_EQ(game().phase, screen.phase) << "the unpausing press acted on the screen";
      EXPECT_EQ(game().current_player, visitor);
      if (screen.phase == PHASE_SHOP) {
        EXPECT_FALSE(palette_fade_active(game().palette_fade)) << "the shop is closing";
        EXPECT_EQ(game().shop.leave_asked, 0);
      }
      EXPECT_EQ(game().flow.shared_continues, continues);
      // The screen's own press.
      const uint8_t answer = screen.phase == PHASE_SHOP ? QVN_KEY_ESCAPE : QVN_KEY_SPACE;
      auto on_screen = [&] { return game().phase == screen.phase && game().current_player == visitor; };
      harness_.press_key(answer);
      for (int i = 0; i < 360 && on_screen(); ++i) {
        if (i == 12) harness_.release_key(answer);
        harness_.frame();
      }
      harness_.release_key(answer);
      EXPECT_FALSE(on_screen());
    }
  }
}

// Two at once, through the host's key path (player one fires with Space, player two with K): one player
// holds FIRE through a pause, ended by P or by the other player's FIRE. The FIRE that ended it belongs to the
// pause and its player alone: the other player's taps after it fire as many shots as with no pause, either
// way round, and a waiting player two's taps rejoin while player one holds FIRE.
TEST_F(TwoPlayers, AFireHeldThroughAPauseLeavesThePartnersPressesAlone) {
  constexpr uint8_t kFire[2] = {QVN_KEY_SPACE, QVN_KEY_K};
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      for (PlayerRecord& r : game().players) r.ship.shield_ticks = 1000;
      harness_.frame();
    }
  };
  auto tap = [&](uint8_t key) {
    harness_.press_key(key);
    frames(2);
    harness_.release_key(key);
    frames(12);
  };
  // `holder` holds FIRE; a pause (when `pause`), ended by P or by the tapper's FIRE; then the tapper's
  // taps. Returns the tapper's shots.
  enum Ender { kNoPause, kEndedByP, kEndedByTappersFire };
  auto taps_after = [&](int holder, Ender ender, int taps) {
    const int tapper = 1 - holder;
    harness_.press_key(kFire[holder]);
    frames(5);
    if (ender != kNoPause) {
      tap(QVN_KEY_P);
      EXPECT_TRUE(game().paused);
      tap(ender == kEndedByP ? QVN_KEY_P : kFire[tapper]);
      EXPECT_FALSE(game().paused);
    }
    const uint32_t before = game().players[tapper].purse.shots_fired;
    for (int i = 0; i < taps; ++i) tap(kFire[tapper]);
    harness_.release_key(kFire[holder]);
    frames(2);
    return game().players[tapper].purse.shots_fired - before;
  };
  for (int holder : {1, 0}) {
    uint32_t without = 0;
    for (Ender ender : {kNoPause, kEndedByP, kEndedByTappersFire}) {
      SCOPED_TRACE(testing::Message() << "player " << holder + 1 << " holds FIRE, "
                                      << (ender == kNoPause ? "no pause" : ender == kEndedByP ? "P unpauses"
                                                                                              : "FIRE unpauses"));
      TearDown();
      SetUp();
      start(kTwoAtOnce);
      const uint32_t shots = taps_after(holder, ender, 10);
      if (ender == kNoPause) {
        without = shots;
        EXPECT_GE(shots, 10u);
      } else {
        EXPECT_EQ(shots, without);
      }
    }
  }
  for (Ender ender : {kEndedByP, kEndedByTappersFire}) {
    SCOPED_TRACE(ender == kEndedByP ? "waiting, P unpauses" : "waiting, FIRE unpauses");
    TearDown();
    SetUp();
    leave_player_two_waiting(false);
    play_onto_board(3000);
    ASSERT_TRUE(game().players[1].continue_wait);
    taps_after(0, ender, 8);
    EXPECT_EQ(game().players[1].continue_wait, 0) << "player two's taps did not rejoin";
    EXPECT_EQ(game().players[1].in_play, 1);
  }
}

struct BoardEnd {
  const char* name;
  std::function<void(GameState&)> end;
};

// Two at once, player two waiting for a continue presses FIRE once, for one tick, on the last tick of his
// partner's board or one tick either side of it (in the board's time: not before the capsule that ends it,
// not inside the meteor storm), however the board ends in play (a capsule's memory station, warp-ahead or
// meteor storm, a special board cleared into the warp, a board cleared): he is back with one shared
// continue spent, on the next board at the latest, without pressing again.
TEST_F(TwoPlayers, ARejoinPressOnABoardsLastTickIsRead) {
  const int32_t special = first_stage_of_type(kBoardKamikaze);
  const BoardEnd endings[] = {
      {"memory station capsule", [](GameState& g) { pickup_effect(g, 0, kPickupStation); }},
      {"warp-ahead capsule", [](GameState& g) { pickup_effect(g, 0, kPickupWarpAhead); }},
      {"meteor storm capsule", [](GameState& g) { pickup_effect(g, 0, kPickupStorm); }},
      {"special board cleared",
       [special](GameState& g) {
         g.shared_stage = g.stage = special;
         formation_empty(g.formation);
       }},
      {"board cleared", [](GameState& g) { formation_empty(g.formation); }},
  };
  auto on_the_board = [](const GameState& g) { return g.phase == PHASE_PLAYING || g.phase == PHASE_BOARD_CLEAR; };
  // Player two out of ships and waiting, the board in play, `ending` applied; then ticks until the board
  // has ended (at most `limit`), with player two's FIRE on tick `press` only. Returns the ticks run.
  auto run = [&](const BoardEnd& ending, int press, int limit) {
    TearDown();
    SetUp();
    leave_player_two_waiting(false);
    play_onto_board(3000);
    EXPECT_TRUE(game().players[1].continue_wait);
    ending.end(game());
    int i = 0;
    for (; i < limit && (i <= press || on_the_board(game())); ++i) {
      for (PlayerRecord& r : game().players) r.ship.shield_ticks = 1000;
      InputFrame in{};
      in.p2_fire_pressed = in.p2_fire_held = i == press;
      tick(in);
    }
    return i;
  };
  for (const BoardEnd& ending : endings) {
    SCOPED_TRACE(ending.name);
    const int last = run(ending, -1, 3000) - 1;  // the tick in which the board ended
    ASSERT_FALSE(on_the_board(game()));
    ASSERT_EQ(game().flow.shared_continues, 2);
    // Inside an open meteor storm the rejoin waits for the storm's end, as ever.
    const bool storm = game().phase == PHASE_METEOR_STORM;
    for (int press : {last - 1, last, last + 1}) {
      if (press < 0 || (storm && press > last)) continue;
      SCOPED_TRACE(testing::Message() << "FIRE " << press - last << " ticks from the board's last tick");
      run(ending, press, 3000);
      play_onto_board(12000);
      ASSERT_TRUE(on_board());
      EXPECT_EQ(game().flow.shared_continues, 1);
      EXPECT_EQ(game().players[1].in_play, 1);
      EXPECT_EQ(game().players[1].continue_wait, 0);
    }
  }
}

// The RGB colours the title's PRESS FIRE TO PLAY line shows, pixel by pixel, on the title's first page.
std::vector<uint32_t> title_line_colours(GameState& game) {
  set_title_page(game.title, 0);
  game_draw(game);
  const int32_t w = qvn_screen_width, h = qvn_screen_height;
  const int32_t board = w == kWideWidth ? kBoardLeft : 0;
  const int32_t text_y = h == 273 ? 258 : 210;
  std::vector<uint8_t> screen(qvn_framebuffer, qvn_framebuffer + size_t(w) * size_t(h));
  std::memset(qvn_framebuffer, 0, screen.size());
  enter_playfield_view();
  front_draw_text(24, text_y, 2, " P R E S S  F I R E  T O  P L A Y ");
  leave_playfield_view();
  std::vector<uint32_t> colours;
  for (int32_t y = text_y - 1; y < text_y + 9; ++y) {
    for (int32_t x = board + 24; x < board + 24 + 34 * 8; ++x) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      if (qvn_framebuffer[i] == 0) continue;
      uint8_t r = 0, g = 0, b = 0;
      qvn_palette_get(screen[i], &r, &g, &b);
      colours.push_back(uint32_t(r) << 16 | uint32_t(g) << 8 | b);
    }
  }
  std::memcpy(qvn_framebuffer, screen.data(), screen.size());
  return colours;
}

// Esc in every phase of a game, the interlude's picture and a fade included, leaves the title drawn in its
// own colours: its PRESS FIRE TO PLAY line shows, pixel for pixel, the colours of the title before the game,
// in every edition.
TEST_F(TwoPlayers, TheTitleAfterEscInEveryPhaseShowsItsOwnColours) {
  const int32_t normal = first_stage_of_type(kBoardNormal);
  const int32_t special = first_stage_of_type(kBoardKamikaze);
  auto phase_is = [](int32_t phase) { return [phase](const GameState& g) { return g.phase == phase; }; };
  const Visit visits[] = {
      {"board", [](GameState&) {}, phase_is(PHASE_PLAYING)},
      {"get ready", [normal](GameState& g) { end_board_on(g, normal); }, phase_is(PHASE_GET_READY)},
      {"warp", [special](GameState& g) { end_board_on(g, special); }, phase_is(PHASE_WARP)},
      {"a fade", [normal](GameState& g) { end_into_promotion(g, normal); },
       [](const GameState& g) { return palette_fade_active(g.palette_fade); }},
      {"promotion", [normal](GameState& g) { end_into_promotion(g, normal); },
       [](const GameState& g) { return g.phase == PHASE_PROMOTION && !palette_fade_active(g.palette_fade); }},
      {"the fade into the interlude", [normal](GameState& g) { end_into_interlude(g, normal); },
       [](const GameState& g) {
         return g.phase == PHASE_INTERLUDE && !g.interlude.open && palette_fade_active(g.palette_fade);
       }},
      {"interlude picture", [normal](GameState& g) { end_into_interlude(g, normal); },
       [](const GameState& g) { return g.phase == PHASE_INTERLUDE && g.interlude.open; }},
      {"meteor storm", [](GameState& g) { pickup_effect(g, 0, kPickupStorm); }, phase_is(PHASE_METEOR_STORM)},
      {"memory station", [](GameState& g) { pickup_effect(g, 0, kPickupStation); }, phase_is(PHASE_MEMORY_STATION)},
      {"continue",
       [](GameState& g) {
         g.players[g.current_player].purse.lives = 0;
         g.flow.deaths_pending = 1;
       },
       phase_is(PHASE_CONTINUE)},
      {"pause", press_pause, [](const GameState& g) { return g.paused != 0; }},
  };
  for (const char* edition : {"restoration", "preservation", "enhanced"}) {
    TearDown();
    szorbix_test::set_launch_args({{"edition", edition}});
    SetUp();
    for (int i = 0; i < 200; ++i) tick();
    const std::vector<uint32_t> before = title_line_colours(game());
    ASSERT_GT(before.size(), 200u);
    EXPECT_NE(std::find(before.begin(), before.end(), 0xF57600u), before.end());  // its orange
    for (const Visit& visit : visits) {
      SCOPED_TRACE(testing::Message() << edition << ", Esc in " << visit.name);
      TearDown();
      SetUp();
      start(kOnePlayer);
      visit.go(game());
      for (int i = 0; i < 3000 && !visit.in(game()); ++i) tick();
      ASSERT_TRUE(visit.in(game()));
      for (int i = 0; i < 3 && visit.in(game()) && game().phase != PHASE_PLAYING; ++i) tick();
      InputFrame esc{};
      esc.quit_pressed = 1;
      tick(esc);
      ASSERT_EQ(game().top_mode, MODE_TITLE);
      for (int i = 0; i < 200; ++i) tick();
      EXPECT_EQ(title_line_colours(game()), before);
    }
  }
  szorbix_test::set_launch_args({});
}

}  // namespace
}  // namespace szorbix
