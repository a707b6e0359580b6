#include "platform/save_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool lone_regular_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// Whether `name` is a temporary name of this writer's for the file `file`: ".<file>.<digits>.<digits>.tmp".
bool is_temporary_of(std::string_view name, std::string_view file) {
  // Built piece by piece: GCC 12 at -O3 takes `"." + std::string(file)` for an overlapping copy.
  std::string head(1, '.');
  head.append(file);
  head.push_back('.');
  if (!name.starts_with(head) || !name.ends_with(".tmp")) return false;
  const std::string_view tag = name.substr(head.size(), name.size() - head.size() - 4);
  const std::size_t dot = tag.find('.');
  const auto digits = [](std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dot != std::string_view::npos && digits(tag.substr(0, dot)) && digits(tag.substr(dot + 1));
}

// The writer's lock on its copy, held from the copy's creation until the descriptor closes: a clean-up leaves
// a locked copy alone.
bool lock(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Removes `name` in `folder` when it is a copy that no writer holds.
void remove_if_abandoned(int folder, const char* name) {
  struct stat named {};
  if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !lone_regular_file(named)) return;
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  // Still the file locked under that name: no writer can have it (a writer locks its copy before naming it,
  // or checks its name after locking it).
  if (::fstat(fd, &opened) == 0 && same_file(named, opened) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, opened) &&
      lone_regular_file(named)) {
    ::unlinkat(folder, name, 0);
  }
  ::close(fd);
}

}  // namespace

void remove_abandoned_saves(const std::filesystem::path& folder, std::initializer_list<std::string_view> files) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  const int listing = ::dup(dir);
  DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (entries == nullptr && listing >= 0) ::close(listing);
  std::vector<std::string> names;
  while (entries != nullptr) {
    const dirent* entry = ::readdir(entries);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (std::any_of(files.begin(), files.end(), [&](std::string_view file) { return is_temporary_of(name, file); })) {
      names.emplace_back(name);
    }
  }
  if (entries != nullptr) ::closedir(entries);
  for (const std::string& name : names) remove_if_abandoned(dir, name.c_str());
  ::close(dir);
}

namespace {

// A copy named from the start (where the folder has no unnamed files), locked: a clean-up in another
// process may have taken the name between its creation and the lock, so the name must still be this file
// once the lock is held.
int open_named_copy(int folder, const std::string& name, std::string& temporary) {
  int fd = -1;
  take_temporary_name(name, temporary, [&](const std::string& candidate) {
    fd = ::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat held {}, named {};
    if (lock(fd) && ::fstat(fd, &held) == 0 &&
        ::fstatat(folder, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named)) {
      return true;
    }
    ::close(fd);
    fd = -1;
    errno = EEXIST;  // the next name is tried
    return false;
  });
  return fd;
}

}  // namespace

std::optional<std::string> save_file_whole_at(int folder, const std::string& name, std::string_view bytes) {
  std::string temporary;
  int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  const bool unnamed = fd >= 0;
  if (unnamed && !lock(fd)) {
    const int error = errno;
    ::close(fd);
    return os_error_text(error);
  }
  // Without unnamed files in this folder's file system (or kernel) the copy has its name from the start.
  if (!unnamed && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    fd = open_named_copy(folder, name, temporary);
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
  // The lock stays with a second descriptor until the rename: the close is checked first (a disk may say
  // only then that the bytes did not reach it), and a clean-up must not take the named copy meanwhile.
  const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (::close(fd) != 0 && !error && errno != EINTR) error = os_error_text(errno);
  if (!error && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) error = os_error_text(errno);
  if (held >= 0) ::close(held);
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
