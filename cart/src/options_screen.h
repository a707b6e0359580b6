// The options screen at 640 x 200, which edits the preferences image.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct PrefsImage;

struct OptionsScreen {
  uint8_t active;
  uint8_t save_on_close;
  uint8_t steps;
};

void options_screen_init(OptionsScreen& screen);
void options_screen_open(OptionsScreen& screen, const PrefsImage& image);
// False once the screen has closed.
bool options_screen_update(OptionsScreen& screen, const InputFrame& input, PrefsImage& image);
void options_screen_draw(OptionsScreen& screen);
bool options_screen_wants_save(const OptionsScreen& screen);

}  // namespace szorbix
