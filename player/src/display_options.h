// What the command line says about the display: "--fullscreen" and "--scale=<mode>".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quarn/picture_scale.h"

namespace quarn {

struct DisplayOptions {
  std::vector<std::string> warnings;  // one per display argument of the wrong form
  std::optional<ScaleMode> scale;     // the last understood "--scale="
  bool fullscreen = false;
};

// Walks every argument after the program name. Other arguments are left for the launch arguments and the
// video switches.
DisplayOptions parse_display_options(const std::vector<std::string>& arguments);

// "[QVN] <warning>; the game opens without it." on standard error, one line per warning, and on the terminal
// of a supervised launch as well.
void print_display_warnings(const DisplayOptions& options);

}  // namespace quarn
