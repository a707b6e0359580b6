// The sandbox's path walk: every cartridge path, once the path rule accepted it, is resolved below a
// descriptor of the sandbox root, never as a plain joined text. A folder directly in the root may be a
// link the user made (a music folder kept elsewhere) and is followed; every part the cartridge names below
// it, and every file directly in the root, follows no link. So no link the cartridge could meet leads a
// read, write, rename or removal anywhere the user did not send it.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <utility>

namespace qvn {

constexpr size_t kJoinedLimit = 2047;  // characters of root + "/" + path

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_;
};

// A cartridge path that passed the rule, with its length as joined to the root checked too.
bool allowed(const char* path);

// The sandbox root; an unset root opens nothing, so no call can fall back to the file system's own root.
Fd open_root(int flags);

// Opens `rel` below the root directory `root` by the rule above; "" names the root.
int open_beneath(int root, const char* rel, int flags, mode_t mode = 0);

// The directory holding the last component of `rel`, opened below the root, and that component
// (trailing slashes kept, so the system still insists on a directory). False for the root itself.
struct Parent {
  Fd dir;
  const char* leaf = nullptr;
};
bool open_parent(int root, const char* rel, Parent& out);

bool make_directory_beneath(int root, const char* rel);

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

}  // namespace qvn
