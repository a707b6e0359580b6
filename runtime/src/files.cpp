// Sandboxed files. Every path comes from the cartridge: after the path rule it is resolved below a
// descriptor of the sandbox root, never as a plain joined text, so a symlink left in the user directory
// cannot lead a read, write, rename or removal outside it.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qvn.h"
#include "runtime_state.h"

namespace qvn {
namespace {

constexpr size_t kJoinedLimit = 2047;  // characters of root + "/" + path
constexpr size_t kNameSize = 256;      // one entry of `qvn_file_list`, NUL included

BeneathWalk g_walk = BeneathWalk::kKernel;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A cartridge path that passed the rule, with its length as joined to the root checked too.
bool allowed(const char* path) {
  char joined[kJoinedLimit + 1];
  return sandbox_join(path, joined, sizeof joined);
}

// An unset root opens nothing, so no call can fall back to the file system's own root.
Fd open_root(int flags = O_PATH) {
  return Fd(open(sandbox_root(), flags | O_DIRECTORY | O_CLOEXEC));
}

// The fallback walk: every directory component is opened without following a symlink, and so is the
// last one. Empty components ("a//b") are skipped; an empty last one names the directory reached.
int open_without_symlinks(int dir, const char* rel, int flags, mode_t mode) {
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

// Opens `rel` below the directory `dir`; neither ".." nor any symlink can take it out.
int open_beneath(int dir, const char* rel, int flags, mode_t mode = 0) {
  if (*rel == '\0') rel = ".";
  if (g_walk == BeneathWalk::kKernel) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, dir, rel, &how, sizeof how);
    // Kernels before 5.6, or a filter that forbids the call: take the stricter walk.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  }
  return open_without_symlinks(dir, rel, flags, mode);
}

// The directory holding the last component of `rel`, opened below the root, and that component
// (trailing slashes kept, so the system still insists on a directory). False for the root itself.
struct Parent {
  Fd dir;
  const char* leaf = nullptr;
};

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

// fopen's mode letters as open flags: r, w or a first, then '+' and 'x' count; 'b' and the rest do not.
bool mode_flags(const char* mode, int& flags, const char*& stream_mode) {
  if (mode == nullptr) return false;
  const bool update = strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      flags = update ? O_RDWR : O_RDONLY;
      stream_mode = update ? "r+" : "r";
      break;
    case 'w':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      stream_mode = update ? "w+" : "w";
      break;
    case 'a':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      stream_mode = update ? "a+" : "a";
      break;
    default:
      return false;
  }
  if (mode[0] != 'r' && strchr(mode, 'x') != nullptr) flags |= O_EXCL;
  return true;
}

// A file opened to be written whole ("w" without 'x') is written as a fresh temporary file beside it and
// takes the old one's place only when its close finds every write, the flush, the sync and the close
// done; otherwise the temporary goes and the old file stays as it was.
struct PendingWrite {
  FILE* stream = nullptr;
  Fd dir;
  std::string temporary;
  std::string leaf;
};

std::vector<PendingWrite> g_pending;
uint32_t g_temporary_serial = 0;

// Opens a fresh temporary file for `leaf` in `dir`, beside it and hidden, never over anything there.
Fd open_temporary(int dir, const char* leaf, int flags, std::string& name) {
  flags = (flags & ~O_TRUNC) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const uint32_t tag = (uint32_t(getpid()) * 2654435761u) ^ (++g_temporary_serial * 40503u);
    char text[NAME_MAX + 1];
    snprintf(text, sizeof text, ".%.200s.%08x.tmp", leaf, tag);
    Fd fd(openat(dir, text, flags, 0666));
    if (fd.ok()) {
      name = text;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  return Fd();
}

FILE* open_for_replacement(const char* path, int flags, const char* stream_mode) {
  const Fd root = open_root();
  Parent parent;
  if (!root.ok() || !open_parent(root.get(), path, parent) || strchr(parent.leaf, '/') != nullptr) return nullptr;
  // Only a regular file is replaced: a link, a directory or a pipe in the file's place is refused.
  struct stat old;
  const bool exists = fstatat(parent.dir.get(), parent.leaf, &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !S_ISREG(old.st_mode)) return nullptr;
  // A file the user cannot write stays as it is, as it would with a write in place.
  if (exists && faccessat(parent.dir.get(), parent.leaf, W_OK, AT_EACCESS) != 0) return nullptr;
  if (!exists && errno != ENOENT) return nullptr;
  PendingWrite pending;
  Fd file = open_temporary(parent.dir.get(), parent.leaf, flags, pending.temporary);
  if (!file.ok()) return nullptr;
  if (exists) fchmod(file.get(), old.st_mode & 07777);
  pending.stream = fdopen(file.get(), stream_mode);
  if (pending.stream == nullptr) {
    unlinkat(parent.dir.get(), pending.temporary.c_str(), 0);
    return nullptr;
  }
  file.release();
  pending.leaf = parent.leaf;
  pending.dir = std::move(parent.dir);
  g_pending.push_back(std::move(pending));
  return g_pending.back().stream;
}

bool sync_file(int fd) {
  while (fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Closes a stream; true when every transfer on it, its flush and its close succeeded, and for a file
// written whole, when it then replaced the old one.
bool close_stream(FILE* file) {
  for (auto it = g_pending.begin(); it != g_pending.end(); ++it) {
    if (it->stream != file) continue;
    PendingWrite pending = std::move(*it);
    g_pending.erase(it);
    bool ok = fflush(file) == 0 && ferror(file) == 0 && sync_file(fileno(file));
    ok = fclose(file) == 0 && ok;
    const int dir = pending.dir.get();
    ok = ok && renameat(dir, pending.temporary.c_str(), dir, pending.leaf.c_str()) == 0;
    if (!ok) unlinkat(dir, pending.temporary.c_str(), 0);
    return ok;
  }
  const bool ok = fflush(file) == 0 && ferror(file) == 0;
  return fclose(file) == 0 && ok;
}

// Empties the directory whose descriptor it takes. `path_len` is the length of its joined path, so
// entries whose own path would pass the limit are left alone. Symlinks are removed, never followed.
void erase_entries(int owned_dir, size_t path_len) {
  DIR* dir = fdopendir(owned_dir);
  if (dir == nullptr) {
    close(owned_dir);
    return;
  }
  const int at = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    const size_t entry_len = path_len + 1 + strlen(name);
    if (entry_len > kJoinedLimit) continue;
    struct stat st;
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int sub = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) erase_entries(sub, entry_len);
      unlinkat(at, name, AT_REMOVEDIR);
    } else {
      unlinkat(at, name, 0);
    }
  }
  closedir(dir);
}

}  // namespace

void set_beneath_walk(BeneathWalk walk) { g_walk = walk; }
void reset_files_state() {
  g_walk = BeneathWalk::kKernel;
  // Writes a test left open are dropped, as a failed write would be.
  while (!g_pending.empty()) {
    PendingWrite pending = std::move(g_pending.back());
    g_pending.pop_back();
    fclose(pending.stream);
    unlinkat(pending.dir.get(), pending.temporary.c_str(), 0);
  }
}

}  // namespace qvn

extern "C" {

FILE* qvn_file_open(const char* path, const char* mode) {
  using namespace qvn;
  int flags = 0;
  const char* stream_mode = nullptr;
  if (!allowed(path) || !mode_flags(mode, flags, stream_mode)) return nullptr;
  if (mode[0] == 'w' && (flags & O_EXCL) == 0) return open_for_replacement(path, flags, stream_mode);
  const Fd root = open_root();
  if (!root.ok()) return nullptr;
  // A pipe in a file's place must not hold the game up until someone opens its other end.
  Fd file(open_beneath(root.get(), path, flags | O_NONBLOCK, 0666));
  if (!file.ok() || fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK) != 0) return nullptr;
  FILE* stream = fdopen(file.get(), stream_mode);
  if (stream != nullptr) file.release();
  return stream;
}

void qvn_file_close(FILE* file) {
  if (file != nullptr) qvn::close_stream(file);
}

bool qvn_file_close_checked(FILE* file) { return file != nullptr && qvn::close_stream(file); }

// A size times count that does not fit in size_t could only be a wrapped request: refuse it rather
// than let the stream report a short transfer as all items.
size_t qvn_file_read(void* dst, size_t size, size_t count, FILE* file) {
  if (file == nullptr || (size != 0 && count > SIZE_MAX / size)) return 0;
  return fread(dst, size, count, file);
}

size_t qvn_file_write(const void* src, size_t size, size_t count, FILE* file) {
  if (file == nullptr || (size != 0 && count > SIZE_MAX / size)) return 0;
  return fwrite(src, size, count, file);
}

bool qvn_file_mkdir(const char* path) {
  using namespace qvn;
  char joined[kJoinedLimit + 1];
  if (!sandbox_join(path, joined, sizeof joined)) return false;
  const size_t root_len = strlen(sandbox_root());
  size_t n = strlen(joined);
  if (n > 0 && (joined[n - 1] == '/' || joined[n - 1] == '\\')) joined[--n] = '\0';
  Fd root;
  // Creates the prefix joined[0, end): the root's own part as the host named it, the cartridge's part
  // below the root's descriptor.
  auto make = [&](size_t end) {
    const char saved = joined[end];
    joined[end] = '\0';
    bool made = false;
    if (end <= root_len) {
      made = mkdir(joined, 0777) == 0;
    } else {
      if (!root.ok()) root = open_root();
      made = root.ok() && make_directory_beneath(root.get(), joined + root_len + 1);
    }
    joined[end] = saved;
    return made;
  };
  for (size_t i = 1; i < n; ++i) {
    if (joined[i] == '/' || joined[i] == '\\') make(i);
  }
  return make(n);
}

// The sandbox root itself is never removed or renamed: only what lies below it is the cartridge's.
bool qvn_file_remove(const char* path) {
  using namespace qvn;
  if (!allowed(path)) return false;
  const Fd root = open_root();
  Parent parent;
  if (!root.ok() || !open_parent(root.get(), path, parent)) return false;
  if (unlinkat(parent.dir.get(), parent.leaf, AT_REMOVEDIR) == 0) return true;
  return errno == ENOTDIR && unlinkat(parent.dir.get(), parent.leaf, 0) == 0;
}

bool qvn_file_rename(const char* from, const char* to) {
  using namespace qvn;
  if (!allowed(from) || !allowed(to)) return false;
  const Fd root = open_root();
  Parent source;
  Parent target;
  if (!root.ok() || !open_parent(root.get(), from, source) || !open_parent(root.get(), to, target)) return false;
  return renameat(source.dir.get(), source.leaf, target.dir.get(), target.leaf) == 0;
}

void qvn_file_format(void) {
  using namespace qvn;
  Fd root = open_root(O_RDONLY);
  if (root.ok()) erase_entries(root.release(), strlen(sandbox_root()));
}

int32_t qvn_file_list(const char* dir, char names[][256], int32_t max) {
  using namespace qvn;
  if (dir == nullptr || max <= 0 || !allowed(dir)) return 0;
  const Fd root = open_root();
  if (!root.ok()) return 0;
  const int fd = open_beneath(root.get(), dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return 0;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return 0;
  }
  int32_t stored = 0;
  while (stored < max) {
    const dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    const size_t n = strnlen(entry->d_name, kNameSize - 1);
    memcpy(names[stored], entry->d_name, n);
    names[stored][n] = '\0';
    ++stored;
  }
  closedir(listing);
  return stored;
}

}  // extern "C"
