// The game's fourteen actions and their bindings ("SZORBIX.CONTROLS").
#pragma once

namespace szorbix {

enum GameAction : int {
  kActionLeft = 0,
  kActionRight,
  kActionUp,
  kActionDown,
  kActionStart,
  kActionFire,
  kActionPause,
  kActionQuit,
  kActionPalNtsc,
  kActionControls,
  kActionGameOptions,
  kActionFrameRate,
  kActionFullscreen,
  kActionScreenSize,
};
// Must equal the number of enumerators in GameAction, kActionLeft through kActionScreenSize.
inline constexpr int kGameActionCount = 14;
// A player value that matches no player index, for the player parameter of the queries below.
inline constexpr int kAnyPlayer = -1;

void controls_init();
void poll_controls();
bool action_held(int player, int action);
bool action_pressed(int player, int action);
void print_controls_help();

}  // namespace szorbix
