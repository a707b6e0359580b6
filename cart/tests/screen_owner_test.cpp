// Which presses belong to a screen, over every screen the game itself lists (input_screens.h), through the key
// and pad registers as the host writes them: an input that went down before a screen opened does nothing
// there while it is held; one that goes down on the screen acts; and where the screen takes a held FIRE, one
// that goes down as it opens and stays down acts once the screen takes input.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "game_harness.h"
#include "game_state.h"
#include "game_tick.h"
#include "gameplay_helpers.h"
#include "hiscores.h"
#include "info_screens.h"
#include "input_screens.h"
#include "memory_station.h"
#include "phase_steps.h"
#include "phases.h"
#include "promotion_screen.h"
#include "qvn.h"
#include "title.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

// How a screen is reached and what answering it does. `prepare` sets up what lies beneath (the input may go
// down there first), `open` opens the screen (doing nothing when it already shows), `ready` says when it takes
// input, `mark` is read then, and `acted` says whether the input answered it since.
struct Reach {
  uint8_t key;
  uint8_t text;  // what the key types, 0 for nothing
  uint32_t pad_button;
  std::function<void(GameState&)> prepare;
  std::function<void(GameState&)> open;
  std::function<bool(const GameState&)> ready;
  std::function<int64_t(const GameState&)> mark;
  std::function<bool(const GameState&, int64_t)> acted;
  int window;  // frames to watch once the screen takes input
};

bool always(const GameState&) { return true; }
int64_t nothing(const GameState&) { return 0; }

void start_one_player(GameState& g) {
  g.players_mode = kOnePlayer;
  game_start(g);
}

bool playing(const GameState& g) { return g.top_mode == MODE_GAME && g.phase == PHASE_PLAYING; }

// A one-player game on its board.
std::function<void(GameState&)> on_board(int32_t mode = kOnePlayer) {
  return [mode](GameState& g) {
    g.players_mode = mode;
    game_start(g);
  };
}

// In the shop, with credits for anything.
void into_shop(GameState& g) {
  for (PlayerRecord& r : g.players) r.purse.credits = 50000;
  open_shop_sequence(g);
}

void statistics(GameState& g) {
  const StatisticsTotals totals[2] = {};
  statistics_open(g.statistics, false, totals);
}

bool shop_taking_input(const GameState& g) { return g.phase == PHASE_SHOP && shop_ready(g.shop); }

std::map<Screen, Reach> reaches(GameHarness& h) {
  const uint32_t fire = QVN_PAD_A;
  std::map<Screen, Reach> r;
  r[Screen::kBoard] = {QVN_KEY_SPACE, ' ', fire, [](GameState&) {},
                       [](GameState& g) {
                         if (g.top_mode == MODE_TITLE && !wipe_active(g.wipe)) start_one_player(g);
                       },
                       playing, [](const GameState& g) { return int64_t(g.players[0].purse.shots_fired); },
                       [](const GameState& g, int64_t m) { return int64_t(g.players[0].purse.shots_fired) > m; }, 60};
  // Beneath the title and the options: the statistics page in its first 50 ticks, which FIRE does not end.
  r[Screen::kTitle] = {QVN_KEY_SPACE, ' ', fire, statistics,
                       [](GameState& g) { g.statistics.timer = 1; },
                       [](const GameState& g) { return g.title.input_delay == 0; }, nothing,
                       [](const GameState& g, int64_t) { return g.top_mode != MODE_TITLE || wipe_active(g.wipe); }, 60};
  r[Screen::kOptions] = {QVN_KEY_SPACE, ' ', fire, statistics, [](GameState& g) { open_options(g); },
                         [](const GameState& g) { return !g.options.wait_release && g.options.start_delay == 0; },
                         nothing, [](const GameState& g, int64_t) { return g.top_mode != MODE_OPTIONS; }, 60};
  // The dialog's answer: Y on the keyboard (leave), FIRE on the pad (the answer shown, stay).
  r[Screen::kQuitPrompt] = {QVN_KEY_Y, 'y', fire, statistics,
                            [](GameState& g) {
                              g.statistics.timer = 1;
                              title_set_enhanced_prompt(g.title, true);
                              title_hotkey(g.title, 69);
                            },
                            always, nothing,
                            [](const GameState& g, int64_t) { return !title_quit_prompt_shown(g.title); }, 60};
  r[Screen::kStatistics] = {QVN_KEY_SPACE, ' ', fire, on_board(),
                            [](GameState& g) {
                              game_reset(g);
                              statistics(g);
                            },
                            [](const GameState& g) { return g.statistics.timer < 690; }, nothing,
                            [](const GameState& g, int64_t) { return !statistics_shown(g.statistics); }, 100};
  r[Screen::kNameEntry] = {QVN_KEY_ENTER, '\n', QVN_PAD_START, [](GameState&) {},
                           [](GameState& g) {
                             game_reset(g);
                             g.players_mode = kOnePlayer;
                             hiscore_defaults(g.hiscores);
                             g.players[0].score = 99999999;
                             g.hiscore_cursor = 0;
                             enter_hiscores(g);
                           },
                           always, nothing, [](const GameState& g, int64_t) { return !name_entry_active(g); }, 60};
  r[Screen::kContinue] = {QVN_KEY_SPACE, ' ', fire, on_board(),
                          [](GameState& g) {
                            g.players[0].purse.lives = 0;
                            g.flow.deaths_pending = 1;
                          },
                          [](const GameState& g) { return g.phase == PHASE_CONTINUE && g.flow.continue_wait <= 1; },
                          nothing, [](const GameState& g, int64_t) { return g.phase != PHASE_CONTINUE; }, 60};
  r[Screen::kGameOver] = {QVN_KEY_SPACE, ' ', fire, on_board(), [](GameState& g) { enter_game_over(g); },
                          [](const GameState& g) { return g.game_over_banner_started && g.countdown == 0; }, nothing,
                          [](const GameState& g, int64_t) { return g.top_mode != MODE_GAME; }, 20};
  r[Screen::kRankList] = {QVN_KEY_SPACE, ' ', fire, on_board(),
                          [](GameState& g) {
                            g.rank_list_pending = 1;
                            rank_list_next(g);
                          },
                          [](const GameState& g) { return g.rank_list.state == 3; }, nothing,
                          [](const GameState& g, int64_t) { return g.phase != PHASE_RANK_LIST || g.rank_list.state == 0; },
                          100};
  r[Screen::kBonusResult] = {QVN_KEY_SPACE, ' ', fire, on_board(),
                             [](GameState& g) {
                               bonus_result_open(g.bonus_result, 4, 2);
                               g.phase = PHASE_BONUS_RESULT;
                             },
                             [](const GameState& g) { return g.bonus_result.state == 4; }, nothing,
                             [](const GameState& g, int64_t) { return g.bonus_result.state == 0; }, 100};
  r[Screen::kInterlude] = {QVN_KEY_SPACE, ' ', fire, on_board(),
                           [](GameState& g) {
                             interlude_open(g.interlude, false);
                             g.phase = PHASE_INTERLUDE;
                           },
                           [](const GameState& g) { return g.interlude.y < 41 && g.interlude.wait == 0; }, nothing,
                           [](const GameState& g, int64_t) { return !g.interlude.open; }, 60};
  r[Screen::kPromotion] = {QVN_KEY_SPACE, ' ', fire, on_board(),
                           [](GameState& g) {
                             promotion_open(g.promotion, 1);
                             g.phase = PHASE_PROMOTION;
                           },
                           always, nothing, [](const GameState& g, int64_t) { return !promotion_active(g.promotion); },
                           60};
  r[Screen::kShop] = {QVN_KEY_SPACE, ' ', fire, on_board(), into_shop, shop_taking_input, nothing,
                      [](const GameState& g, int64_t) { return g.phase != PHASE_SHOP || g.fade_code != kFadeNone; }, 60};
  r[Screen::kExtraLifeChoice] = {QVN_KEY_SPACE, ' ', fire, on_board(kTwoTakingTurns),
                                 [](GameState& g) {
                                   into_shop(g);
                                   g.shop.life_waiting = 1;
                                   extra_life_open(g.extra_life, g.current_player);
                                 },
                                 [](const GameState& g) { return g.extra_life.cooldown == 0; }, nothing,
                                 [](const GameState& g, int64_t) { return !g.extra_life.active; }, 60};
  r[Screen::kSecretChooser] = {QVN_KEY_SPACE, ' ', fire, on_board(),
                               [](GameState& g) {
                                 into_shop(g);
                                 g.secrets.state = 1;
                                 g.secrets.delay = 8;
                               },
                               [](const GameState& g) { return g.secrets.delay == 0; }, nothing,
                               [](const GameState& g, int64_t) { return g.secrets.state != 1; }, 60};
  r[Screen::kStationPage] = {QVN_KEY_SPACE, ' ', fire, on_board(),
                             [](GameState& g) {
                               g.phase = PHASE_MEMORY_STATION;
                               memory_station_open(g.memory_station, g.random, 100);
                             },
                             [](const GameState& g) {
                               return memory_station_in_instructions(g.memory_station) &&
                                      g.memory_station.countdown <= 248;
                             },
                             nothing,
                             [](const GameState& g, int64_t) { return !memory_station_in_instructions(g.memory_station); },
                             60};
  r[Screen::kStormPoints] = {QVN_KEY_SPACE, ' ', fire, on_board(),
                             [](GameState& g) {
                               MeteorStorm& s = g.meteor_storm;
                               s.over = 1;
                               s.palette_saved = 0;
                               s.result_ticks = 500;
                               g.phase = PHASE_METEOR_STORM;
                             },
                             always, nothing,
                             [](const GameState& g, int64_t) { return g.phase != PHASE_METEOR_STORM || g.fade_code != kFadeNone; },
                             60};
  r[Screen::kPause] = {QVN_KEY_SPACE, ' ', fire, on_board(),
                       [&h](GameState& g) {
                         if (g.paused) return;
                         h.press_key(QVN_KEY_P);
                         h.frame();
                         h.release_key(QVN_KEY_P);
                       },
                       [](const GameState& g) { return g.paused != 0; }, nothing,
                       [](const GameState& g, int64_t) { return !g.paused; }, 60};
  return r;
}

enum class Row { kHeldInFromBefore, kPressedInside, kHeldInside };
const char* row_name(Row row) {
  switch (row) {
    case Row::kHeldInFromBefore: return "held in from before it opened";
    case Row::kPressedInside: return "pressed on it";
    case Row::kHeldInside: return "held from its opening";
  }
  return "";
}

class ScreenOwner : public testing::Test {
 protected:
  void start() {
    h_.reset();
    h_ = std::make_unique<GameHarness>();
    h_->connect_pad(0);
    h_->init_quietly();
    game_ = &szorbix_test::game_on_title();
    for (int i = 0; i < 40; ++i) h_->frame();
  }
  void TearDown() override { h_.reset(); }

  // Frames until `until` holds (true), or a bound only a hang reaches (false).
  bool frames_until(const std::function<bool(const GameState&)>& until) {
    for (int i = 0; i < 20000; ++i) {
      if (until(*game_)) return true;
      h_->frame();
    }
    return until(*game_);
  }

  // One row of one screen, keyboard or pad.
  void run(const ScreenRow& screen, bool pad, Row row);

  std::unique_ptr<GameHarness> h_;
  GameState* game_ = nullptr;
};

// Every screen the game lists, each row with the keyboard and with a pad.
TEST_F(ScreenOwner, APressBelongsToTheScreenOnShowWhenItWentDown) {
  for (const ScreenRow& screen : kScreens) {
    for (bool pad : {false, true}) {
      for (Row row : {Row::kHeldInFromBefore, Row::kPressedInside, Row::kHeldInside}) {
        if (row == Row::kHeldInside && !screen.holding_acts) continue;
        SCOPED_TRACE(testing::Message() << screen.name << ", " << (pad ? "pad" : "keyboard") << ", "
                                        << row_name(row));
        run(screen, pad, row);
      }
    }
  }
}

void ScreenOwner::run(const ScreenRow& screen, bool pad, Row row) {
  start();
  const std::map<Screen, Reach> all = reaches(*h_);
  const auto found = all.find(screen.screen);
  ASSERT_NE(found, all.end()) << "the test has no way to reach " << screen.name;
  const Reach& reach = found->second;
  auto down = [&] {
    if (pad) {
      h_->press_pad(0, reach.pad_button);
    } else {
      h_->press_key(reach.key);
      if (reach.text != 0) h_->put_text(reach.text);
    }
  };
  auto up = [&] {
    if (pad) {
      h_->release_pad(0, reach.pad_button);
    } else {
      h_->release_key(reach.key);
    }
  };
  reach.prepare(*game_);
  for (int i = 0; i < 30; ++i) h_->frame();
  if (row == Row::kHeldInFromBefore) {
    down();
    for (int i = 0; i < 3; ++i) h_->frame();
  }
  reach.open(*game_);
  const auto on_show = [&screen](const GameState&) { return screen_shown() == screen.screen; };
  ASSERT_TRUE(frames_until(on_show)) << "it never showed";
  int64_t mark = reach.mark(*game_);
  bool acted = false;
  // A held input may act as soon as the screen takes input.
  if (row == Row::kHeldInside) down();
  ASSERT_TRUE(frames_until([&](const GameState& g) {
    acted = acted || reach.acted(g, mark);
    return acted || (on_show(g) && reach.ready(g));
  })) << "it never took input";
  if (!acted) mark = reach.mark(*game_);
  if (row == Row::kPressedInside) {
    down();
    for (int i = 0; i < 3; ++i) h_->frame();
    up();
  }
  for (int i = 0; i < reach.window && !acted; ++i) {
    h_->frame();
    acted = reach.acted(*game_, mark);
  }
  EXPECT_EQ(acted, row != Row::kHeldInFromBefore);
  up();
  h_->frame();
}

// Two players taking turns, player one in the shop buys an extra life with FIRE held for a second: the choice
// of who gets it opens and stays open (the buying press is the shop's); a new press of RIGHT and of FIRE gives
// the life to player two.
TEST_F(ScreenOwner, TheFireThatBuysALifeLeavesTheChoiceToANewPress) {
  start();
  on_board(kTwoTakingTurns)(*game_);
  for (int i = 0; i < 30; ++i) h_->frame();
  into_shop(*game_);
  ASSERT_TRUE(frames_until([](const GameState& g) { return shop_taking_input(g) && screen_shown() == Screen::kShop; }));
  const int buyer = game_->current_player;
  const int32_t lives[2] = {game_->players[0].purse.lives, game_->players[1].purse.lives};
  game_->shop.cursor = 8;  // EXTRA LIFE
  h_->press_key(QVN_KEY_SPACE);
  for (int i = 0; i < 60; ++i) h_->frame();
  EXPECT_TRUE(game_->extra_life.active) << "the buying FIRE made the choice";
  EXPECT_EQ(screen_shown(), Screen::kExtraLifeChoice);
  EXPECT_EQ(game_->players[0].purse.lives, lives[0]);
  EXPECT_EQ(game_->players[1].purse.lives, lives[1]);
  h_->release_key(QVN_KEY_SPACE);
  for (int i = 0; i < 5; ++i) h_->frame();
  // The buyer's own controls choose: RIGHT offers the life to the partner, FIRE gives it.
  h_->press_key(QVN_KEY_RIGHT);
  for (int i = 0; i < 3; ++i) h_->frame();
  h_->release_key(QVN_KEY_RIGHT);
  for (int i = 0; i < 12; ++i) h_->frame();
  EXPECT_EQ(game_->extra_life.choice, 1);
  h_->press_key(QVN_KEY_SPACE);
  for (int i = 0; i < 3; ++i) h_->frame();
  h_->release_key(QVN_KEY_SPACE);
  for (int i = 0; i < 5; ++i) h_->frame();
  EXPECT_FALSE(game_->extra_life.active);
  EXPECT_EQ(game_->players[0].purse.lives, lives[0]);
  EXPECT_EQ(game_->players[1].purse.lives, lives[1] + 1) << "player " << buyer + 1 << " bought it for player two";
}

}  // namespace
}  // namespace szorbix
