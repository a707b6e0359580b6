// The player's window shell in tests that check for leaks.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window_shell.h"

namespace quarn::testing {

// The EGL libraries unload their GL driver as the process ends, before the leak checker looks: it could then
// name no owner of the driver's lifetime allocations, and the suppressions would miss them. The GL libraries
// loaded when the window opened stay loaded to the very end.
inline std::optional<std::string> open_window_shell_kept_loaded(WindowShell& shell, const WindowConf& conf) {
  std::optional<std::string> error = open_window_shell(shell, conf);
  std::vector<std::string> gl_libraries;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* found) {
        const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        for (const std::string_view part : {"libEGL", "_dri.so", "libgallium", "libglapi"}) {
          if (name.find(part) != std::string_view::npos) {
            static_cast<std::vector<std::string>*>(found)->emplace_back(name);
            break;
          }
        }
        return 0;
      },
      &gl_libraries);
  for (const std::string& library : gl_libraries) ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  return error;
}

}  // namespace quarn::testing
