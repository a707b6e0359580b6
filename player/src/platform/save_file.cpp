#include "platform/save_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/end_watch.h"
#include "platform/session_log.h"

namespace quarn::platform {
namespace {

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// The temporary names this process has given and not yet renamed or removed, with their folders.
struct Unfinished {
  int folder;
  std::string name;
};
std::mutex& unfinished_lock() {
  static std::mutex& lock = *new std::mutex;
  return lock;
}
std::vector<Unfinished>& unfinished() {
  static std::vector<Unfinished>& names = *new std::vector<Unfinished>;
  return names;
}

void note_unfinished(int folder, const std::string& name) {
  std::lock_guard guard(unfinished_lock());
  unfinished().push_back({folder, name});
}

void forget_unfinished(int folder, const std::string& name) {
  std::lock_guard guard(unfinished_lock());
  std::erase_if(unfinished(), [&](const Unfinished& u) { return u.folder == folder && u.name == name; });
}

// A hidden name beside the file, never one that exists already: ".NAME.<pid>.<n>.tmp".
template <class Make>
bool take_temporary_name(const std::string& name, std::string& temporary, Make make) {
  for (unsigned attempt = 0; attempt < 64; ++attempt) {
    char tag[32];
    std::snprintf(tag, sizeof tag, ".%d.%u.tmp", static_cast<int>(::getpid()), attempt);
    temporary = "." + name + tag;
    if (make(temporary)) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

bool sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> save_file_whole_at(int folder, const std::string& name, std::string_view bytes) {
  std::string temporary;
  int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  const bool unnamed = fd >= 0;
  // Without unnamed files in this folder's file system (or kernel) the copy has its name from the start.
  if (!unnamed && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    take_temporary_name(name, temporary, [&](const std::string& candidate) {
      fd = ::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      return fd >= 0;
    });
    if (fd >= 0) note_unfinished(folder, temporary);
  }
  if (fd < 0) return os_error_text(errno);
  std::optional<std::string> error;
  if (!write_all(fd, bytes)) error = os_error_text(errno);
  mark_end_progress();
  if (!error && !sync(fd)) error = os_error_text(errno);
  mark_end_progress();
  if (!error && unnamed) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const bool linked = take_temporary_name(name, temporary, [&](const std::string& candidate) {
      if (::linkat(AT_FDCWD, self, folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
      // Without /proc the descriptor itself may be linked where the program is allowed to.
      return errno == ENOENT && ::linkat(fd, "", folder, candidate.c_str(), AT_EMPTY_PATH) == 0;
    });
    if (linked) {
      note_unfinished(folder, temporary);
    } else {
      error = os_error_text(errno);
      temporary.clear();
    }
  }
  if (::close(fd) != 0 && !error && errno != EINTR) error = os_error_text(errno);
  if (!error && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) error = os_error_text(errno);
  mark_end_progress();
  if (!temporary.empty()) {
    if (error) ::unlinkat(folder, temporary.c_str(), 0);
    forget_unfinished(folder, temporary);
  }
  return error;
}

std::optional<std::string> save_file_whole(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
  const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return os_error_text(errno);
  std::optional<std::string> error = save_file_whole_at(folder, path.filename().string(), bytes);
  ::close(folder);
  return error;
}

void remove_unfinished_saves() {
  std::lock_guard guard(unfinished_lock());
  for (const Unfinished& u : unfinished()) ::unlinkat(u.folder, u.name.c_str(), 0);
  unfinished().clear();
}

}  // namespace quarn::platform
