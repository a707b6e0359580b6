// The per-game user directory: saves, player memory, music, logs and captures.
#pragma once

#include <filesystem>

namespace quarn {

// $APPDATA/Quarn/appdata/szorbix, else $HOME/.config/Quarn/appdata/szorbix, created with its parents.
// When neither is set or usable, a private folder of this user under $TMPDIR or /tmp, the same one on every
// call. When no such folder is this user's, one line on standard error (once) and a path beneath which
// nothing can be written. Never fails.
std::filesystem::path user_data_dir();

// For a supervisor that runs the player in its own process: when it said that line, the player (a module
// with its own copy of this code) says it no more.
void hand_no_folder_said_to_player();
inline constexpr const char* kNoFolderSaidVariable = "QUARN_NO_FOLDER_SAID";

}  // namespace quarn
