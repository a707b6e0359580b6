/*
 * Opens folders inside the user directory one path part at a time, each part opened from the
 * descriptor of the part before, so that a symbolic link anywhere below the user directory stops
 * the walk unless it is a first part listed in kUserLinkableFolders. UniqueFd owns each descriptor
 * along the way. open_user_folder hands back the last one. reached_folder_path turns a followed
 * link back into a real path, and save_user_file writes a file beneath the folder reached, through
 * platform::save_file_whole_at.
 */
#include "user_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/save_file.h"

namespace quarn {

namespace fs = std::filesystem;

// A held descriptor is zero or above; a moved-from or released one holds -1 and is left alone.
UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// An exact, case-sensitive match: "Music" is not followed.
bool user_may_link(std::string_view first_part) {
  for (std::string_view name : kUserLinkableFolders) {
    if (name == first_part) return true;
  }
  return false;
}

// Why opening `name` in `dir` failed with `error`: a link that was not to be followed says so, whatever
// error the refusal came with (ELOOP, or ENOTDIR when the open asked for a folder).
std::string open_failure(int dir, const std::string& name, int error, bool followed) {
  struct stat info;
  // AT_SYMLINK_NOFOLLOW examines the entry itself, so a refused link is named even when the open
  // reported ENOTDIR.
  if (!followed && ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    return "is a symbolic link";
  }
  return std::strerror(error);
}

}  // namespace

platform::Fallible<UniqueFd> open_user_folder(const fs::path& user_directory, std::string_view relative,
                                              bool create) {
  using Result = platform::Fallible<UniqueFd>;
  const auto failed = [](const fs::path& at, const std::string& why) { return Result::fail(at.string() + ": " + why); };
  // Errors are ignored here because the open below reports any failure with its own reason.
  if (create) {
    std::error_code ignored;
    fs::create_directories(user_directory, ignored);
  }
  UniqueFd dir(::open(user_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failed(user_directory, std::strerror(errno));
  fs::path reached = user_directory;
  bool first = true;
  for (const fs::path& part : fs::path(relative)) {
    const std::string name = part.string();
    // Empty and "." parts add nothing. A leading "/" is skipped too, so "/saves" still means
    // "saves" inside the user directory.
    if (name.empty() || name == "." || name == "/") continue;
    reached /= name;
    const bool follow = first && user_may_link(name);
    first = false;
    // Refused before any mkdirat, so the walk never climbs out of the folder it has reached.
    if (name == "..") return failed(reached, std::strerror(EPERM));
    // EEXIST is fine: the openat below still checks that the entry is a folder and not a link.
    if (create && ::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      return failed(reached, std::strerror(errno));
    }
    UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    if (!next) return failed(reached, open_failure(dir.get(), name, errno, follow));
    // Assignment swaps, so the previous descriptor moves into `next` and is closed when it goes
    // out of scope.
    dir = std::move(next);
  }
  return Result::ok(std::move(dir));
}

fs::path reached_folder_path(const fs::path& joined, const UniqueFd& folder) {
  std::error_code error;
  // Only `joined` itself being a link (a followed first part) needs the kernel's view of the open
  // folder.
  if (!fs::is_symlink(joined, error)) return joined;
  fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(folder.get()), error);
  return error ? joined : real;
}

std::optional<std::string> save_user_file(const fs::path& user_directory, std::string_view relative,
                                          std::string_view bytes) {
  const fs::path path(relative);
  // "saves/slot1.sav" gives the folder "saves"; a bare "slot1.sav" gives an empty parent, which
  // opens the user directory itself.
  const platform::Fallible<UniqueFd> folder = open_user_folder(user_directory, path.parent_path().string(), true);
  if (!folder) return folder.error;
  return platform::save_file_whole_at(folder.value->get(), path.filename().string(), bytes);
}

}  // namespace quarn
