// Gameplay helpers: the curtain wipe, the background flash, the side-panel trails and the display keys.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct ScreenWipe {
  uint8_t running;
  uint8_t progress;  // 0 to 99
};
struct BackgroundFlash {
  uint8_t idle;
  uint8_t next_ramp;
};
struct PanelTrail {
  int32_t x;
};

void screen_wipe_reset(ScreenWipe& wipe);
void screen_wipe_start(ScreenWipe& wipe, GameState& game);
bool screen_wipe_finished(const ScreenWipe& wipe);
bool screen_wipe_second_half(const ScreenWipe& wipe);
void screen_wipe_step(ScreenWipe& wipe);
void background_flash_init(BackgroundFlash& flash);
void background_flash_step(GameState& game);
void panel_trails_follow(GameState& game);
// The FULLSCREEN and SCREEN SIZE actions.
void display_hotkeys();

}  // namespace szorbix
