// Which inputs act on a screen, over every screen the game itself lists (input_screens.h), through the key,
// pad and mouse registers as the host writes them, for player one alone and for player two of two at once.
// A press acts on the screen it was made on only: one made before a screen opened and held into it does
// nothing there, while one made on it acts, a tap inside one frame as well as a hold; where the screen takes
// a held FIRE, one that goes down as it opens and stays down acts once the screen takes input. What is held
// acts on the board whatever screen it went down on: a direction held from a screen into the board moves the
// ship at once, and a FIRE held into it repeats with AUTO FIRE but fires nothing without it (its press was
// the screen's).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "controls.h"
#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "game_tick.h"
#include "gameplay_helpers.h"
#include "hiscores.h"
#include "info_screens.h"
#include "input_screens.h"
#include "memory_station.h"
#include "options_screen.h"
#include "phase_steps.h"
#include "phases.h"
#include "players.h"
#include "promotion_screen.h"
#include "qvn.h"
#include "shop.h"
#include "title.h"
#include "weapons.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

enum class Device { kKeyboard, kPad, kMouse };
// Player one alone (or the title's shared controls), or player two of a game of two at once.
enum class Seat { kAlone, kSecondAtOnce };
enum class Control { kFire, kStart, kYes, kLeft, kRight, kUp, kDown };

const char* device_name(Device d) { return d == Device::kKeyboard ? "keyboard" : d == Device::kPad ? "pad" : "mouse"; }
const char* seat_name(Seat s) { return s == Seat::kAlone ? "player one alone" : "player two of two at once"; }

// One control of one seat on one device, pressed and let go as the host writes the registers. The mouse has no
// control of its own: the test binds the seat's action to one of its buttons.
class Hand {
 public:
  Hand(GameHarness& h, Device device, Seat seat, Control control) : h_(h), device_(device), control_(control) {
    const bool second = seat == Seat::kSecondAtOnce;
    const int player = second ? 1 : 0;
    switch (device) {
      case Device::kKeyboard: {
        struct Key {
          uint8_t key, text;
        };
        const Key fire = second ? Key{QVN_KEY_K, 'k'} : Key{QVN_KEY_SPACE, ' '};
        const Key keys[] = {fire, {QVN_KEY_ENTER, '\n'}, {QVN_KEY_Y, 'y'},
                            second ? Key{QVN_KEY_J, 0} : Key{QVN_KEY_LEFT, 0},
                            second ? Key{QVN_KEY_L, 0} : Key{QVN_KEY_RIGHT, 0},
                            {QVN_KEY_UP, 0}, {QVN_KEY_DOWN, 0}};
        key_ = keys[int(control)].key;
        text_ = keys[int(control)].text;
        break;
      }
      case Device::kPad: {
        slot_ = uint32_t(player);
        const uint32_t buttons[] = {QVN_PAD_A, QVN_PAD_START, QVN_PAD_A, QVN_PAD_LEFT, QVN_PAD_RIGHT, QVN_PAD_UP,
                                    QVN_PAD_DOWN};
        button_ = buttons[int(control)];
        break;
      }
      case Device::kMouse: {
        // The answer Y is FIRE off the keyboard; START is player one's alone (either player's on the title).
        const int actions[] = {kActionFire,  kActionStart, kActionFire, kActionLeft,
                               kActionRight, kActionUp,    kActionDown};
        const int action = actions[int(control)];
        button_ = control == Control::kFire || control == Control::kYes ? QVN_MOUSE_MIDDLE
                  : control == Control::kStart                          ? QVN_MOUSE_BUTTON_4
                                                                        : QVN_MOUSE_BUTTON_5;
        EXPECT_EQ(set_binding(action == kActionStart ? 0 : player, action, 1, InputBinding{QVN_BIND_MOUSE, button_, 0}),
                  0);
        break;
      }
    }
  }
  void down() {
    switch (device_) {
      case Device::kKeyboard:
        h_.press_key(key_);
        if (text_ != 0) h_.put_text(text_);
        break;
      case Device::kPad: h_.press_pad(slot_, button_); break;
      case Device::kMouse: h_.press_mouse(button_); break;
    }
  }
  void up() {
    switch (device_) {
      case Device::kKeyboard: h_.release_key(key_); break;
      case Device::kPad: h_.release_pad(slot_, button_); break;
      case Device::kMouse: h_.release_mouse(button_); break;
    }
  }
  Control control() const { return control_; }

 private:
  GameHarness& h_;
  Device device_;
  Control control_;
  uint8_t key_ = 0, text_ = 0;
  uint32_t slot_ = 0, button_ = 0;
};

// How a screen is reached and what answering it does. `prepare` sets up what lies beneath for the seat (the
// input may go down there first), `open` opens the screen (doing nothing when it already shows), `ready` says
// when it takes input, and `acted` whether the input answered it since it took input (`mark` is read then).
// `second` takes the place of `prepare` for player two of two at once; a screen without it cannot take player
// two's input in such a game. `answer` is the control that answers it, on the keyboard and off it;
// `to_board` says the board follows the answer.
using Setup = std::function<void(GameState&)>;
using Test = std::function<bool(const GameState&)>;
struct Reach {
  Setup prepare;
  Setup second;
  Setup open;
  Test ready;
  std::function<int64_t(const GameState&)> mark;
  std::function<bool(const GameState&, int64_t)> acted;
  int window;  // frames to watch once the screen takes input
  Control answer = Control::kFire;
  Control answer_off_keys = Control::kFire;  // on a pad or the mouse
  bool to_board = false;
  bool direction_after_answer = false;  // the screen takes a direction as well
};

bool always(const GameState&) { return true; }
int64_t nothing(const GameState&) { return 0; }

bool ship_flies(const GameState& g, int player) {
  return g.top_mode == MODE_GAME && g.phase == PHASE_PLAYING && !g.paused && screen_shown() == Screen::kBoard &&
         player_ship_up(g.players[player]);
}

// A game on its board: one player, or two at once for the second seat.
Setup on_board(int32_t mode = kOnePlayer) {
  return [mode](GameState& g) {
    g.players_mode = mode;
    game_start(g);
  };
}
void at_once(GameState& g) {
  g.players_mode = kTwoAtOnce;
  game_start(g);
}
void two_at_once_on_title(GameState& g) { g.players_mode = kTwoAtOnce; }

// In the shop, with credits for anything.
void into_shop(GameState& g) {
  for (PlayerRecord& r : g.players) r.purse.credits = 50000;
  open_shop_sequence(g);
}
// Two at once, player two alone can pay: he visits the shop.
void second_into_shop(GameState& g) {
  g.players[0].purse.credits = 0;
  g.players[1].purse.credits = 50000;
  open_shop_sequence(g);
}

void statistics(GameState& g) {
  const StatisticsTotals totals[2] = {};
  statistics_open(g.statistics, false, totals);
}

bool shop_taking_input(const GameState& g) { return g.phase == PHASE_SHOP && shop_ready(g.shop); }

std::map<Screen, Reach> reaches(GameHarness& h) {
  std::map<Screen, Reach> r;
  r[Screen::kBoard] = {[](GameState&) {}, two_at_once_on_title,
                       [](GameState& g) {
                         if (g.top_mode == MODE_TITLE && !wipe_active(g.wipe)) game_start(g);
                       },
                       [](const GameState& g) {
                         return ship_flies(g, 0) && (g.players_mode != kTwoAtOnce || ship_flies(g, 1));
                       },
                       [](const GameState& g) {
                         return int64_t(g.players[0].purse.shots_fired) + int64_t(g.players[1].purse.shots_fired);
                       },
                       [](const GameState& g, int64_t m) {
                         return int64_t(g.players[0].purse.shots_fired) + int64_t(g.players[1].purse.shots_fired) > m;
                       },
                       60};
  // Beneath the title and the options: the statistics page in its first 50 ticks, which FIRE does not end.
  // The title, its quit prompt and the options take player one's controls alone (player two's too when he is
  // not on the board at once).
  r[Screen::kTitle] = {statistics, nullptr, [](GameState& g) { g.statistics.timer = 1; },
                       [](const GameState& g) { return g.title.input_delay == 0; }, nothing,
                       [](const GameState& g, int64_t) { return g.top_mode != MODE_TITLE || wipe_active(g.wipe); }, 60};
  r[Screen::kTitle].to_board = true;
  r[Screen::kTitle].direction_after_answer = true;
  r[Screen::kOptions] = {statistics, nullptr, [](GameState& g) { open_options(g); },
                         [](const GameState& g) { return !g.options.wait_release && g.options.start_delay == 0; },
                         nothing, [](const GameState& g, int64_t) { return g.top_mode != MODE_OPTIONS; }, 60};
  // The dialog's answer: Y on the keyboard (leave), FIRE off it (the answer shown, stay).
  r[Screen::kQuitPrompt] = {statistics, nullptr,
                            [](GameState& g) {
                              g.statistics.timer = 1;
                              title_set_enhanced_prompt(g.title, true);
                              title_hotkey(g.title, 69);
                            },
                            always, nothing,
                            [](const GameState& g, int64_t) { return !title_quit_prompt_shown(g.title); }, 60,
                            Control::kYes};
  r[Screen::kStatistics] = {on_board(), at_once,
                            [](GameState& g) {
                              game_reset(g);
                              statistics(g);
                            },
                            [](const GameState& g) { return g.statistics.timer < 690; }, nothing,
                            [](const GameState& g, int64_t) { return !statistics_shown(g.statistics); }, 100};
  r[Screen::kNameEntry] = {[](GameState&) {}, two_at_once_on_title,
                           [](GameState& g) {
                             const int32_t mode = g.players_mode;
                             game_reset(g);
                             g.players_mode = mode;
                             hiscore_defaults(g.hiscores);
                             // Player two's entry alone when two are at once.
                             g.players[0].score = mode == kTwoAtOnce ? 0 : 99999999;
                             g.players[1].score = mode == kTwoAtOnce ? 99999999 : 0;
                             g.hiscore_cursor = 0;
                             enter_hiscores(g);
                           },
                           always, nothing, [](const GameState& g, int64_t) { return !name_entry_active(g); }, 60,
                           Control::kStart, Control::kStart};
  // Two at once a player out of ships waits on the board to rejoin: no continue screen.
  r[Screen::kContinue] = {on_board(), nullptr,
                          [](GameState& g) {
                            g.players[0].purse.lives = 0;
                            g.flow.deaths_pending = 1;
                          },
                          [](const GameState& g) { return g.phase == PHASE_CONTINUE && g.flow.continue_wait <= 1; },
                          nothing, [](const GameState& g, int64_t) { return g.phase != PHASE_CONTINUE; }, 60};
  r[Screen::kContinue].to_board = true;
  r[Screen::kGameOver] = {on_board(), at_once, [](GameState& g) { enter_game_over(g); },
                          [](const GameState& g) { return g.game_over_banner_started && g.countdown == 0; }, nothing,
                          [](const GameState& g, int64_t) { return g.top_mode != MODE_GAME; }, 20};
  r[Screen::kRankList] = {on_board(), at_once,
                          [](GameState& g) {
                            g.rank_list_pending = 1;
                            rank_list_next(g);
                          },
                          [](const GameState& g) { return g.rank_list.state == 3; }, nothing,
                          [](const GameState& g, int64_t) { return g.phase != PHASE_RANK_LIST || g.rank_list.state == 0; },
                          100};
  r[Screen::kBonusResult] = {on_board(), at_once,
                             [](GameState& g) {
                               bonus_result_open(g.bonus_result, 4, 2);
                               g.phase = PHASE_BONUS_RESULT;
                             },
                             [](const GameState& g) { return g.bonus_result.state == 4; }, nothing,
                             [](const GameState& g, int64_t) { return g.bonus_result.state == 0; }, 100};
  r[Screen::kInterlude] = {on_board(), at_once,
                           [](GameState& g) {
                             interlude_open(g.interlude, false);
                             g.phase = PHASE_INTERLUDE;
                           },
                           [](const GameState& g) { return g.interlude.y < 41 && g.interlude.wait == 0; }, nothing,
                           [](const GameState& g, int64_t) { return !g.interlude.open; }, 60};
  r[Screen::kPromotion] = {on_board(), at_once,
                           [](GameState& g) {
                             promotion_open(g.promotion, 1);
                             g.phase = PHASE_PROMOTION;
                           },
                           always, nothing, [](const GameState& g, int64_t) { return !promotion_active(g.promotion); },
                           60};
  r[Screen::kPromotion].to_board = true;
  r[Screen::kShop] = {on_board(), at_once,
                      [](GameState& g) { g.players_mode == kTwoAtOnce ? second_into_shop(g) : into_shop(g); },
                      shop_taking_input, nothing,
                      [](const GameState& g, int64_t) { return g.phase != PHASE_SHOP || g.fade_code != kFadeNone; }, 60};
  r[Screen::kShop].to_board = true;
  // The buyer chooses: two at once player two buys, on his own controls.
  r[Screen::kExtraLifeChoice] = {on_board(kTwoTakingTurns), at_once,
                                 [](GameState& g) {
                                   const bool second = g.players_mode == kTwoAtOnce;
                                   second ? second_into_shop(g) : into_shop(g);
                                   g.shop.life_waiting = 1;
                                   extra_life_open(g.extra_life, second ? 1 : g.current_player);
                                 },
                                 [](const GameState& g) { return g.extra_life.cooldown == 0; }, nothing,
                                 [](const GameState& g, int64_t) { return !g.extra_life.active; }, 60};
  r[Screen::kSecretChooser] = {on_board(), at_once,
                               [](GameState& g) {
                                 g.players_mode == kTwoAtOnce ? second_into_shop(g) : into_shop(g);
                                 g.secrets.state = 1;
                                 g.secrets.delay = 8;
                               },
                               [](const GameState& g) { return g.secrets.delay == 0; }, nothing,
                               [](const GameState& g, int64_t) { return g.secrets.state != 1; }, 60};
  r[Screen::kStationPage] = {on_board(), at_once,
                             [](GameState& g) {
                               if (g.players_mode == kTwoAtOnce) g.current_player = 1;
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
  r[Screen::kStormPoints] = {on_board(), at_once,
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
  r[Screen::kPause] = {on_board(), at_once,
                       [&h](GameState& g) {
                         if (g.paused) return;
                         h.press_key(QVN_KEY_P);
                         h.frame();
                         h.release_key(QVN_KEY_P);
                       },
                       [](const GameState& g) { return g.paused != 0; }, nothing,
                       [](const GameState& g, int64_t) { return !g.paused; }, 60};
  r[Screen::kPause].to_board = true;
  r[Screen::kQuitPrompt].answer_off_keys = Control::kFire;
  return r;
}

enum class Row { kPressedBefore, kPressedOn, kTappedOn, kHeldFromOpening };
const char* row_name(Row row) {
  switch (row) {
    case Row::kPressedBefore: return "pressed before it opened and held into it";
    case Row::kPressedOn: return "pressed on it";
    case Row::kTappedOn: return "tapped on it inside one frame";
    case Row::kHeldFromOpening: return "held from its opening";
  }
  return "";
}

class ScreenOwner : public testing::Test {
 protected:
  void start() {
    h_.reset();
    h_ = std::make_unique<GameHarness>();
    h_->connect_pad(0);
    h_->connect_pad(1);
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
  void frames(int n) {
    for (int i = 0; i < n; ++i) h_->frame();
  }

  // The screen's setup for the seat, up to the moment before it opens; false when the seat cannot reach it.
  const Reach* set_up(const ScreenRow& screen, Seat seat) {
    start();
    reaches_ = reaches(*h_);
    const auto found = reaches_.find(screen.screen);
    EXPECT_NE(found, reaches_.end()) << "the test has no way to reach " << screen.name;
    if (found == reaches_.end()) return nullptr;
    const Reach& reach = found->second;
    if (seat == Seat::kSecondAtOnce && !reach.second) return nullptr;
    (seat == Seat::kSecondAtOnce ? reach.second : reach.prepare)(*game_);
    frames(30);
    return &reach;
  }
  Control answer(const Reach& reach, Device device) const {
    return device == Device::kKeyboard ? reach.answer : reach.answer_off_keys;
  }

  void run(const ScreenRow& screen, Device device, Seat seat, Row row);
  void held_into_board(const ScreenRow& screen, Device device, Seat seat, bool auto_fire);

  // How a delay is reached and what a press made in it does. `arm` brings its screen into the delay, at its
  // start or the next time it starts (in the harness as it stands, starting it anew when needed); `left`
  // counts the ticks in which the screen still waits (0: it looks at the next one); `acts` grows by one each
  // time the press acts (the press is `control`, on the keyboard); `window` is frames enough, once the delay
  // has run out, for the press to act; `each_frame`, when set, runs after every update from the arming on
  // (a wait that lasts while something is held lets it go there).
  struct DelayReach {
    std::function<void()> arm;
    std::function<int(const GameState&)> left;
    Control control = Control::kFire;
    std::function<int64_t(const GameState&)> acts;
    int window = 0;
    InWait rule = InWait::kKept;  // what the screen's own rule asks of a press made in the delay
    std::function<void()> each_frame;
    bool holding_acts = false;  // the screen takes a held `control` once the delay is over
  };
  std::map<Delay, DelayReach> delay_reaches();
  // Into the continue screen from the board, a game started when there is none to die in.
  void into_continue();
  // Into the shop at rest (a game started when there is none), its cursor on the exit line.
  void into_shop_at_rest(int32_t mode = kOnePlayer);

  std::unique_ptr<GameHarness> h_;
  GameState* game_ = nullptr;
  std::map<Screen, Reach> reaches_;
  int release_in_ = 0;  // frames until the options' held LEFT is let go
};

constexpr Device kDevices[] = {Device::kKeyboard, Device::kPad, Device::kMouse};
constexpr Seat kSeats[] = {Seat::kAlone, Seat::kSecondAtOnce};

// Every screen the game lists, each row with the keyboard, a pad and the mouse, for each seat that reaches it.
TEST_F(ScreenOwner, APressActsOnlyOnTheScreenItWasMadeOnAndEveryPressActsThere) {
  for (const ScreenRow& screen : kScreens) {
    for (Seat seat : kSeats) {
      for (Device device : kDevices) {
        for (Row row : {Row::kPressedBefore, Row::kPressedOn, Row::kTappedOn, Row::kHeldFromOpening}) {
          if (row == Row::kHeldFromOpening && !screen.holding_acts) continue;
          SCOPED_TRACE(testing::Message() << screen.name << ", " << seat_name(seat) << ", " << device_name(device)
                                          << ", " << row_name(row));
          run(screen, device, seat, row);
        }
      }
    }
  }
}

void ScreenOwner::run(const ScreenRow& screen, Device device, Seat seat, Row row) {
  const Reach* reach = set_up(screen, seat);
  if (reach == nullptr) return;
  Hand hand(*h_, device, seat, answer(*reach, device));
  if (row == Row::kPressedBefore) {
    hand.down();
    frames(3);
  }
  reach->open(*game_);
  const auto on_show = [&screen](const GameState&) { return screen_shown() == screen.screen; };
  // No tick leaves the presses to the board: not while the screen is up (from its first showing until it is
  // answered), and never away from the game.
  bool up = false;
  bool acted = false;
  bool answered = false;  // by the tick
  int64_t mark = 0;
  int board_ticks = 0;
  h_->after_update = [&] {
    up = up || on_show(*game_);
    answered = answered || (up && reach->acted(*game_, mark));
    const bool board = screen_shown() == Screen::kBoard;
    board_ticks += board && ((up && !answered && screen.screen != Screen::kBoard) || game_->top_mode != MODE_GAME);
  };
  ASSERT_TRUE(frames_until(on_show)) << "it never showed";
  mark = reach->mark(*game_);
  // A held input may act as soon as the screen takes input.
  if (row == Row::kHeldFromOpening) hand.down();
  ASSERT_TRUE(frames_until([&](const GameState& g) {
    acted = acted || reach->acted(g, mark);
    return acted || (on_show(g) && reach->ready(g));
  })) << "it never took input";
  if (!acted) mark = reach->mark(*game_);
  if (row == Row::kPressedOn) {
    hand.down();
    frames(3);
    hand.up();
  } else if (row == Row::kTappedOn) {
    // Down and up again before the host's next frame: only the press counter shows it.
    hand.down();
    hand.up();
  }
  for (int i = 0; i < reach->window && !acted; ++i) {
    h_->frame();
    acted = reach->acted(*game_, mark);
  }
  EXPECT_EQ(acted, row != Row::kPressedBefore);
  hand.up();
  h_->frame();
  h_->after_update = nullptr;
  EXPECT_EQ(board_ticks, 0) << "ticks that left the presses to the board";
}

// From every screen the board follows, a direction and FIRE go down on the screen, FIRE answers it, and both
// stay held: on the board the ship moves at once, and the FIRE held into it repeats with AUTO FIRE; without
// AUTO FIRE it fires nothing, its press having been the screen's.
TEST_F(ScreenOwner, WhatIsHeldIntoTheBoardActsThereButNotItsPress) {
  for (const ScreenRow& screen : kScreens) {
    for (Seat seat : kSeats) {
      for (Device device : kDevices) {
        for (bool auto_fire : {true, false}) {
          SCOPED_TRACE(testing::Message() << screen.name << ", " << seat_name(seat) << ", " << device_name(device)
                                          << (auto_fire ? ", AUTO FIRE" : ", no AUTO FIRE"));
          held_into_board(screen, device, seat, auto_fire);
        }
      }
    }
  }
}

void ScreenOwner::held_into_board(const ScreenRow& screen, Device device, Seat seat, bool auto_fire) {
  const Reach* reach = set_up(screen, seat);
  if (reach == nullptr || !reach->to_board) return;
  const int player = seat == Seat::kSecondAtOnce ? 1 : 0;
  reach->open(*game_);
  ASSERT_TRUE(frames_until([&](const GameState& g) { return screen_shown() == screen.screen && reach->ready(g); }))
      << "it never took input";
  PlayerRecord& r = game_->players[player];
  Hand fire(*h_, device, seat, Control::kFire);
  // Player two to the left, player one to the right (the mouse has a button for the direction, another for
  // FIRE). Where the screen takes a direction too, it goes down once FIRE has answered.
  const bool right = player == 0;
  Hand move(*h_, device, seat, right ? Control::kRight : Control::kLeft);
  (reach->direction_after_answer ? fire : move).down();
  frames(1);
  (reach->direction_after_answer ? move : fire).down();
  ASSERT_TRUE(frames_until([&](const GameState& g) { return ship_flies(g, player); }))
      << "the board never came with the ship";
  if (auto_fire) set_autofire(r.loadout);
  const uint32_t shots = r.purse.shots_fired;
  // Mid-board, so that no edge stops it.
  r.ship.x = 280.0f;
  const float x = r.ship.x;
  for (int i = 0; i < 60; ++i) {
    r.ship.shield_ticks = 1000;
    h_->frame();
  }
  EXPECT_TRUE(right ? r.ship.x > x + 40.0f : r.ship.x < x - 40.0f)
      << "the held direction moved the ship from " << x << " to " << r.ship.x;
  if (auto_fire) {
    EXPECT_GE(r.purse.shots_fired - shots, 3u) << "the held FIRE did not repeat";
  } else {
    EXPECT_EQ(r.purse.shots_fired, shots) << "the screen's FIRE fired on the board";
  }
  move.up();
  fire.up();
  h_->frame();
}

// FIRE answers the continue screen (YES) at every moment of its life, held on or tapped inside one frame, but
// for a tap its start wait lets go: the screen takes it, and on the board that follows it fires nothing (no
// AUTO FIRE), its press being the screen's. A FIRE held across the end of the start wait answers it; one tapped
// inside the wait leaves the screen open, its continues unspent, and a tap after the wait answers. The
// moments: every frame of the screen's first 160 (its wait for input and beyond; the game's ticks and the
// frames fall differently on each), every third for a tap, then every 37th frame to the end of its life.
TEST_F(ScreenOwner, TheFireThatAnswersTheContinueScreenAtAnyMomentFiresNothingOnTheBoard) {
  for (bool tap : {false, true}) {
    start();
    on_board()(*game_);
    PlayerRecord& r = game_->players[0];
    ASSERT_TRUE(frames_until([](const GameState& g) { return ship_flies(g, 0); }));
    Hand fire(*h_, Device::kKeyboard, Seat::kAlone, Control::kFire);
    const int dense = tap ? 3 : 1;
    for (int age = 0;; age += age < 160 ? dense : 37) {
      SCOPED_TRACE(testing::Message() << "FIRE " << (tap ? "tapped " : "pressed and held ") << age
                                      << " frames into the continue screen");
      game_->flow.shared_continues = 5;
      r.purse.lives = 0;
      game_->flow.deaths_pending = 1;
      ASSERT_TRUE(frames_until([](const GameState&) { return screen_shown() == Screen::kContinue; }));
      frames(age);
      // Its count has all but run out: the sweep is done.
      if (game_->phase != PHASE_CONTINUE || game_->flow.continue_remaining < 50) break;
      // A tap the start wait takes in a tick in which it still waits.
      const bool in_wait = tap && game_->flow.continue_wait >= 2;
      fire.down();
      if (tap) fire.up();
      if (in_wait) {
        ASSERT_TRUE(frames_until([](const GameState& g) { return g.flow.continue_wait == 0; }));
        frames(20);
        ASSERT_EQ(game_->phase, PHASE_CONTINUE) << "the tap inside the start wait answered the screen";
        ASSERT_EQ(game_->flow.shared_continues, 5) << "the tap inside the start wait spent a continue";
        fire.down();
        fire.up();
      }
      ASSERT_TRUE(frames_until([](const GameState& g) { return g.phase != PHASE_CONTINUE; }));
      ASSERT_GT(r.purse.lives, 0) << "the FIRE did not continue the game";
      ASSERT_TRUE(frames_until([](const GameState& g) { return ship_flies(g, 0); }));
      const uint32_t shots = r.purse.shots_fired;
      for (int i = 0; i < 20; ++i) {
        r.ship.shield_ticks = 1000;
        h_->frame();
      }
      EXPECT_EQ(r.purse.shots_fired, shots) << "the continue screen's FIRE fired on the board";
      fire.up();
      frames(2);
      if (HasFatalFailure()) return;
    }
  }
}

// Taps inside one frame on the options screen's rows, with the keyboard, a pad and the mouse, each tap acting
// once: UP moves the cursor a row, RIGHT and LEFT change the row's value, DOWN moves back, FIRE jumps to SAVE
// PREFERENCES and, there, closes the screen.
TEST_F(ScreenOwner, EveryTapActsOnceOnTheOptionsRows) {
  constexpr int kBorders = 11;  // "Play area borders": OFF, ON
  for (Device device : kDevices) {
    SCOPED_TRACE(device_name(device));
    start();
    open_options(*game_);
    ASSERT_TRUE(frames_until([](const GameState& g) { return !g.options.wait_release && g.options.start_delay == 0; }));
    const auto tap = [&](Control control) {
      if (device == Device::kMouse) reset_player_bindings(0);  // one direction on the mouse's button at a time
      Hand hand(*h_, device, Seat::kAlone, control);
      hand.down();
      hand.up();
      frames(8);
    };
    ASSERT_EQ(game_->options.cursor, kOptionSaveRow);
    for (int row = kOptionSaveRow - 1; row >= kBorders; --row) {
      tap(Control::kUp);
      EXPECT_EQ(game_->options.cursor, row);
    }
    ASSERT_EQ(game_->options.cursor, kBorders);
    const uint8_t borders = game_->options.values[kBorders];
    tap(Control::kRight);
    EXPECT_EQ(game_->options.values[kBorders], borders + 1);
    tap(Control::kLeft);
    EXPECT_EQ(game_->options.values[kBorders], borders);
    tap(Control::kDown);
    EXPECT_EQ(game_->options.cursor, kBorders + 1);
    tap(Control::kFire);
    EXPECT_EQ(game_->options.cursor, kOptionSaveRow);
    EXPECT_EQ(game_->top_mode, MODE_OPTIONS);
    tap(Control::kFire);
    EXPECT_NE(game_->top_mode, MODE_OPTIONS) << "the tap on SAVE PREFERENCES left the screen open";
  }
}

// A direction held through a pause, on each device and for each seat, moves the ship as soon as the game goes
// on, frame by frame on the path of the same direction pressed on the board (as the previous build did; it was
// pressed and let go while the game stood still, the ship did not move until pressed again).
TEST_F(ScreenOwner, ADirectionHeldThroughAPauseMovesTheShipAtOnce) {
  for (Seat seat : kSeats) {
    for (Device device : kDevices) {
      SCOPED_TRACE(testing::Message() << seat_name(seat) << ", " << device_name(device));
      const int player = seat == Seat::kSecondAtOnce ? 1 : 0;
      std::vector<float> paths[2];
      for (bool paused : {false, true}) {
        start();
        (seat == Seat::kSecondAtOnce ? at_once : on_board())(*game_);
        PlayerRecord& r = game_->players[player];
        ASSERT_TRUE(frames_until([player](const GameState& g) { return ship_flies(g, player); }));
        frames(30);
        r.ship.x = 280.0f;
        Hand move(*h_, device, seat, player == 0 ? Control::kRight : Control::kLeft);
        if (paused) {
          h_->press_key(QVN_KEY_P);
          frames(2);
          h_->release_key(QVN_KEY_P);
          ASSERT_TRUE(game_->paused);
          move.down();
          frames(5);
          h_->press_key(QVN_KEY_P);
          h_->frame();
          h_->release_key(QVN_KEY_P);
        } else {
          move.down();
          h_->frame();
        }
        EXPECT_FALSE(game_->paused);
        for (int i = 0; i < 40; ++i) {
          r.ship.shield_ticks = 1000;
          paths[paused].push_back(r.ship.x);
          h_->frame();
        }
        move.up();
      }
      for (std::vector<float>& path : paths) {
        const float from = path[0];
        for (float& x : path) x -= from;
      }
      EXPECT_EQ(paths[1], paths[0]);
      EXPECT_NE(paths[1][1], 0.0f) << "the ship stood still";
    }
  }
}

// The title waits a moment after each page it turns to; a press it takes, made meanwhile, tapped inside one
// frame or held, acts once the wait is over, at whatever tick of the wait it came: START and FIRE start the
// game, QUIT opens the quit prompt, the PAL / NTSC key switches the video standard; each once.
TEST_F(ScreenOwner, APressMadeWhileTheTitleWaitsActsOnceTheWaitIsOver) {
  using Acted = bool (*)(const GameState&, const GameState&);
  const Acted started = [](const GameState&, const GameState& g) {
    return g.top_mode == MODE_GAME || wipe_active(g.wipe);
  };
  const struct {
    const char* name;
    int key;
    bool tapped;
    Acted acted;
  } presses[] = {
      {"START tapped", QVN_KEY_ENTER, true, started},
      {"START held", QVN_KEY_ENTER, false, started},
      {"FIRE tapped", QVN_KEY_SPACE, true, started},
      {"QUIT tapped", QVN_KEY_ESCAPE, true,
       [](const GameState&, const GameState& g) { return g.title.quit_prompt != 0; }},
      {"PAL / NTSC tapped", QVN_KEY_TAB, true,
       [](const GameState& before, const GameState& g) { return g.prefs.bytes != before.prefs.bytes; }},
  };
  for (const auto& press : presses) {
    for (int left : {30, 2, 1}) {
      SCOPED_TRACE(testing::Message() << press.name << " with " << left << " ticks of the wait left");
      start();
      ASSERT_TRUE(frames_until([](const GameState& g) { return g.top_mode == MODE_TITLE && g.title.input_delay == 0; }));
      game_->title.input_delay = left;
      const GameState before = *game_;
      h_->press_key(press.key);
      if (press.tapped) h_->release_key(press.key);
      h_->frame();
      h_->release_key(press.key);
      const bool acted = frames_until([&](const GameState& g) { return press.acted(before, g); });
      EXPECT_TRUE(acted) << "the press was lost";
      if (!acted) continue;
      frames(60);
      EXPECT_TRUE(press.acted(before, *game_)) << "the press acted again";
    }
  }
}

void ScreenOwner::into_continue() {
  if (game_ == nullptr || game_->top_mode != MODE_GAME || game_->players_mode != kOnePlayer) {
    start();
    on_board()(*game_);
  }
  if (game_->phase == PHASE_CONTINUE) {
    // Answered YES once the start wait is over, back to the board.
    ASSERT_TRUE(frames_until([](const GameState& g) { return g.flow.continue_wait == 0; }));
    game_->flow.continue_yes = 1;
    game_->flow.shared_continues = 5;
    h_->press_key(QVN_KEY_SPACE);
    ASSERT_TRUE(frames_until([](const GameState& g) { return g.phase != PHASE_CONTINUE; }));
    h_->release_key(QVN_KEY_SPACE);
  }
  ASSERT_TRUE(frames_until([](const GameState& g) { return ship_flies(g, 0); }));
  game_->flow.shared_continues = 5;
  game_->players[0].purse.lives = 0;
  game_->flow.deaths_pending = 1;
  ASSERT_TRUE(frames_until([](const GameState&) { return screen_shown() == Screen::kContinue; }));
}

void ScreenOwner::into_shop_at_rest(int32_t mode) {
  if (game_ == nullptr || game_->top_mode != MODE_GAME || game_->players_mode != mode ||
      game_->phase != PHASE_SHOP) {
    start();
    on_board(mode)(*game_);
    frames(30);
    into_shop(*game_);
  }
  game_->secrets = SecretChooser{};
  game_->shop.cursor = shop_exit_index(game_->shop);
  ASSERT_TRUE(frames_until([](const GameState& g) {
    return screen_shown() == Screen::kShop && g.fade_code == kFadeNone && g.shop.input_delay == 0 &&
           g.shop.pause == 0 && !g.shop.opening && g.shop.pace == pace_ticks();
  }));
}

std::map<Delay, ScreenOwner::DelayReach> ScreenOwner::delay_reaches() {
  std::map<Delay, DelayReach> r;
  const auto on_title = [this] {
    if (game_ == nullptr || game_->top_mode != MODE_TITLE) start();
  };

  // The title turns a page with RIGHT and waits; another RIGHT turns the next.
  DelayReach& title = r[Delay::kTitleInput];
  title.arm = [this] {
    if (game_ == nullptr || game_->top_mode != MODE_TITLE || game_->title.page >= 24) start();
    ASSERT_TRUE(frames_until(
        [](const GameState& g) { return screen_shown() == Screen::kTitle && g.title.input_delay == 0; }));
    game_->title.input_delay = 30;
  };
  title.left = [](const GameState& g) { return int(g.title.input_delay); };
  title.control = Control::kRight;
  title.acts = [](const GameState& g) { return int64_t(g.title.page / 4); };
  title.window = 60;
  title.rule = InWait::kKept;

  // On the options screen UP moves the cursor a row up.
  const auto options_up = [](const GameState& g) { return -int64_t(g.options.cursor); };
  DelayReach& options = r[Delay::kOptionsStart];
  options.arm = [this, on_title] {
    if (game_ == nullptr || game_->top_mode != MODE_OPTIONS) on_title();
    open_options(*game_);
  };
  options.left = [](const GameState& g) { return g.options.wait_release ? 0 : int(g.options.start_delay); };
  options.control = Control::kUp;
  options.acts = options_up;
  options.window = 10;
  // "While the start delay is above 0 it counts down and nothing else happens."
  options.rule = InWait::kLetGo;
  options.holding_acts = true;

  // LEFT moves the value of the row, here SAVE PREFERENCES (already the first), and the screen waits for its
  // release; it is let go after a dozen frames.
  DelayReach& release = r[Delay::kOptionsRelease];
  release.arm = [this, on_title] {
    if (game_ == nullptr || game_->top_mode != MODE_OPTIONS || game_->options.cursor < 4) {
      on_title();
      open_options(*game_);
    }
    ASSERT_TRUE(frames_until([](const GameState& g) { return !g.options.wait_release && g.options.start_delay == 0; }));
    release_in_ = 12;
    h_->press_key(QVN_KEY_LEFT);
  };
  release.each_frame = [this] {
    if (release_in_ > 0 && --release_in_ == 0) h_->release_key(QVN_KEY_LEFT);
  };
  release.left = [](const GameState& g) { return g.top_mode == MODE_OPTIONS && g.options.wait_release ? 1 : 0; };
  release.control = Control::kUp;
  release.acts = options_up;
  release.window = 10;
  // "While wait-for-release is on: nothing happens while a direction or FIRE is held; then it goes off":
  // the press waits for the release, then acts.
  release.rule = InWait::kKept;

  // Every other tick of the options screen, once its start delay is over.
  const auto options_paces = [](const GameState& g) {
    return !g.options.wait_release && g.options.start_delay == 0 && g.options.steps % 2 == 0;
  };
  DelayReach& pace = r[Delay::kOptionsPace];
  pace.arm = [this, on_title, options_paces] {
    if (game_ == nullptr || game_->top_mode != MODE_OPTIONS || game_->options.cursor < 4) {
      on_title();
      open_options(*game_);
    }
    ASSERT_TRUE(frames_until(options_paces));
  };
  pace.left = [options_paces](const GameState& g) { return options_paces(g) ? 1 : 0; };
  pace.control = Control::kUp;
  pace.acts = options_up;
  pace.window = 10;
  // "The screen acts on every second tick only": a press made in between is for the next.
  pace.rule = InWait::kKept;

  DelayReach& statistics_page = r[Delay::kStatisticsOpening];
  statistics_page.arm = [this, on_title] {
    on_title();
    statistics(*game_);
  };
  statistics_page.left = [](const GameState& g) {
    return g.statistics.shown ? std::max(int(g.statistics.timer) - 700, 0) : 0;
  };
  statistics_page.control = Control::kFire;
  statistics_page.acts = [](const GameState& g) { return int64_t(!g.statistics.shown); };
  statistics_page.window = 10;
  // "after its first 50 ticks (timer below 700) FIRE pressed or a typed space hides it"; "The statistics page
  // ignores FIRE during its first 50 ticks".
  statistics_page.rule = InWait::kLetGo;

  // A letter typed into a name entry goes in at its cursor, which moves on; the entry is made anew before
  // its name is full.
  DelayReach& entry = r[Delay::kNameEntryDelay];
  entry.arm = [this] {
    if (game_ == nullptr || !name_entry_active(*game_) || game_->hiscores.entry_cursor >= 10) {
      start();
      game_reset(*game_);
      hiscore_defaults(game_->hiscores);
      game_->players[0].score = 99999999;
      game_->hiscore_cursor = 0;
      enter_hiscores(*game_);
    }
    ASSERT_TRUE(frames_until([](const GameState& g) {
      return screen_shown() == Screen::kNameEntry && g.hiscores.entry_delay == 0;
    }));
    game_->hiscores.entry_delay = 7;
  };
  entry.left = [](const GameState& g) { return name_entry_active(g) ? int(g.hiscores.entry_delay) : 0; };
  entry.control = Control::kYes;
  entry.acts = [](const GameState& g) { return int64_t(g.hiscores.entry_cursor); };
  entry.window = 10;
  // Each typed character waits in the entry's stream until the entry is ready for it: a name typed quickly
  // arrives whole (the entry's way with its keys since names were first typed).
  entry.rule = InWait::kKept;

  // UP or DOWN turns the continue screen's choice over, once a turn of its timer.
  DelayReach& choice = r[Delay::kContinueChoice];
  choice.arm = [this] {
    if (game_ == nullptr || game_->phase != PHASE_CONTINUE || game_->flow.continue_remaining < 300) into_continue();
    ASSERT_TRUE(frames_until([](const GameState& g) { return g.flow.continue_choice_timer == 8; }));
  };
  choice.left = [](const GameState& g) {
    return g.phase == PHASE_CONTINUE ? std::max(int(g.flow.continue_choice_timer) - 1, 0) : 0;
  };
  choice.control = Control::kUp;
  choice.acts = [](const GameState& g) { return int64_t(g.flow.continue_yes); };
  choice.window = 10;
  // "The choice timer counts 8 ticks; when it wraps, UP or DOWN held toggles the choice": one pressed
  // meanwhile is read at the wrap.
  choice.rule = InWait::kKept;

  DelayReach& start_wait = r[Delay::kContinueStart];
  start_wait.arm = [this] { into_continue(); };
  start_wait.left = [](const GameState& g) {
    return g.phase == PHASE_CONTINUE ? std::max(int(g.flow.continue_wait) - 1, 0) : 0;
  };
  start_wait.control = Control::kFire;
  start_wait.acts = [](const GameState& g) { return int64_t(g.phase != PHASE_CONTINUE); };
  start_wait.window = 10;
  // "A start wait counts down from 80; until it reaches 0 nothing else happens".
  start_wait.rule = InWait::kLetGo;
  start_wait.holding_acts = true;

  // The screens between boards open over a game of one player started anew.
  const auto in_game = [this] {
    start();
    on_board()(*game_);
    frames(30);
  };
  // GAME OVER's banner leaves at FIRE.
  DelayReach& game_over = r[Delay::kGameOverCountdown];
  game_over.arm = [this, in_game] {
    in_game();
    enter_game_over(*game_);
  };
  game_over.left = [](const GameState& g) {
    if (g.top_mode != MODE_GAME || g.phase != PHASE_GAME_OVER) return 0;
    return wipe_active(g.wipe) || !g.game_over_banner_started ? 1000 : std::max(int(g.countdown) - 1, 0);
  };
  game_over.acts = [](const GameState& g) { return int64_t(g.top_mode != MODE_GAME); };
  game_over.window = 10;
  // "while the game-over wipe runs, only the wipe"; "when the banner has ended, or FIRE is pressed after the
  // countdown ran out".
  game_over.rule = InWait::kLetGo;

  // The page of a player who ends with 11 credits: it counts 10 and 1, pauses, then shows its sum.
  DelayReach& points = r[Delay::kBonusPointsCount];
  points.arm = [this, in_game] {
    in_game();
    Purse& purse = game_->players[0].purse;
    purse.credits = 11;
    purse.rank = 0;
    purse.perfect_count = 0;
    game_->rank_list_pending = 1;
    rank_list_next(*game_);
  };
  points.left = [](const GameState& g) {
    if (g.phase != PHASE_RANK_LIST) return 0;
    return g.rank_list.state == 1 ? 1000 : g.rank_list.state == 2 ? int(g.rank_list.timer) : 0;
  };
  points.acts = [](const GameState& g) { return int64_t(g.phase != PHASE_RANK_LIST || g.rank_list.state == 0); };
  points.window = 10;
  // "state 3 closes after 750 ticks or at FIRE pressed": counting (1) and pausing (2) it does not look.
  points.rule = InWait::kLetGo;

  DelayReach& result = r[Delay::kBonusResultCount];
  result.arm = [this, in_game] {
    in_game();
    bonus_result_open(game_->bonus_result, 4, 2);
    game_->phase = PHASE_BONUS_RESULT;
  };
  result.left = [](const GameState& g) {
    const int32_t state = g.phase == PHASE_BONUS_RESULT ? g.bonus_result.state : 0;
    return state == 3 ? std::max(int(g.bonus_result.timer), 1) : state == 1 || state == 2 ? 1000 : 0;
  };
  result.acts = [](const GameState& g) { return int64_t(g.bonus_result.state == 0); };
  result.window = 10;
  // "state 4 closes after 150 ticks or at FIRE pressed": waiting, counting and pausing it does not look.
  result.rule = InWait::kLetGo;

  // The picture's last three lines of scroll and a wait of 20 ticks (of its 400).
  DelayReach& interlude = r[Delay::kInterludeWait];
  interlude.arm = [this, in_game] {
    in_game();
    interlude_open(game_->interlude, false);
    game_->phase = PHASE_INTERLUDE;
    game_->interlude.y = 43;
    game_->interlude.wait = 20;
  };
  interlude.left = [](const GameState& g) {
    const InterludePicture& p = g.interlude;
    return g.phase == PHASE_INTERLUDE && p.open ? std::max(3 * (p.y - 40) - p.scroll_timer, 0) + p.wait : 0;
  };
  interlude.acts = [](const GameState& g) { return int64_t(!g.interlude.open); };
  interlude.window = 10;
  // "while y is 41 or more, y goes down by 1 every third tick; then the wait counts 400 ticks; then FIRE
  // pressed closes it".
  interlude.rule = InWait::kLetGo;

  // In the shop DOWN moves the cursor from the exit line to the first item, and on.
  const auto shop_steps = [](const GameState& g) {
    const int32_t lines = shop_exit_index(g.shop) + 1;
    return int64_t((g.shop.cursor - shop_exit_index(g.shop) + lines) % lines);
  };
  DelayReach& shop_pace = r[Delay::kShopPace];
  shop_pace.arm = [this] { into_shop_at_rest(); };
  shop_pace.left = [](const GameState& g) { return g.phase == PHASE_SHOP ? std::max(int(g.shop.pace) - 1, 0) : 0; };
  shop_pace.control = Control::kDown;
  shop_pace.acts = shop_steps;
  shop_pace.window = 30;
  // "pace (ticks until the next input step)": a press made in it is for that step.
  shop_pace.rule = InWait::kKept;

  DelayReach& shop_pause = r[Delay::kShopPause];
  shop_pause.arm = [this] {
    into_shop_at_rest();
    game_->shop.pace = 0;
    game_->shop.pause = 8;
  };
  shop_pause.left = [](const GameState& g) {
    return g.phase == PHASE_SHOP ? std::max(int(g.shop.pause), int(g.shop.input_delay)) : 0;
  };
  shop_pause.control = Control::kDown;
  shop_pause.acts = shop_steps;
  shop_pause.window = 30;
  // "pause (ticks of input delay to apply at the next step)"; "when input_delay is 0" the shop takes input.
  shop_pause.rule = InWait::kKept;

  // Two taking turns, player one buys an extra life: FIRE gives it.
  DelayReach& life = r[Delay::kExtraLifeCooldown];
  life.arm = [this] {
    into_shop_at_rest(kTwoTakingTurns);
    game_->shop.life_waiting = 1;
    extra_life_open(game_->extra_life, game_->current_player);
  };
  life.left = [](const GameState& g) { return g.extra_life.active ? int(g.extra_life.cooldown) : 0; };
  life.control = Control::kFire;
  life.acts = [](const GameState& g) { return int64_t(!g.extra_life.active); };
  life.window = 10;
  // "while the cooldown runs it counts down; then the chooser's half of the input" decides.
  life.rule = InWait::kKept;

  // RIGHT chooses the next secret; the chooser is on show as the purchase that opens it leaves it.
  DelayReach& chooser = r[Delay::kSecretChooserStep];
  chooser.arm = [this] {
    into_shop_at_rest();
    game_->secrets.state = 1;
    game_->secrets.delay = 8;
    screen_on_show(Screen::kSecretChooser);
  };
  chooser.left = [](const GameState& g) { return g.secrets.state == 1 ? int(g.secrets.delay) : 0; };
  chooser.control = Control::kRight;
  chooser.acts = [](const GameState& g) { return int64_t(g.secrets.choice); };
  chooser.window = 10;
  // "in state 1, after its delay, a horizontal input moves choice".
  chooser.rule = InWait::kKept;

  DelayReach& page = r[Delay::kSecretPage];
  page.arm = [this] {
    into_shop_at_rest();
    game_->secrets.state = 2;
    game_->secrets.delay = 25;
    game_->secrets.display_time = 3000;
    screen_on_show(Screen::kSecretChooser);
  };
  page.left = [](const GameState& g) { return g.secrets.state == 2 ? int(g.secrets.delay) : 0; };
  page.control = Control::kFire;
  page.acts = [](const GameState& g) { return int64_t(g.secrets.state == 0); };
  page.window = 10;
  // "In state 2, after the delay, the page stays until fire is pressed".
  page.rule = InWait::kLetGo;

  DelayReach& station = r[Delay::kStationPageOpening];
  station.arm = [this, in_game] {
    in_game();
    game_->phase = PHASE_MEMORY_STATION;
    memory_station_open(game_->memory_station, game_->random, 100);
  };
  // The tick that takes the count from c to c - 1 looks once 40 ticks have passed: 291 - (c - 1) >= 40.
  station.left = [](const GameState& g) {
    const MemoryStation& s = g.memory_station;
    if (g.phase != PHASE_MEMORY_STATION) return 0;
    if (!memory_station_in_instructions(s)) return s.state == 0 && s.next == 1 ? 1000 : 0;
    return std::max(int(s.countdown) - 252, 0);
  };
  station.acts = [](const GameState& g) {
    const MemoryStation& s = g.memory_station;
    return int64_t(!memory_station_in_instructions(s) && !(s.state == 0 && s.next == 1));
  };
  station.window = 10;
  // "It ends after 291 ticks, or at FIRE once 40 ticks have passed".
  station.rule = InWait::kLetGo;
  station.holding_acts = true;
  return r;
}

// Every delay the game lists (input_screens.h): a tap made inside it, down and up inside one frame or held
// for one or two frames, at every frame of the delay, does what its screen's own rule says: a kept press acts
// once the screen looks, once; a press let go does nothing, also once the delay is over. The rules expected
// are the screens' own (`DelayReach::rule`), each checked against the delay's row.
TEST_F(ScreenOwner, EveryDelayDoesWithAPressMadeInItWhatItsRowSays) {
  const std::map<Delay, DelayReach> reaches = delay_reaches();
  for (const DelayRow& row : kDelays) {
    const auto found = reaches.find(row.delay);
    ASSERT_NE(found, reaches.end()) << "the test has no way to reach " << row.name;
    const DelayReach& reach = found->second;
    EXPECT_EQ(int(row.rule), int(reach.rule)) << row.name << " does not keep to its screen's rule";
    const bool kept = reach.rule == InWait::kKept;
    for (int held : {0, 1, 2}) {
      game_ = nullptr;
      int inside = 0;
      int longest = 0;  // the delay's length in ticks, as it began
      for (int offset = 0;; ++offset) {
        const char* length = held == 0 ? "inside one frame" : held == 1 ? "one frame long" : "two frames long";
        SCOPED_TRACE(testing::Message() << row.name << ", " << (kept ? "kept" : "let go") << ", a tap " << length
                                        << ", " << offset << " frames into the delay");
        reach.arm();
        if (HasFatalFailure()) return;
        bool waiting = true;
        bool tapping = false;
        // Inside: the screen waited at every tick from the press to the release, and waits at the next.
        h_->after_update = [&] {
          if (reach.each_frame) reach.each_frame();
          waiting = waiting && (!tapping || reach.left(*game_) >= 1);
        };
        ASSERT_TRUE(frames_until([&](const GameState& g) { return reach.left(g) >= 1; })) << "the delay never ran";
        longest = std::max(longest, reach.left(*game_));
        frames(offset);
        if (reach.left(*game_) < 1) break;  // the delay ran out before the tap: the sweep is done
        const int64_t before = reach.acts(*game_);
        Hand hand(*h_, Device::kKeyboard, Seat::kAlone, reach.control);
        tapping = true;
        hand.down();
        if (held == 0) hand.up();
        frames(held);
        hand.up();
        tapping = false;
        waiting = waiting && reach.left(*game_) >= 1;
        ASSERT_TRUE(frames_until([&](const GameState& g) { return reach.left(g) < 1; })) << "the delay never ended";
        frames(reach.window);
        h_->after_update = nullptr;
        const int64_t acted = std::abs(reach.acts(*game_) - before);
        if (kept) {
          EXPECT_EQ(acted, 1) << "the press did not act once";
        } else if (waiting) {
          EXPECT_EQ(acted, 0) << "the press made inside the delay acted";
        }
        inside += waiting ? 1 : 0;
        if (HasFailure()) return;
      }
      h_->after_update = nullptr;
      // A tap held for frames fits only in a delay of a few ticks or more (a frame is 1.2 ticks or less).
      if (held == 0 || longest > 2 * held + 1) {
        EXPECT_GT(inside, 0) << row.name << ": no tap " << held << " frames long fell inside the delay";
      }
    }
  }
}

// Every delay that lets go: its press, made with four ticks of the delay left and still down as one stalled
// update of eight ticks runs past the delay's end, does nothing, in that update or after it once let go. Held
// on into the next updates, it acts where the screen takes what is held.
TEST_F(ScreenOwner, APressALetGoDelayLetGoStaysGoneThroughALongUpdatePastItsEnd) {
  const std::map<Delay, DelayReach> reaches = delay_reaches();
  for (const DelayRow& row : kDelays) {
    if (row.rule != InWait::kLetGo) continue;
    const DelayReach& reach = reaches.at(row.delay);
    for (bool held_on : {false, true}) {
      if (held_on && !reach.holding_acts) continue;
      SCOPED_TRACE(testing::Message() << row.name << (held_on ? ", held on after the update" : ", let go after it"));
      game_ = nullptr;
      reach.arm();
      if (HasFatalFailure()) return;
      ASSERT_TRUE(frames_until([&](const GameState& g) { return reach.left(g) == 4; })) << "no moment 4 ticks before its end";
      const int64_t before = reach.acts(*game_);
      Hand hand(*h_, Device::kKeyboard, Seat::kAlone, reach.control);
      hand.down();
      h_->stalled_frame(8.0f / 50.0f);
      EXPECT_LT(reach.left(*game_), 1) << "the stalled update did not run past the delay's end";
      EXPECT_EQ(reach.acts(*game_), before) << "the press acted in the update that ran past the delay";
      if (!held_on) hand.up();
      frames(reach.window);
      hand.up();
      frames(2);
      EXPECT_EQ(std::abs(reach.acts(*game_) - before), held_on ? 1 : 0);
    }
  }
}

// Two presses of different kinds, or two of one, made in one wait that keeps them, at every frame of it and
// from inside one frame to six frames apart: each acts on its own, in the order made. DOWN and FIRE in the
// shop's pace or pause move the cursor onto FIRE BALLS and then buy FIRE BALLS; RIGHT and FIRE in the secret
// chooser's step choose the next page and show it; RIGHT and FIRE in the extra-life choice's cooldown give
// the life to player two; UP and UP in the options screen's pace move the cursor two rows.
TEST_F(ScreenOwner, TwoPressesInOneKeptWaitActEachOnItsOwnInTheOrderMade) {
  static constexpr int kPlasma = 4, kFireBalls = 5;
  static constexpr uint32_t kFireBallsPrice = 750;
  struct Case {
    const char* name;
    std::function<void()> arm;  // into the wait at its start
    std::function<int(const GameState&)> left;
    Control first, second;
    std::function<void(const GameState& before, const GameState& g)> check;
  };
  const auto shop_bought = [](const GameState& before, const GameState& g) {
    EXPECT_EQ(g.shop.cursor, kFireBalls) << "the cursor did not move";
    EXPECT_EQ(before.players[0].purse.credits - g.players[0].purse.credits, kFireBallsPrice)
        << "not FIRE BALLS bought";
  };
  const auto shop_pace = [](const GameState& g) { return g.phase == PHASE_SHOP ? std::max(int(g.shop.pace) - 1, 0) : 0; };
  const auto options_paces = [](const GameState& g) {
    return g.top_mode == MODE_OPTIONS && !g.options.wait_release && g.options.start_delay == 0 &&
           g.options.steps % 2 == 0;
  };
  const Case cases[] = {
      {"DOWN, FIRE in the shop's pace",
       [this] {
         into_shop_at_rest();
         game_->shop.cursor = kPlasma;
       },
       shop_pace, Control::kDown, Control::kFire, shop_bought},
      {"DOWN, FIRE in the shop's pause",
       [this] {
         into_shop_at_rest();
         game_->shop.cursor = kPlasma;
         game_->shop.pace = 0;
         game_->shop.pause = 8;
       },
       [](const GameState& g) {
         return g.phase == PHASE_SHOP ? std::max(int(g.shop.pause), int(g.shop.input_delay)) : 0;
       },
       Control::kDown, Control::kFire, shop_bought},
      {"RIGHT, FIRE in the secret chooser's step",
       [this] {
         into_shop_at_rest();
         game_->secrets.state = 1;
         game_->secrets.delay = 8;
         game_->secrets.choice = 0;
         screen_on_show(Screen::kSecretChooser);
       },
       [](const GameState& g) { return g.secrets.state == 1 ? int(g.secrets.delay) : 0; }, Control::kRight,
       Control::kFire,
       [](const GameState&, const GameState& g) {
         EXPECT_EQ(g.secrets.choice, 1) << "the choice did not move";
         EXPECT_EQ(g.secrets.state, 2) << "the page was not shown";
       }},
      {"RIGHT, FIRE in the extra-life choice's cooldown",
       [this] {
         if (game_ != nullptr) {
           game_->extra_life.active = 0;  // a choice the sweep left open
           game_->shop.life_waiting = 0;
         }
         into_shop_at_rest(kTwoTakingTurns);
         game_->current_player = 0;
         game_->players[1].purse.lives = 3;  // short of the most a purse holds
         game_->shop.life_waiting = 1;
         extra_life_open(game_->extra_life, 0);
       },
       [](const GameState& g) { return g.extra_life.active ? int(g.extra_life.cooldown) : 0; }, Control::kRight,
       Control::kFire,
       [](const GameState& before, const GameState& g) {
         EXPECT_FALSE(g.extra_life.active) << "no choice made";
         EXPECT_EQ(g.players[1].purse.lives, before.players[1].purse.lives + 1) << "player two got no life";
       }},
      {"UP, UP in the options screen's pace",
       [this, options_paces] {
         if (game_ == nullptr || game_->top_mode != MODE_OPTIONS || game_->options.cursor < 6) {
           if (game_ == nullptr || game_->top_mode != MODE_TITLE) start();
           open_options(*game_);
         }
         ASSERT_TRUE(frames_until(options_paces));
       },
       [options_paces](const GameState& g) { return options_paces(g) ? 1 : 0; }, Control::kUp, Control::kUp,
       [](const GameState& before, const GameState& g) {
         EXPECT_EQ(before.options.cursor - g.options.cursor, 2) << "not two rows moved";
       }},
  };
  for (const Case& c : cases) {
    game_ = nullptr;
    for (int gap : {0, 1, 2, 4, 6}) {
      for (int offset = 0;; ++offset) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << gap << " frames apart, " << offset
                                        << " frames into the wait");
        c.arm();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(frames_until([&](const GameState& g) { return c.left(g) >= 1; })) << "the wait never ran";
        frames(offset);
        if (c.left(*game_) < 1) break;  // the wait ran out before the first press: the sweep is done
        const GameState before = *game_;
        Hand first(*h_, Device::kKeyboard, Seat::kAlone, c.first);
        Hand second(*h_, Device::kKeyboard, Seat::kAlone, c.second);
        first.down();
        first.up();
        frames(gap);
        second.down();
        second.up();
        frames(60);
        c.check(before, *game_);
        if (HasFailure()) return;
      }
    }
  }
}

// FIRE held as the game starts opens the options screen, which waits for its release however long it is held
// (past its start delay too: the press was made before the screen showed); let go, the screen stays open, and
// FIRE tapped then closes it.
TEST_F(ScreenOwner, TheOptionsOpenedByFireHeldAtStartUpWaitForItsRelease) {
  h_ = std::make_unique<GameHarness>();
  h_->init_quietly();
  game_ = &mutable_game_state();
  game_->no_prefs_file = 0;  // FIRE alone opens the screen
  h_->press_key(QVN_KEY_SPACE);
  h_->put_text(' ');
  ASSERT_TRUE(frames_until([](const GameState& g) { return g.top_mode == MODE_OPTIONS; }));
  frames(150);
  EXPECT_EQ(game_->top_mode, MODE_OPTIONS) << "FIRE held from the start closed the screen";
  h_->release_key(QVN_KEY_SPACE);
  frames(20);
  EXPECT_EQ(game_->top_mode, MODE_OPTIONS) << "the screen closed as FIRE was let go";
  h_->press_key(QVN_KEY_SPACE);
  h_->put_text(' ');
  h_->release_key(QVN_KEY_SPACE);
  EXPECT_TRUE(frames_until([](const GameState& g) { return g.top_mode != MODE_OPTIONS; }))
      << "FIRE tapped after the release left the screen open";
}

// Presses made in one wait of the title act one by one in the order made, each once the title looks and
// each in a wait of its own; one that opens a screen over the title (the quit prompt) or starts the game lets
// those after it go. Made inside one frame and one a frame.
TEST_F(ScreenOwner, PressesMadeInOneTitleWaitActInTheOrderMade) {
  using Check = std::function<void(const GameState& before, const GameState& g)>;
  const auto prompt = [](const GameState& g) { return title_quit_prompt_shown(g.title); };
  const auto started = [](const GameState& g) { return g.top_mode == MODE_GAME || wipe_active(g.wipe); };
  const struct {
    const char* name;
    std::vector<uint8_t> keys;
    Check check;
  } cases[] = {
      {"Escape, Space", {QVN_KEY_ESCAPE, QVN_KEY_SPACE},
       [&](const GameState&, const GameState& g) {
         EXPECT_TRUE(prompt(g)) << "no quit prompt";
         EXPECT_FALSE(started(g)) << "the game started";
       }},
      {"Right, Right, Escape", {QVN_KEY_RIGHT, QVN_KEY_RIGHT, QVN_KEY_ESCAPE},
       [&](const GameState& before, const GameState& g) {
         EXPECT_EQ(g.title.page, before.title.page + 8) << "not two pages turned";
         EXPECT_TRUE(prompt(g)) << "no quit prompt";
       }},
      // The prompt takes only its answers: the PAL / NTSC key made for the title behind it is let go.
      {"Escape, Tab", {QVN_KEY_ESCAPE, QVN_KEY_TAB},
       [&](const GameState& before, const GameState& g) {
         EXPECT_TRUE(prompt(g)) << "no quit prompt";
         EXPECT_EQ(g.prefs.bytes, before.prefs.bytes) << "the video standard switched behind the prompt";
       }},
      {"Tab, Escape", {QVN_KEY_TAB, QVN_KEY_ESCAPE},
       [&](const GameState& before, const GameState& g) {
         EXPECT_NE(g.prefs.bytes, before.prefs.bytes) << "the video standard did not switch";
         EXPECT_TRUE(prompt(g)) << "no quit prompt";
       }},
      {"Down, Right", {QVN_KEY_DOWN, QVN_KEY_RIGHT},
       [&](const GameState&, const GameState& g) {
         EXPECT_TRUE(g.title.cursor_shown) << "the cursor did not move";
         EXPECT_EQ(g.title.page, 16) << "the cursor's GAME CONTROL page was not turned";
       }},
      {"Right, Space", {QVN_KEY_RIGHT, QVN_KEY_SPACE},
       [&](const GameState& before, const GameState& g) {
         EXPECT_TRUE(started(g)) << "the game did not start";
         EXPECT_EQ(g.title.page, before.title.page + 4) << "not one page turned first";
       }},
  };
  for (const auto& c : cases) {
    for (bool one_frame : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (one_frame ? ", inside one frame" : ", one a frame"));
      start();
      ASSERT_TRUE(frames_until(
          [](const GameState& g) { return screen_shown() == Screen::kTitle && g.title.input_delay == 0; }));
      ASSERT_EQ(game_->title.page, 0);
      game_->title.input_delay = 30;
      const GameState before = *game_;
      for (uint8_t key : c.keys) {
        h_->press_key(key);
        h_->release_key(key);
        if (!one_frame) h_->frame();
      }
      ASSERT_GT(game_->title.input_delay, 20) << "the presses were not made in the wait";
      frames(200);
      c.check(before, *game_);
    }
  }
}

// "Right, Right, Escape, Y" tapped after a page turn turns two pages, asks QUIT GAME and quits.
TEST_F(ScreenOwner, RightRightEscapeYInATitleWaitQuits) {
  start();
  ASSERT_TRUE(
      frames_until([](const GameState& g) { return screen_shown() == Screen::kTitle && g.title.input_delay == 0; }));
  h_->press_key(QVN_KEY_RIGHT);
  h_->release_key(QVN_KEY_RIGHT);
  ASSERT_TRUE(frames_until([](const GameState& g) { return g.title.page == 4; }));
  ASSERT_GT(game_->title.input_delay, 20);
  for (uint8_t key : {QVN_KEY_RIGHT, QVN_KEY_RIGHT, QVN_KEY_ESCAPE, QVN_KEY_Y}) {
    h_->press_key(key);
    h_->release_key(key);
  }
  ASSERT_TRUE(frames_until([](const GameState& g) { return title_quit_prompt_shown(g.title); })) << "no quit prompt";
  EXPECT_EQ(game_->title.page, 12) << "not two more pages turned first";
  const auto quit = [this](const GameState&) {
    for (const auto& call : h_->console().host().syscalls) {
      if (call.command == QUARN_SYSCALL_REQUEST_QUIT) return true;
    }
    return false;
  };
  EXPECT_TRUE(frames_until(quit)) << "the game did not quit";
}

// The secret chooser's page, chosen with FIRE held on for two seconds, stays until FIRE is pressed anew.
TEST_F(ScreenOwner, TheSecretPageStaysUntilFireIsPressedAnew) {
  start();
  on_board()(*game_);
  frames(30);
  into_shop(*game_);
  game_->secrets.state = 1;
  game_->secrets.delay = 8;
  ASSERT_TRUE(frames_until(
      [](const GameState& g) { return screen_shown() == Screen::kSecretChooser && g.secrets.delay == 0; }));
  h_->press_key(QVN_KEY_SPACE);
  frames(120);
  EXPECT_EQ(game_->secrets.state, 2) << "the page closed under the FIRE that chose it";
  h_->release_key(QVN_KEY_SPACE);
  frames(5);
  EXPECT_EQ(game_->secrets.state, 2);
  h_->press_key(QVN_KEY_SPACE);
  h_->release_key(QVN_KEY_SPACE);
  frames(5);
  EXPECT_EQ(game_->secrets.state, 0);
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
