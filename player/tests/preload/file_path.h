/* The absolute path a file call names, for the stand-ins that act on the files of chosen paths. */
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The path of `name` seen from the folder open as `dir` (AT_FDCWD: the working folder), or of what `dir`
   itself is open as when `name` is NULL or empty. The link is read by the system call itself, past any
   stand-in of readlink. */
static void path_of(int dir, const char* name, char* path, size_t size) {
  path[0] = '\0';
  if (name != NULL && name[0] == '/') {
    snprintf(path, size, "%s", name);
    return;
  }
  char link[64];
  snprintf(link, sizeof link, dir == AT_FDCWD ? "/proc/self/cwd" : "/proc/self/fd/%d", dir);
  const long n = syscall(SYS_readlinkat, AT_FDCWD, link, path, size - 1);
  path[n > 0 ? n : 0] = '\0';
  if (name != NULL && name[0] != '\0') {
    const size_t length = strlen(path);
    snprintf(path + length, size - length, "/%s", name);
  }
}
