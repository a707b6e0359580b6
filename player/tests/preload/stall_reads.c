/* Preloaded by tests: stands in for a disk that stalls. A read from the start of a file, or a listing from
   the start of a folder, whose path with ".stall" added names a named pipe first says so on standard error,
   then waits for that pipe to be opened by a writer and closed again (a test that never does so has a read
   or listing that never returns); every other read and listing is the real one. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stall_pipe.h"

static ssize_t real_read(int fd, void* buffer, size_t count) {
  static void* found;
  return ((ssize_t(*)(int, void*, size_t))next_function(&found, "stall-reads", "read"))(fd, buffer, count);
}

/* Waits on the pipe of the file or folder open as fd, when it has one and fd is at its start. */
static void wait_when_stalled(int fd) {
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - sizeof ".stall");
  if (length > 0 && path[0] == '/' && lseek(fd, 0, SEEK_CUR) == 0) {
    memcpy(path + length, ".stall", sizeof ".stall");
    wait_on_stall_pipe("stall-reads", path, real_read);
  }
}

ssize_t read(int fd, void* buffer, size_t count) {
  wait_when_stalled(fd);
  return real_read(fd, buffer, count);
}

struct dirent* readdir(DIR* dir) {
  static void* found;
  wait_when_stalled(dirfd(dir));
  return ((struct dirent * (*)(DIR*)) next_function(&found, "stall-reads", "readdir"))(dir);
}

struct dirent64* readdir64(DIR* dir) {
  static void* found;
  wait_when_stalled(dirfd(dir));
  return ((struct dirent64 * (*)(DIR*)) next_function(&found, "stall-reads", "readdir64"))(dir);
}
