// The screens that take the players' presses. Each screen says, at the place where it is shown, that it is on
// show: when it opens and at every tick of its own in which it stays open, its curtains, fades and inner pages
// included. A press belongs to the showing that was on show when it went down and acts there only, so the
// press that answers a screen never also acts on the next one. What is held acts on the board whatever showing
// it went down on (a direction, FIRE's repeat); on any other screen only what went down on it acts, so what was
// held into a screen does nothing there until it is let go and pressed again.
#pragma once

#include <cstdint>

namespace szorbix {

enum class Screen : uint8_t {
  kBoard,  // the boards, their warps and bonus stages: what shows when no screen says it is on show
  kTitle,
  kOptions,
  kQuitPrompt,
  kStatistics,
  kNameEntry,
  kContinue,
  kGameOver,
  kRankList,
  kBonusResult,
  kInterlude,
  kPromotion,
  kShop,
  kExtraLifeChoice,
  kSecretChooser,
  kStationPage,
  kStormPoints,
  kPause,
};

struct ScreenRow {
  Screen screen;
  const char* name;
  uint8_t depth;       // a screen shown over another is deeper; the deepest said in a tick is on show
  bool holding_acts;   // FIRE held acts here (not only its press)
  bool in_order;       // it takes the presses of the player it reads one a tick, in the order made
};

// Every screen, in the order of the enum. The screens with a wait that keeps presses take them in order, so
// that each press kept acts on its own, in its turn (the name entry has its own ordered stream of keys).
inline constexpr ScreenRow kScreens[] = {
    {Screen::kBoard, "the board", 0, false, false},
    {Screen::kTitle, "the title", 0, true, true},
    {Screen::kOptions, "the options screen", 0, false, true},
    {Screen::kQuitPrompt, "the quit prompt", 1, false, false},
    {Screen::kStatistics, "the statistics page", 1, false, false},
    {Screen::kNameEntry, "a name entry", 1, false, false},
    {Screen::kContinue, "the continue screen", 1, true, true},
    {Screen::kGameOver, "GAME OVER", 1, false, false},
    {Screen::kRankList, "the bonus-points page", 1, false, false},
    {Screen::kBonusResult, "the bonus result", 1, false, false},
    {Screen::kInterlude, "the interlude picture", 1, false, false},
    {Screen::kPromotion, "the promotion screen", 1, true, false},
    {Screen::kShop, "the shop", 1, true, true},
    {Screen::kExtraLifeChoice, "the extra-life choice", 2, true, true},
    {Screen::kSecretChooser, "the secret chooser", 2, true, true},
    {Screen::kStationPage, "the memory station's page", 2, true, false},
    {Screen::kStormPoints, "the storm's points screen", 2, false, false},
    {Screen::kPause, "the pause", 3, false, false},
};
inline constexpr int kScreenCount = int(sizeof kScreens / sizeof kScreens[0]);

constexpr bool screens_in_enum_order() {
  for (int i = 0; i < kScreenCount; ++i) {
    if (int(kScreens[i].screen) != i) return false;
  }
  return true;
}
static_assert(screens_in_enum_order(), "kScreens lists every screen in the order of the enum");

// The presses a screen may wait with (a set of bits).
enum InputKinds : uint8_t {
  kInputMoves = 1,
  kInputFire = 2,
  kInputMovesAndFire = 3,
  kInputStart = 4,
  kInputQuit = 8,
  kInputVideoSwitch = 16,
};

// What a press made while a screen waits (a tick in which it does not look at its input) does.
enum class InWait : uint8_t {
  // It is gone: nothing happens on the screen until its wait is over. What it holds down reads as held from
  // the next update on only, so a tap carried past the wait's end by a long update still does nothing.
  kLetGo,
  kKept,  // it waits with the screen and acts once it looks, each press on its own, in the order made
};

// Every wait of a screen in which presses are made that it does not look at.
enum class Delay : uint8_t {
  kTitleInput,
  kOptionsRelease,
  kOptionsStart,
  kOptionsPace,
  kStatisticsOpening,
  kNameEntryDelay,
  kContinueChoice,
  kContinueStart,
  kGameOverCountdown,
  kBonusPointsCount,
  kBonusResultCount,
  kInterludeWait,
  kShopPace,
  kShopPause,
  kExtraLifeCooldown,
  kSecretChooserStep,
  kSecretPage,
  kStationPageOpening,
};

struct DelayRow {
  Delay delay;
  Screen screen;
  const char* name;
  uint8_t presses;  // the presses it concerns (InputKinds)
  InWait rule;
};

// Every delay, in the order of the enum. A screen says which of its delays it waits in (`screen_waits`), and
// the row says what becomes of the presses made meanwhile, as the screen's own rules put it.
inline constexpr DelayRow kDelays[] = {
    // After a page turn, a cursor move or a command the title acts once the input delay has run out: what is
    // pressed meanwhile acts then.
    {Delay::kTitleInput, Screen::kTitle, "the title's input delay",
     kInputMovesAndFire | kInputStart | kInputQuit | kInputVideoSwitch, InWait::kKept},
    // Nothing happens while a direction or FIRE is held; then wait-for-release goes off: a press made
    // meanwhile waits for the release.
    {Delay::kOptionsRelease, Screen::kOptions, "the options screen's wait for release", kInputMovesAndFire,
     InWait::kKept},
    // While the start delay is above 0 it counts down and nothing else happens.
    {Delay::kOptionsStart, Screen::kOptions, "the options screen's start delay", kInputMovesAndFire,
     InWait::kLetGo},
    // The screen acts on every second tick only: a press made in between is for the next.
    {Delay::kOptionsPace, Screen::kOptions, "the options screen's tick between two steps", kInputMovesAndFire,
     InWait::kKept},
    // The page ignores FIRE during its first 50 ticks, so a button still held from the game does not skip it.
    {Delay::kStatisticsOpening, Screen::kStatistics, "the statistics page's first 50 ticks", kInputFire,
     InWait::kLetGo},
    // What is typed, moved and pressed waits in the entry's own stream and comes one key a tick as the entry
    // is ready for it, so a name typed quickly arrives whole.
    {Delay::kNameEntryDelay, Screen::kNameEntry, "the name entry's input delay", kInputMovesAndFire | kInputStart,
     InWait::kKept},
    // The choice timer counts 8 ticks; when it wraps, UP or DOWN toggles the choice: one pressed meanwhile
    // waits for the wrap.
    {Delay::kContinueChoice, Screen::kContinue, "the continue screen's choice timer", kInputMoves, InWait::kKept},
    // Until the start wait reaches 0 nothing else happens; FIRE held as it ends answers.
    {Delay::kContinueStart, Screen::kContinue, "the continue screen's start wait", kInputFire, InWait::kLetGo},
    // While the curtain closes only the curtain runs, and the banner leaves for FIRE pressed after its
    // countdown ran out.
    {Delay::kGameOverCountdown, Screen::kGameOver, "GAME OVER's curtain and countdown", kInputFire,
     InWait::kLetGo},
    // The page closes at FIRE pressed once it shows its sum, after its counting and its pause.
    {Delay::kBonusPointsCount, Screen::kRankList, "the bonus-points page's counting and pause", kInputFire,
     InWait::kLetGo},
    // The result closes at FIRE pressed once it shows, after its wait, its counting and its pause.
    {Delay::kBonusResultCount, Screen::kBonusResult, "the bonus result's wait, counting and pause", kInputFire,
     InWait::kLetGo},
    // The picture scrolls up, then its wait counts 400 ticks; then FIRE pressed closes it.
    {Delay::kInterludeWait, Screen::kInterlude, "the interlude picture's scroll and wait", kInputFire,
     InWait::kLetGo},
    // The pace is the ticks until the shop's next input step: a press made in it is for that step.
    {Delay::kShopPace, Screen::kShop, "the shop's pace between its steps", kInputMovesAndFire, InWait::kKept},
    // The pause is the input delay applied at the next step, the shop takes input when it is 0: a press made
    // in it is for then.
    {Delay::kShopPause, Screen::kShop, "the shop's pause after it opens, a move or a purchase", kInputMovesAndFire,
     InWait::kKept},
    // While the cooldown runs it counts down; then the chooser's input decides: a press made in it is for then.
    {Delay::kExtraLifeCooldown, Screen::kExtraLifeChoice, "the extra-life choice's cooldown", kInputMovesAndFire,
     InWait::kKept},
    // After its delay the chooser moves the choice or shows the page: a press made in the delay is for then.
    {Delay::kSecretChooserStep, Screen::kSecretChooser, "the secret chooser's pause after it opens or moves",
     kInputMovesAndFire, InWait::kKept},
    // After the delay the page stays until FIRE is pressed: one pressed before does not close it.
    {Delay::kSecretPage, Screen::kSecretChooser, "the secret page's delay", kInputFire, InWait::kLetGo},
    // The page ends at FIRE once 40 ticks have passed.
    {Delay::kStationPageOpening, Screen::kStationPage, "the memory station page's first 40 ticks", kInputFire,
     InWait::kLetGo},
};
inline constexpr int kDelayCount = int(sizeof kDelays / sizeof kDelays[0]);

constexpr bool delays_in_enum_order() {
  for (int i = 0; i < kDelayCount; ++i) {
    if (int(kDelays[i].delay) != i) return false;
  }
  return true;
}
static_assert(delays_in_enum_order(), "kDelays lists every delay in the order of the enum");

// A kept press can act on its own, in its turn, only where its screen takes presses in order; the name entry
// keeps its keys in a stream of its own.
constexpr bool kept_waits_are_in_order() {
  for (const DelayRow& row : kDelays) {
    if (row.rule == InWait::kKept && row.screen != Screen::kNameEntry && !kScreens[int(row.screen)].in_order) {
      return false;
    }
  }
  return true;
}
static_assert(kept_waits_are_in_order(), "every screen with a wait that keeps presses takes them in order");

// The screen waits in this tick, in its delay: the presses the delay concerns, taken by the tick, are kept for
// the tick in which the screen looks or let go, as the delay's row says.
void screen_waits(Delay delay);

// The screen says it is on show in this tick (`instance` tells one showing from another that follows it at
// once: each name entry, each player's shop visit).
void screen_on_show(Screen screen, uint32_t instance = 0);
// The tick changes nothing of what is on show (a fade between screens).
void screens_keep();
// The showing on show (its screen and instance); said again once what covered it (the pause) is gone, it is
// on show anew and owns nothing pressed before.
uint32_t current_showing();
void screen_on_show_again(uint32_t showing);
// At the end of a game tick: the deepest screen said in it is on show, the board when none said so. True
// when that changed: a new showing, which owns nothing pressed before it.
bool screens_settle();
// Between updates: a screen said to be on show since the last tick (opened outside the game's ticks) is on
// show now; nothing else changes.
void screens_settle_opened();
// The screen on show.
Screen screen_shown();

}  // namespace szorbix
