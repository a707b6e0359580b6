// Whether the player's window is minimised, for the audio engine: the window manager's WM_STATE property
// on the window, read at most four times a second. Best effort: when it cannot be read, the window counts
// as not minimised.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "window_shell.h"

namespace quarn::display {

struct IconicProbe {
  double next_time = -std::numeric_limits<double>::infinity();  // frame-clock seconds
  uint8_t last_state = 0;  // 1 minimised
  bool off = false;        // set when there is no audio output; the probe is then never asked
};

// True when minimised, false when not, absent when the window system cannot tell.
using IconicQuery = std::function<std::optional<bool>()>;

inline constexpr uint8_t kIconicRestored = 0, kIconicMinimised = 1, kIconicUnchanged = 2;

// 0 when the window stopped being minimised, 1 when it became minimised, 2 for no change, not checked yet
// (within a quarter second of the last check) or a probe that is off.
uint8_t probe_window_iconic(IconicProbe& probe, double now, const IconicQuery& query);

// The WM_STATE query of the shell's X11 window (found through SDL's window-system info); it answers
// nothing when the window is not an X11 window or WM_STATE was never made on the display.
IconicQuery x11_iconic_query(WindowShell& shell);

}  // namespace quarn::display
