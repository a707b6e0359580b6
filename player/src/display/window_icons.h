// The player's window icons at 16, 32 and 64 pixels, drawn by the player itself (a ship over a dark tile)
// and handed to the window manager all at once, so it picks the size it shows.
#pragma once

#include <cstdint>
#include <vector>

#include "window_shell.h"

namespace quarn::display {

struct IconImage {
  uint32_t size = 0;          // width and height
  std::vector<uint8_t> rgba;  // size x size, top row first
};

// The three icons, smallest first.
std::vector<IconImage> window_icons();

// Sets the icons on the shell's X11 window (_NET_WM_ICON); nothing on another kind of window.
void set_window_icons(WindowShell& shell);

}  // namespace quarn::display
