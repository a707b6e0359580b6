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
};

// Every screen, in the order of the enum.
inline constexpr ScreenRow kScreens[] = {
    {Screen::kBoard, "the board", 0, false},
    {Screen::kTitle, "the title", 0, true},
    {Screen::kOptions, "the options screen", 0, false},
    {Screen::kQuitPrompt, "the quit prompt", 1, false},
    {Screen::kStatistics, "the statistics page", 1, false},
    {Screen::kNameEntry, "a name entry", 1, false},
    {Screen::kContinue, "the continue screen", 1, true},
    {Screen::kGameOver, "GAME OVER", 1, false},
    {Screen::kRankList, "the bonus-points page", 1, false},
    {Screen::kBonusResult, "the bonus result", 1, false},
    {Screen::kInterlude, "the interlude picture", 1, false},
    {Screen::kPromotion, "the promotion screen", 1, true},
    {Screen::kShop, "the shop", 1, true},
    {Screen::kExtraLifeChoice, "the extra-life choice", 2, true},
    {Screen::kSecretChooser, "the secret chooser", 2, true},
    {Screen::kStationPage, "the memory station's page", 2, true},
    {Screen::kStormPoints, "the storm's points screen", 2, false},
    {Screen::kPause, "the pause", 3, false},
};
inline constexpr int kScreenCount = int(sizeof kScreens / sizeof kScreens[0]);

constexpr bool screens_in_enum_order() {
  for (int i = 0; i < kScreenCount; ++i) {
    if (int(kScreens[i].screen) != i) return false;
  }
  return true;
}
static_assert(screens_in_enum_order(), "kScreens lists every screen in the order of the enum");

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
