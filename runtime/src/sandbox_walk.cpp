// The sandbox's path walk (see sandbox_walk.h).
#include "sandbox_walk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "runtime_state.h"

namespace qvn {
namespace {

BeneathWalk g_walk = BeneathWalk::kKernel;

// The fallback walk: every directory component is opened without following a symlink, and so is the
// last one. Empty components ("a//b") are skipped; an empty last one names the directory reached.
int open_component_by_component(int dir, const char* rel, int flags, mode_t mode) {
  char buf[kJoinedLimit + 1];
  const size_t n = strnlen(rel, kJoinedLimit);
  memcpy(buf, rel, n);
  buf[n] = '\0';
  Fd held;
  int cur = dir;
  char* part = buf;
  for (char* slash; (slash = strchr(part, '/')) != nullptr; part = slash + 1) {
    *slash = '\0';
    if (*part == '\0') continue;
    Fd next(openat(cur, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok()) return -1;
    held = std::move(next);
    cur = held.get();
  }
  return openat(cur, *part != '\0' ? part : ".", flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Opens `rel` below `dir` following no link at all; ".." is already refused by the path rule.
int open_without_links(int dir, const char* rel, int flags, mode_t mode) {
  if (g_walk == BeneathWalk::kKernel) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, dir, rel, &how, sizeof how);
    // Kernels before 5.6, or a filter that forbids the call: walk it ourselves.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  }
  return open_component_by_component(dir, rel, flags, mode);
}

}  // namespace

void Fd::reset() {
  if (fd_ >= 0) close(std::exchange(fd_, -1));
}

bool allowed(const char* path) {
  char joined[kJoinedLimit + 1];
  return sandbox_join(path, joined, sizeof joined);
}

Fd open_root(int flags) { return Fd(open(sandbox_root(), flags | O_DIRECTORY | O_CLOEXEC)); }

int open_beneath(int root, const char* rel, int flags, mode_t mode) {
  if (*rel == '\0') rel = ".";
  const char* slash = strchr(rel, '/');
  const char* rest = slash != nullptr ? slash + strspn(slash, "/") : "";
  if (*rest == '\0') {
    // One name directly in the root: a folder is followed when it is a link, anything else is not.
    const int follow = (flags & O_DIRECTORY) != 0 ? 0 : O_NOFOLLOW;
    return openat(root, rel, flags | follow | O_CLOEXEC, mode);
  }
  char first[kJoinedLimit + 1];
  const size_t n = size_t(slash - rel);
  memcpy(first, rel, n);
  first[n] = '\0';
  const Fd folder(openat(root, first, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.ok()) return -1;
  return open_without_links(folder.get(), rest, flags, mode);
}

bool open_parent(int root, const char* rel, Parent& out) {
  size_t end = strlen(rel);
  while (end > 0 && rel[end - 1] == '/') --end;
  if (end == 0) return false;
  size_t cut = end;
  while (cut > 0 && rel[cut - 1] != '/') --cut;
  char dir[kJoinedLimit + 1] = ".";
  if (cut > 0) {
    memcpy(dir, rel, cut - 1);
    dir[cut - 1] = '\0';
  }
  out.dir = Fd(open_beneath(root, dir, O_PATH | O_DIRECTORY));
  out.leaf = rel + cut;
  return out.dir.ok();
}

bool make_directory_beneath(int root, const char* rel) {
  Parent parent;
  return open_parent(root, rel, parent) && mkdirat(parent.dir.get(), parent.leaf, 0777) == 0;
}

void set_beneath_walk(BeneathWalk walk) { g_walk = walk; }

}  // namespace qvn
