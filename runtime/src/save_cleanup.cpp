// The clean-up of save temporaries left by a writer that died before its commit. It guesses nothing from a
// name alone: the name must be one no cartridge path can take, the file must be a regular file with no
// other link, and its writer's lock must be free (a writer holds it from creation to its close).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "saves.h"

namespace qvn {
namespace {

constexpr char kMark[] = "..qvn-save-";
constexpr size_t kMarkLength = sizeof kMark - 1;
constexpr size_t kTagDigits = 8;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool lone_regular_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

void remove_if_abandoned(int dir, const char* name) {
  struct stat named;
  if (fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !lone_regular_file(named)) return;
  const Fd fd(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened;
  if (!fd.ok() || fstat(fd.get(), &opened) != 0 || !same_file(named, opened)) return;
  if (copy_in_progress(opened.st_dev, opened.st_ino)) return;
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // its writer is at work
  // Still the file we locked under that name: then no writer can have it (a writer takes the lock before
  // it writes and checks its name after).
  if (fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, opened) && lone_regular_file(named)) {
    unlinkat(dir, name, 0);
  }
}

}  // namespace

std::string save_temporary_name(const char* leaf, uint32_t tag) {
  char text[NAME_MAX + 1];
  snprintf(text, sizeof text, ".%.200s%s%08x", leaf, kMark, tag);
  return text;
}

bool is_save_temporary_name(const char* name) {
  const size_t n = strlen(name);
  const size_t tail = kMarkLength + kTagDigits;
  if (name[0] != '.' || n < 2 + tail || strncmp(name + n - tail, kMark, kMarkLength) != 0) return false;
  for (const char* c = name + n - kTagDigits; *c != '\0'; ++c) {
    if (!isxdigit(static_cast<unsigned char>(*c)) || isupper(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

void remove_abandoned_temporaries(int dir) {
  const int listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  for_each_entry(listing, [](int at, const char* name) {
    if (is_save_temporary_name(name)) remove_if_abandoned(at, name);
  });
}

}  // namespace qvn
