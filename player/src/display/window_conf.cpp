/*
 * Builds the configuration of the window opened at start-up. The size is first chosen in window
 * units: the remembered launch size, else the 1280 x 720 picture fitted to the primary monitor's
 * usable size, else 1280 x 720 itself. It is then turned into device pixels by the monitor's scale
 * factor. window_conf() supplies the X11 primary display and the player memory file.
 */
#include "display/window_conf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "display/display_state.h"
#include "user_dir.h"

namespace quarn::display {

namespace {

constexpr float kLaunchPictureW = 1280.0f, kLaunchPictureH = 720.0f;

// Rounds units times scale to whole device pixels, at least 1 and at most INT32_MAX; a NaN product
// fails the test and also gives 1. For example, 1280 units at scale 1.5 give 1920.
uint32_t device_extent(float units, float sigma) {
  const double v = std::round(double{units} * sigma);
  if (!(v >= 1.0)) return 1;
  return v >= double{INT32_MAX} ? INT32_MAX : static_cast<uint32_t>(v);
}

}  // namespace

WindowConf window_conf_for(const std::optional<Monitor>& primary, const PlayerMemory& memory) {
  // A factor below 1, or no known monitor, counts as 1.
  const float sigma = primary ? std::max(primary->scale_factor, 1.0f) : 1.0f;
  SizeF size{kLaunchPictureW, kLaunchPictureH};
  // A remembered size is taken as it stands, without refitting to the monitor, and is still
  // multiplied by the scale factor below.
  if (memory.launch_window) {
    size = {static_cast<float>(memory.launch_window->first), static_cast<float>(memory.launch_window->second)};
  } else if (primary) {
    size = fit_window_size(kLaunchPictureW, kLaunchPictureH, usable_monitor_size(*primary), 1, sigma);
  }
  WindowConf conf;
  conf.title = kWindowTitle;
  conf.width = device_extent(size.w, sigma);
  conf.height = device_extent(size.h, sigma);
  conf.resizable = true;
  conf.high_dpi = true;
  conf.class_name = kWindowClass;
  return conf;
}

WindowConf window_conf() {
  return window_conf_for(primary_display(x11_monitors()), load_player_memory(user_data_dir() / kPlayerMemoryFile));
}

}  // namespace quarn::display
