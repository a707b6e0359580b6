// Shows a file-system path with the desktop's own opener program ("xdg-open"), which picks the application.
#pragma once

#include <optional>
#include <string>

namespace quarn::platform {

// Only a real folder is opened: a path that is missing, not a folder, or a symbolic link (even to a folder)
// is refused with the system's error text and nothing is started. Otherwise starts "xdg-open" found on PATH
// (passing by a folder of it that does not answer) with `path` as its one argument, byte for byte and never
// through a shell;
// the child inherits environment, working directory and standard streams. Returns once the child runs
// (nullopt), or the system's error text when it could not be started. The child is never waited for here:
// a background thread only collects its exit so that no finished opener lingers as a zombie.
std::optional<std::string> open_with_desktop(const std::string& path);

}  // namespace quarn::platform
