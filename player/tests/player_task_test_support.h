// For tests that run the player's main task in this process on a real window shell.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quarn::testing {

// A new scratch folder made the home folder of this process, with no sound device: the player's user folder
// lies inside it. Empty when it cannot be made.
inline std::filesystem::path fresh_home_without_sound() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quarn_task_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  const std::filesystem::path home = pattern;
  ::setenv("HOME", pattern.c_str(), 1);
  ::unsetenv("APPDATA");
  std::ofstream(home / "no-alsa.conf") << "";
  ::setenv("ALSA_CONFIG_PATH", (home / "no-alsa.conf").c_str(), 1);
  return home;
}

}  // namespace quarn::testing
