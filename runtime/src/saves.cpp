// The save layer (see saves.h): begin, commit and abandon a file written whole.
#include "saves.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "qvn_save_steps.h"
#include "runtime_state.h"

namespace qvn {
namespace {

SaveMethod g_method = SaveMethod::kUnnamedWhereSupported;
bool g_unnamed_missing = false;
// The saves this program is writing, from their begin to their commit or abandon. A cartridge may write
// its saves on a thread of its own while the main thread writes others: the list has a lock.
std::mutex g_in_progress_mutex;
std::vector<const Save*>& g_in_progress = *new std::vector<const Save*>;

// A forked child has only the thread that forked: a lock another thread held then is never let go there.
std::unique_lock<std::mutex> hold_in_progress() {
  static const bool watching =
      pthread_atfork(nullptr, nullptr, [] { new (&g_in_progress_mutex) std::mutex; }) == 0;
  (void)watching;
  return std::unique_lock<std::mutex>(g_in_progress_mutex);
}

void finish(const Save& save) {
  const auto hold = hold_in_progress();
  g_in_progress.erase(std::remove(g_in_progress.begin(), g_in_progress.end(), &save), g_in_progress.end());
}
std::atomic<uint32_t> g_serial{0};
// Every finished step of a save, for the host's watch on the run's end; saves may run on any thread.
std::atomic<uint64_t> g_save_steps{0};
void count_step() { g_save_steps.fetch_add(1, std::memory_order_relaxed); }
constexpr int kAttempts = 64;

uint32_t next_tag() { return (uint32_t(getpid()) * 2654435761u) ^ ((g_serial.fetch_add(1) + 1) * 40503u); }

bool lock(int fd) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool sync_file(int fd) {
#ifdef QVN_NO_FSYNC
  // Fuzz builds write thousands of files a second into a memory file system; a sync only slows them.
  (void)fd;
  return true;
#else
  while (fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
#endif
}

// An unnamed copy in the folder; none when the file system has no unnamed files (or the kernel is older).
Fd open_unnamed(int dir, int access, bool& unsupported) {
  if (g_unnamed_missing) {
    unsupported = true;
    return Fd();
  }
  Fd fd(openat(dir, ".", O_TMPFILE | access | O_CLOEXEC, 0666));
  unsupported = !fd.ok() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
  if (fd.ok() && !lock(fd.get())) return Fd();
  return fd;
}

// A named copy, created fresh and locked. A clean-up in another program may have taken the name between
// the creation and the lock: the name must still be this file once the lock is held.
Fd open_named(int dir, const char* leaf, int access, std::string& name) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string text = save_temporary_name(leaf, next_tag());
    Fd fd(openat(dir, text.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.ok()) {
      if (errno == EEXIST) continue;
      return Fd();
    }
    struct stat held;
    struct stat named;
    if (lock(fd.get()) && fstat(fd.get(), &held) == 0 &&
        fstatat(dir, text.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      name = text;
      return fd;
    }
  }
  return Fd();
}

// Gives an unnamed copy a temporary name in its folder, the step before the rename.
bool link_unnamed(int fd, Save& save) {
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string text = save_temporary_name(save.leaf.c_str(), next_tag());
    int linked = linkat(AT_FDCWD, self, save.dir.get(), text.c_str(), AT_SYMLINK_FOLLOW);
    // Without /proc the descriptor itself may be linked where the program is allowed to.
    if (linked != 0 && errno == ENOENT) linked = linkat(fd, "", save.dir.get(), text.c_str(), AT_EMPTY_PATH);
    if (linked == 0) {
      save.temporary = text;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

void set_save_method(SaveMethod method) { g_method = method; }
void set_unnamed_files_missing(bool missing) { g_unnamed_missing = missing; }

Fd begin_save(Fd dir, const char* leaf, int access, Save& save) {
  // Only a regular file is replaced: a link, a directory or a pipe in the file's place is refused.
  struct stat old;
  const bool exists = fstatat(dir.get(), leaf, &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !S_ISREG(old.st_mode)) return Fd();
  // A file the user cannot write stays as it is, as it would with a write in place.
  if (exists && faccessat(dir.get(), leaf, W_OK, AT_EACCESS) != 0) return Fd();
  if (!exists && errno != ENOENT) return Fd();

  // Even an unnamed copy has a temporary name for a moment at its commit.
  remove_abandoned_temporaries(dir.get());
  bool unsupported = true;
  Fd fd;
  if (g_method == SaveMethod::kUnnamedWhereSupported) fd = open_unnamed(dir.get(), access, unsupported);
  if (!fd.ok() && unsupported) fd = open_named(dir.get(), leaf, access, save.temporary);
  struct stat copy;
  if (!fd.ok() || fstat(fd.get(), &copy) != 0) {
    save.dir = std::move(dir);
    abandon_save(save);
    return Fd();
  }
  if (exists) fchmod(fd.get(), old.st_mode & 07777);
  save.leaf = leaf;
  save.dir = std::move(dir);
  save.copy_dev = copy.st_dev;
  save.copy_ino = copy.st_ino;
  {
    const auto hold = hold_in_progress();
    g_in_progress.push_back(&save);
  }
  count_step();
  return fd;
}

bool commit_save(int fd, Save& save) {
  if (!sync_file(fd)) return false;
  count_step();
  if (save.temporary.empty() && !link_unnamed(fd, save)) return false;
  if (renameat(save.dir.get(), save.temporary.c_str(), save.dir.get(), save.leaf.c_str()) != 0) return false;
  count_step();
  save.temporary.clear();
  finish(save);
  return true;
}

void abandon_save(Save& save) {
  if (!save.temporary.empty()) unlinkat(save.dir.get(), save.temporary.c_str(), 0);
  release_save(save);
}

void release_save(Save& save) {
  save.temporary.clear();
  finish(save);
}

bool copy_in_progress(dev_t dev, ino_t ino) {
  const auto hold = hold_in_progress();
  for (const Save* save : g_in_progress) {
    if (save->copy_dev == dev && save->copy_ino == ino) return true;
  }
  return false;
}

}  // namespace qvn

uint64_t qvn_host_save_steps(void) { return qvn::g_save_steps.load(std::memory_order_relaxed); }
