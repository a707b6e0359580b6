#include "user_dir.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quarn {
namespace fs = std::filesystem;

namespace {

bool is_private_folder_of_user(const fs::path& dir) {
  struct stat info;
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// How many numbered names the fallback tries when the plain one is somebody else's.
constexpr int kFallbackNames = 16;

// Beneath a device, nothing can be created or written: the path handed back when no folder is ours.
constexpr const char* kNoFolder = "/dev/null/quarn_szorbix";

// Whether this process said that the game keeps nothing. A supervisor that runs the player in its own
// process hands that on (hand_no_folder_said_to_player): the player module has its own copy of this code.
bool& no_folder_said() {
  static bool said = [] {
    const bool handed_on = std::getenv(kNoFolderSaidVariable) != nullptr;
    ::unsetenv(kNoFolderSaidVariable);
    return handed_on;
  }();
  return said;
}

// The shared temporary folder is open to every local user: the fallback is named per user, made 0700, and
// used only when it is truly ours, so nobody else can plant it (or links in it) to redirect our writes.
// When the plain name is taken by something that is not ours, numbered names follow in a fixed order, so
// every call (the supervisor's, the window's, start-up's) lands in the same folder. When none is ours, the
// game keeps nothing rather than write into a folder somebody else controls, and says so once.
fs::path private_temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  const fs::path base = tmpdir != nullptr ? fs::path(tmpdir) : fs::path("/tmp");
  std::error_code ignored;
  fs::create_directories(base, ignored);
  const std::string name = "quarn_szorbix-" + std::to_string(::getuid());
  for (int n = 0; n < kFallbackNames; ++n) {
    const fs::path dir = base / (n == 0 ? name : name + "-" + std::to_string(n));
    if (::mkdir(dir.c_str(), 0700) == 0 || is_private_folder_of_user(dir)) return dir;
  }
  if (!no_folder_said()) {
    no_folder_said() = true;
    const std::string line = "Quarn: the game keeps nothing this run: HOME and APPDATA give no folder, and every "
                             "fallback folder " + (base / name).string() + "[-N] is another user's or cannot be "
                             "made\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }
  return kNoFolder;
}

}  // namespace

fs::path user_data_dir() {
  fs::path candidate;
  if (const char* appdata = std::getenv("APPDATA")) {
    candidate = fs::path(appdata) / "Quarn" / "appdata" / "szorbix";
  } else if (const char* home = std::getenv("HOME")) {
    candidate = fs::path(home) / ".config" / "Quarn" / "appdata" / "szorbix";
  }
  if (!candidate.empty()) {
    std::error_code ec;
    fs::create_directories(candidate, ec);
    if (!ec && fs::is_directory(candidate, ec)) return candidate;
  }
  return private_temporary_folder();
}

void hand_no_folder_said_to_player() {
  if (no_folder_said()) ::setenv(kNoFolderSaidVariable, "1", 1);
}

}  // namespace quarn
