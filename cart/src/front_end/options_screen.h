// The options screen at 640 x 200, which edits the preferences image and three house settings.
#pragma once

#include <cstdint>

namespace szorbix {

struct InputFrame;
struct PrefsImage;

inline constexpr int kOptionRows = 16;
inline constexpr int kOptionSaveRow = 15;

struct OptionsScreen {
  uint8_t values[kOptionRows];
  uint8_t cursor;
  uint16_t start_delay;
  uint16_t steps;
  uint8_t blink;
  uint8_t wait_release;
  uint8_t active;
  uint8_t save_on_close;
};

void options_screen_init(OptionsScreen& screen);
void options_screen_open(OptionsScreen& screen, const PrefsImage& image);
// One game tick; false once the screen has closed.
bool options_screen_update(OptionsScreen& screen, const InputFrame& input, PrefsImage& image);
// Stores the rows into the image and the house settings and closes the screen.
void options_screen_commit(OptionsScreen& screen, PrefsImage& image);
void options_screen_draw(OptionsScreen& screen);
bool options_screen_wants_save(const OptionsScreen& screen);
// How many values a row takes, with the edition the screen currently shows.
int options_row_count(const OptionsScreen& screen, int row);

}  // namespace szorbix
