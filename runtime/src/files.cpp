// Sandboxed files. Every path comes from the cartridge: after the path rule it is resolved below a
// descriptor of the sandbox root, never as a plain joined text, so a symlink left in the user directory
// cannot lead a read, write, rename or removal outside it.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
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

// Every stream `qvn_file_open` hands out is a cookie stream over a descriptor of our own, so whatever
// closes it (`qvn_file_close`, `qvn_file_close_checked` or the C library's `fclose`) runs `close_file`,
// and all a stream needs travels with it. A file opened to be written whole ("w" without 'x') is written
// as a fresh temporary file beside it and takes the old one's place only when its close finds every
// transfer, the flush, the sync and the close done; otherwise the temporary goes and the old file stays as
// it was.
struct OpenFile {
  FILE* stream = nullptr;
  Fd fd;
  bool failed = false;  // a transfer failed, or the runtime refused one
  // For a file written whole: the directory, the temporary file and the name it takes at the close.
  Fd dir;
  std::string temporary;
  std::string leaf;
};

// The files open now, each removed by its own close however it comes: so a stream address the C library
// reuses never finds an earlier file's entry. Refused transfers find their file here. Never destroyed:
// streams still open when the program ends keep their state for the C library's last flush.
std::vector<OpenFile*>& g_open = *new std::vector<OpenFile*>;
uint32_t g_temporary_serial = 0;

// Temporary names: "." + the file's name + "." + eight hex digits + ".tmp".
constexpr char kTemporarySuffix[] = ".tmp";
constexpr size_t kTagDigits = 8;

OpenFile* open_file_of(FILE* stream) {
  for (OpenFile* f : g_open) {
    if (f->stream == stream) return f;
  }
  return nullptr;
}

size_t refuse_transfer(FILE* file) {
  if (OpenFile* f = open_file_of(file)) f->failed = true;
  return 0;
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

ssize_t read_file(void* cookie, char* buf, size_t size) {
  auto* f = static_cast<OpenFile*>(cookie);
  ssize_t n;
  while ((n = read(f->fd.get(), buf, size)) < 0 && errno == EINTR) {
  }
  if (n < 0) f->failed = true;
  return n;
}

// The C library takes a short count as an error; one write may be cut by a signal, so go on until all is
// written or the system refuses.
ssize_t write_file(void* cookie, const char* buf, size_t size) {
  auto* f = static_cast<OpenFile*>(cookie);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(f->fd.get(), buf + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      f->failed = true;
      break;
    }
    done += size_t(n);
  }
  return ssize_t(done);
}

int seek_file(void* cookie, off64_t* offset, int whence) {
  const off64_t at = lseek64(static_cast<OpenFile*>(cookie)->fd.get(), *offset, whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

// Runs inside the stream's close, after its last flush and before the stream goes: the stream's own error
// flag still stands (a read on a write-only stream sets it without reaching the descriptor).
int close_file(void* cookie) {
  std::unique_ptr<OpenFile> f(static_cast<OpenFile*>(cookie));
  for (auto it = g_open.begin(); it != g_open.end(); ++it) {
    if (*it == f.get()) {
      g_open.erase(it);
      break;
    }
  }
  bool ok = !f->failed && ferror_unlocked(f->stream) == 0;
  if (!f->temporary.empty()) ok = ok && sync_file(f->fd.get());
  ok = close(f->fd.release()) == 0 && ok;
  if (!f->temporary.empty()) {
    const int dir = f->dir.get();
    ok = ok && renameat(dir, f->temporary.c_str(), dir, f->leaf.c_str()) == 0;
    if (!ok) unlinkat(dir, f->temporary.c_str(), 0);
  }
  return ok ? 0 : -1;
}

// Wraps a descriptor in a stream whose close is ours; the stream owns `f` from here on.
FILE* open_stream(std::unique_ptr<OpenFile> f, const char* stream_mode) {
  const cookie_io_functions_t io = {read_file, write_file, seek_file, close_file};
  FILE* stream = fopencookie(f.get(), stream_mode, io);
  if (stream == nullptr) {
    if (!f->temporary.empty()) unlinkat(f->dir.get(), f->temporary.c_str(), 0);
    return nullptr;
  }
  f->stream = stream;
  g_open.push_back(f.release());
  return stream;
}

// Opens a fresh temporary file for `leaf` in `dir`, beside it and hidden, never over anything there.
Fd open_temporary(int dir, const char* leaf, int flags, std::string& name) {
  flags = (flags & ~O_TRUNC) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const uint32_t tag = (uint32_t(getpid()) * 2654435761u) ^ (++g_temporary_serial * 40503u);
    char text[NAME_MAX + 1];
    snprintf(text, sizeof text, ".%.200s.%08x%s", leaf, tag, kTemporarySuffix);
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
  auto f = std::make_unique<OpenFile>();
  f->fd = open_temporary(parent.dir.get(), parent.leaf, flags, f->temporary);
  if (!f->fd.ok()) return nullptr;
  if (exists) fchmod(f->fd.get(), old.st_mode & 07777);
  f->leaf = parent.leaf;
  f->dir = std::move(parent.dir);
  return open_stream(std::move(f), stream_mode);
}

// Closes a stream; true when every transfer on it, its flush and its close succeeded, and for a file
// written whole, when it then replaced the old one.
bool close_stream(FILE* file) {
  const bool ok = fflush(file) == 0 && ferror(file) == 0;
  return fclose(file) == 0 && ok;
}

// A temporary file of a whole write: "." + name + "." + eight lower-case hex digits + ".tmp".
bool is_temporary_name(const char* name) {
  const size_t n = strlen(name);
  const size_t tail = 1 + kTagDigits + sizeof kTemporarySuffix - 1;
  if (name[0] != '.' || n < 2 + tail || strcmp(name + n - (sizeof kTemporarySuffix - 1), kTemporarySuffix) != 0 ||
      name[n - tail] != '.') {
    return false;
  }
  for (size_t i = n - tail + 1; i < n - tail + 1 + kTagDigits; ++i) {
    if (!isxdigit(static_cast<unsigned char>(name[i])) || isupper(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

bool temporary_in_use(const char* name) {
  for (const OpenFile* f : g_open) {
    if (f->temporary == name) return true;
  }
  return false;
}

// Calls `visit(directory_fd, name)` for each entry but "." and ".." of the directory whose descriptor it
// takes, then closes the directory.
template <typename Visit>
void for_each_entry(int owned_dir, Visit visit) {
  DIR* dir = fdopendir(owned_dir);
  if (dir == nullptr) {
    close(owned_dir);
    return;
  }
  const int at = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) visit(at, name);
  }
  closedir(dir);
}

// Removes the temporaries that whole writes left when their program ended before the close, in the
// directory whose descriptor it takes and, to a bounded depth, below it. Symlinks are never followed.
void remove_temporaries(int owned_dir, int depth) {
  for_each_entry(owned_dir, [depth](int at, const char* name) {
    struct stat st;
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode) && depth > 0) {
      const int sub = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) remove_temporaries(sub, depth - 1);
    } else if (S_ISREG(st.st_mode) && is_temporary_name(name) && !temporary_in_use(name)) {
      unlinkat(at, name, 0);
    }
  });
}

// Empties the directory whose descriptor it takes. `path_len` is the length of its joined path, so
// entries whose own path would pass the limit are left alone. Symlinks are removed, never followed.
void erase_entries(int owned_dir, size_t path_len) {
  for_each_entry(owned_dir, [path_len](int at, const char* name) {
    const size_t entry_len = path_len + 1 + strlen(name);
    if (entry_len > kJoinedLimit) return;
    struct stat st;
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      const int sub = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) erase_entries(sub, entry_len);
      unlinkat(at, name, AT_REMOVEDIR);
    } else {
      unlinkat(at, name, 0);
    }
  });
}

}  // namespace

void set_beneath_walk(BeneathWalk walk) { g_walk = walk; }
void reset_files_state() {
  g_walk = BeneathWalk::kKernel;
  // Files a test left open are closed and their whole writes dropped, as a failed write would be.
  while (!g_open.empty()) {
    OpenFile* f = g_open.back();
    f->failed = true;
    fclose(f->stream);
  }
}

void remove_stale_temporaries() {
  constexpr int kDepth = 16;
  Fd root = open_root(O_RDONLY);
  if (root.ok()) remove_temporaries(root.release(), kDepth);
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
  auto f = std::make_unique<OpenFile>();
  f->fd = Fd(open_beneath(root.get(), path, flags | O_NONBLOCK, 0666));
  if (!f->fd.ok() || fcntl(f->fd.get(), F_SETFL, fcntl(f->fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) return nullptr;
  return open_stream(std::move(f), stream_mode);
}

void qvn_file_close(FILE* file) {
  if (file != nullptr) qvn::close_stream(file);
}

bool qvn_file_close_checked(FILE* file) { return file != nullptr && qvn::close_stream(file); }

// A size times count that does not fit in size_t could only be a wrapped request, and a null buffer holds
// nothing: the transfer is refused rather than let the stream report a short transfer as all items, and
// the refusal counts against the file as a failed transfer would.
size_t qvn_file_read(void* dst, size_t size, size_t count, FILE* file) {
  if (file == nullptr || size == 0 || count == 0) return 0;
  if (dst == nullptr || count > SIZE_MAX / size) return qvn::refuse_transfer(file);
  return fread(dst, size, count, file);
}

size_t qvn_file_write(const void* src, size_t size, size_t count, FILE* file) {
  if (file == nullptr || size == 0 || count == 0) return 0;
  if (src == nullptr || count > SIZE_MAX / size) return qvn::refuse_transfer(file);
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
  if (dir == nullptr || names == nullptr || max <= 0 || !allowed(dir)) return 0;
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
