#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/error_dialog.h"
#include "platform/supervisor.h"
#include "platform/terminal.h"

namespace quarn::platform {
namespace fs = std::filesystem;

namespace {

// Above the descriptors the supervisor gives its child on purpose (output, error, the load report).
constexpr int kLowestLockFd = 10;

// Whether `fd` is an open descriptor of the folder `dir`.
bool is_folder(int fd, const fs::path& dir) {
  struct stat held, wanted;
  return ::fstat(fd, &held) == 0 && ::stat(dir.c_str(), &wanted) == 0 && S_ISDIR(held.st_mode) &&
         held.st_dev == wanted.st_dev && held.st_ino == wanted.st_ino;
}

// The descriptor a supervisor of this run handed on, when it is there and is `dir`; else -1.
int handed_on_lock(const fs::path& dir) {
  const char* text = std::getenv(kFolderLockFdVariable);
  if (text == nullptr) return -1;
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || number < kLowestLockFd || number > 1 << 20) return -1;
  const int fd = static_cast<int>(number);
  return is_folder(fd, dir) ? fd : -1;
}

// The descriptor a supervisor hands on to its child, -1 when it holds none.
int& held_lock() {
  static int fd = -1;
  return fd;
}

// The descriptor of the lock this process holds, whoever took it first; -1 when it holds none.
int& own_lock() {
  static int fd = -1;
  return fd;
}

}  // namespace

FolderHold hold_user_folder(const fs::path& dir, bool hand_on) {
  int fd = handed_on_lock(dir);
  if (fd < 0) fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FolderHold::Unknown;
  // On the descriptor handed on this succeeds at once: the lock is already this open file's.
  int locked;
  while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? FolderHold::InUse : FolderHold::Unknown;
  }
  // Named for this process's child only (the supervisor adds it to the child's environment); a program this
  // one starts otherwise inherits neither the name nor the descriptor.
  ::unsetenv(kFolderLockFdVariable);
  if (hand_on) {
    // A copy shares the lock; the original goes.
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, kLowestLockFd);
    ::close(fd);
    if (kept < 0) return FolderHold::Unknown;
    held_lock() = kept;
    own_lock() = kept;
  } else {
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    own_lock() = fd;
  }
  return FolderHold::Held;
}

int folder_lock_for_child() { return held_lock(); }

void release_user_folder() {
  // The lock belongs to the open file, which the supervisor and its child share: either one lets go for both.
  if (own_lock() >= 0) (void)::flock(own_lock(), LOCK_UN);
}

void keep_folder_lock_for_player() {
  if (held_lock() < 0) return;
  ::setenv(kFolderLockFdVariable, std::to_string(std::exchange(held_lock(), -1)).c_str(), 1);
}

std::string folder_in_use_line(const fs::path& dir) {
  return "Quarn: the game is already running on the user folder " + dir.string() + "; this copy does not start.\n";
}

std::string crash_report_showing_line(const fs::path& dir) {
  return "Quarn: an earlier run on the user folder " + dir.string() +
         " is showing its crash report; close it, then start again.\n";
}

void say_folder_in_use(const fs::path& dir) {
  // Looked for beside the folder's check and the line on the terminal, each of which may wait on a disk.
  look_for_dialog_programs();
  if (crash_report_showing(dir)) {
    say_on_terminal_without_waiting(crash_report_showing_line(dir));
    show_message_dialog("szorbix is showing a crash report",
                        "An earlier run on the user folder:\n" + dir.string() +
                            "\nis showing its crash report.\n\nClose it, then start again.");
    return;
  }
  say_on_terminal_without_waiting(folder_in_use_line(dir));
  show_message_dialog("szorbix is already running",
                      "The game is already running on the user folder:\n" + dir.string() + "\n\nThis copy does not start.");
}

namespace {

// The folder whose lock says a crash report is showing.
fs::path crash_marker_folder(const fs::path& user_dir) { return user_dir / "logs"; }

// flock, resumed when a signal interrupts it; 0 or the error number.
int flock_now(int fd, int operation) {
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

// The lock that says a crash report is showing, taken beside the crash path: the folder's disk may not
// answer. Taken late, while the dialog still shows, it counts still; taken once the dialog has closed, it
// goes at once.
struct CrashMarker {
  std::mutex mutex;
  int fd = -1;
  bool gone = false;
};

CrashReportShowing::CrashReportShowing(const fs::path& user_dir) : marker_(std::make_shared<CrashMarker>()) {
  // Within the bound of the supervisor's steps; without the lock by then the dialog shows all the same, and a
  // launch meanwhile is told that the game runs.
  (void)finished_within(kStepBound, [marker = marker_, folder = crash_marker_folder(user_dir)] {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && flock_now(fd, LOCK_EX) != 0) {
      ::close(fd);
      fd = -1;
    }
    std::lock_guard guard(marker->mutex);
    if (marker->gone && fd >= 0) ::close(fd);
    if (!marker->gone) marker->fd = fd;
  });
}

CrashReportShowing::~CrashReportShowing() {
  std::lock_guard guard(marker_->mutex);
  marker_->gone = true;
  if (marker_->fd >= 0) ::close(marker_->fd);
  marker_->fd = -1;
}

bool crash_report_showing(const fs::path& user_dir) {
  // A folder whose disk does not answer within the bound shows nothing: the launch is told the game runs.
  auto showing = std::make_shared<std::atomic<bool>>(false);
  (void)finished_within(kStepBound, [showing, folder = crash_marker_folder(user_dir)] {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    showing->store(flock_now(fd, LOCK_SH) == EWOULDBLOCK);
    ::close(fd);
  });
  return showing->load();
}

}  // namespace quarn::platform
