#include "user_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/save_file.h"

namespace quarn {

namespace fs = std::filesystem;

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

platform::Fallible<UniqueFd> open_user_folder(const fs::path& user_directory, std::string_view relative,
                                              bool create) {
  using Result = platform::Fallible<UniqueFd>;
  const auto failed = [](const fs::path& at, int error) {
    return Result::fail(at.string() + ": " + std::strerror(error));
  };
  if (create) {
    std::error_code ignored;
    fs::create_directories(user_directory, ignored);
  }
  UniqueFd dir(::open(user_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failed(user_directory, errno);
  fs::path reached = user_directory;
  for (const fs::path& part : fs::path(relative)) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == "/") continue;
    reached /= name;
    if (name == "..") return failed(reached, EPERM);
    if (create && ::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return failed(reached, errno);
    UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A link gives ELOOP (or ENOTDIR for a link to a file): either way it is not taken.
    if (!next) return failed(reached, errno);
    dir = std::move(next);
  }
  return Result::ok(std::move(dir));
}

std::optional<std::string> save_user_file(const fs::path& user_directory, std::string_view relative,
                                          std::string_view bytes) {
  const fs::path path(relative);
  const platform::Fallible<UniqueFd> folder = open_user_folder(user_directory, path.parent_path().string(), true);
  if (!folder) return folder.error;
  return platform::save_file_whole_at(folder.value->get(), path.filename().string(), bytes);
}

}  // namespace quarn
