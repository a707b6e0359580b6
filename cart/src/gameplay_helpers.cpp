#include "gameplay_helpers.h"

// The helpers arrive with their own system; until then the wipe never runs.
namespace szorbix {

void screen_wipe_reset(ScreenWipe& wipe) { wipe = ScreenWipe{}; }
void screen_wipe_start(ScreenWipe& wipe, GameState&) { wipe = {1, 0}; }
bool screen_wipe_finished(const ScreenWipe& wipe) { return wipe.progress >= 99; }
bool screen_wipe_second_half(const ScreenWipe& wipe) { return wipe.progress >= 50; }
void screen_wipe_step(ScreenWipe&) {}
void background_flash_init(BackgroundFlash& flash) { flash = {1, 2}; }
void background_flash_step(GameState&) {}
void panel_trails_follow(GameState&) {}
void display_hotkeys() {}

}  // namespace szorbix
