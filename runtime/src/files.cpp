// The sandbox's folders: making, removing and renaming entries, listing a folder and erasing everything
// below the root. Paths are resolved by the sandbox's path walk (sandbox_walk.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "qvn.h"
#include "runtime_state.h"
#include "sandbox_walk.h"

namespace qvn {
namespace {

constexpr size_t kNameSize = 256;  // one entry of `qvn_file_list`, NUL included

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
}  // namespace qvn

extern "C" {

bool qvn_file_mkdir(const char* path) {
  using namespace qvn;
  let_go_of_handed_over_files();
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
      if (!root.ok()) root = open_root(O_PATH);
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
  let_go_of_handed_over_files();
  if (!allowed(path)) return false;
  const Fd root = open_root(O_PATH);
  Parent parent;
  if (!root.ok() || !open_parent(root.get(), path, parent)) return false;
  if (unlinkat(parent.dir.get(), parent.leaf, AT_REMOVEDIR) == 0) return true;
  return errno == ENOTDIR && unlinkat(parent.dir.get(), parent.leaf, 0) == 0;
}

bool qvn_file_rename(const char* from, const char* to) {
  using namespace qvn;
  let_go_of_handed_over_files();
  if (!allowed(from) || !allowed(to)) return false;
  const Fd root = open_root(O_PATH);
  Parent source;
  Parent target;
  if (!root.ok() || !open_parent(root.get(), from, source) || !open_parent(root.get(), to, target)) return false;
  return renameat(source.dir.get(), source.leaf, target.dir.get(), target.leaf) == 0;
}

void qvn_file_format(void) {
  using namespace qvn;
  let_go_of_handed_over_files();
  Fd root = open_root(O_RDONLY);
  if (root.ok()) erase_entries(root.release(), strlen(sandbox_root()));
}

int32_t qvn_file_list(const char* dir, char names[][256], int32_t max) {
  using namespace qvn;
  let_go_of_handed_over_files();
  if (dir == nullptr || names == nullptr || max <= 0 || !allowed(dir)) return 0;
  const Fd root = open_root(O_PATH);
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
