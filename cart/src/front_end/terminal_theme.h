// How the game dresses the developer terminal, which it uses only to host its controls screen: its own
// theme, and four palette entries of its own while the terminal is open.
#pragma once

#include <cstdint>

#include "qvn.h"

namespace szorbix {

inline constexpr uint8_t kTerminalBackground = 232;

struct TerminalPaletteSave {
  uint8_t palette[1024];
  uint8_t active;  // the terminal's palette is in force
};

void terminal_theme(TerminalConfig* out);
// Switches the terminal's palette (and the game's sound) in or out to follow the terminal's open flag.
void terminal_palette_swap(TerminalPaletteSave* save, bool open);
void fill_terminal_background();

}  // namespace szorbix
