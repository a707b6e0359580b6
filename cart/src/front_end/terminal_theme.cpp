/*
 * Dresses the developer terminal in the game's look. terminal_theme starts from the runtime's
 * theme and overrides its layout and colour indices. terminal_palette_swap installs four palette
 * entries and mutes the game's sound while the terminal is open, then restores both when it
 * closes. The save struct carries the game's palette between the opening and closing calls.
 */
#include "terminal_theme.h"

#include <cstring>

#include "sound.h"

namespace szorbix {
namespace {

struct PaletteEntry {
  uint8_t index, r, g, b;
};
constexpr PaletteEntry kTerminalColours[] = {
    {232, 8, 12, 24},
    {233, 230, 236, 248},
    {234, 112, 129, 153},
    {235, 255, 246, 220},
};

}  // namespace

void terminal_theme(TerminalConfig* out) {
  // Built from the runtime's own theme.
  TerminalConfig config = QVN_TERMINAL_THEME;
  config.open_at_start = 0;
  config.height = 1.0f;
  config.upper_case = 1;
  config.fill_colour = 232;
  config.border_colour = 234;
  config.title_colour = 235;
  config.footer_colour = 234;
  config.error_colour = 235;
  config.success_colour = 233;
  constexpr uint8_t kColours[5] = {233, 232, 233, 233, 234};
  for (int i = 0; i < 5; ++i) {
    config.styles[i].colour = kColours[i];
    // A zero offset leaves the shadow undrawn whatever its colour.
    config.styles[i].shadow_offset = 0;
  }
  *out = config;
}

void terminal_palette_swap(TerminalPaletteSave* save, bool open) {
  const uint8_t want = open ? 1 : 0;
  // Only a change of the open flag does anything, so calling this every frame never saves the
  // terminal's own palette over the game's and never restores twice.
  if (save->active == want) return;
  save->active = want;
  sound_set_muted(open);
  if (open) {
    qvn_palette_save(save->palette);
    for (const PaletteEntry& e : kTerminalColours) qvn_palette_set(e.index, e.r, e.g, e.b);
  } else {
    qvn_palette_restore(save->palette);
  }
}

void fill_terminal_background() {
  if (qvn_framebuffer == nullptr) return;
  // One byte per pixel: every pixel of the width × height framebuffer takes the background index.
  std::memset(qvn_framebuffer, kTerminalBackground, size_t(qvn_screen_width) * size_t(qvn_screen_height));
}

}  // namespace szorbix
