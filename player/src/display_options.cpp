/*
 * Reads the display switches from the command line. Each "--name" or "--name=value" argument is
 * split at its first '='. Only fullscreen and scale are acted on, and a wrong form of either
 * becomes a warning rather than an error. print_display_warnings later prints those warnings on
 * the terminal.
 */
#include "display_options.h"

#include <string_view>

#include "platform/terminal.h"

namespace quarn {

DisplayOptions parse_display_options(const std::vector<std::string>& arguments) {
  DisplayOptions options;
  // Index 0 is the program name.
  for (size_t i = 1; i < arguments.size(); ++i) {
    std::string_view arg = arguments[i];
    // Arguments without a leading "--" are not display switches.
    if (arg.size() < 2 || arg.substr(0, 2) != "--") continue;
    std::string_view rest = arg.substr(2);
    size_t eq = rest.find('=');
    // With no '=', npos takes the whole rest as the name.
    std::string_view name = rest.substr(0, eq);
    bool has_value = eq != std::string_view::npos;
    if (name == "fullscreen") {
      if (has_value) {
        options.warnings.push_back(std::string(arg) + " was not understood: --fullscreen takes no value");
      } else {
        options.fullscreen = true;
      }
    } else if (name == "scale") {
      // A bare "--scale" has no mode and is warned about like an unknown one.
      std::optional<ScaleMode> mode = has_value ? parse_scale_mode(rest.substr(eq + 1)) : std::nullopt;
      if (mode) {
        // A later understood "--scale=" overrides an earlier one.
        options.scale = mode;
      } else {
        options.warnings.push_back(std::string(arg) +
                                   " was not understood: --scale= takes a whole multiple from 1 to 255, or "
                                   "pixel-perfect, aspect-fit or stretch");
      }
    }
  }
  return options;
}

void print_display_warnings(const DisplayOptions& options) {
  for (const std::string& warning : options.warnings) {
    platform::say_on_terminal("[QVN] " + warning + "; the game opens without it.\n");
  }
}

}  // namespace quarn
