// The window the shell opens before start-up: its title, first size and settings.
#pragma once

#include <optional>

#include "display/monitors.h"
#include "display/player_memory.h"
#include "window_shell.h"

namespace quarn::display {

inline constexpr const char* kWindowTitle = "Sorvan Zorbix 1.0.0 Restoration, Preservation and Enhanced Editions";
inline constexpr const char* kWindowClass = "szorbix";

// The configuration for a primary display (absent when none is known) and the loaded player memory: the
// remembered launch size, else one times a 1280 x 720 picture as it fits 97% of the primary display.
WindowConf window_conf_for(const std::optional<Monitor>& primary, const PlayerMemory& memory);

// window_conf_for the X11 primary display and the player memory in the user directory.
WindowConf window_conf();

}  // namespace quarn::display
