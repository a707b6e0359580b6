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

// The shared temporary folder is open to every local user: the fallback is named per user, made 0700, and
// used only when it is truly ours, so nobody else can plant it (or links in it) to redirect our writes.
fs::path private_temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  const fs::path base = tmpdir != nullptr ? fs::path(tmpdir) : fs::path("/tmp");
  std::error_code ignored;
  fs::create_directories(base, ignored);
  const std::string name = "quarn_szorbix-" + std::to_string(::getuid());
  const fs::path dir = base / name;
  if (::mkdir(dir.c_str(), 0700) == 0 || is_private_folder_of_user(dir)) return dir;
  const std::string pattern = (base / (name + "-XXXXXX")).string();
  std::string fresh = pattern;
  if (::mkdtemp(fresh.data()) != nullptr) return fresh;
  // Nothing could be made: hand back a path whose writes fail rather than one somebody else owns.
  struct stat info;
  return ::lstat(dir.c_str(), &info) != 0 ? dir : fs::path(pattern);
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

}  // namespace quarn
