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

// A line on standard error; a test library has nowhere to report a failed write.
static void say(const char* text, size_t size) {
  const ssize_t written = write(2, text, size);
  (void)written;
}

/* The next definition of a function, found at its first call by whichever thread calls first. */
static void* next_function(void** slot, const char* name) {
  void* found = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (found == NULL) {
    found = dlsym(RTLD_NEXT, name);
    __atomic_store_n(slot, found, __ATOMIC_RELEASE);
  }
  if (found == NULL) {
    char line[128];
    const int n = snprintf(line, sizeof line, "[stall-reads] %s is out of reach\n", name);
    if (n > 0) say(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    abort();
  }
  return found;
}

static ssize_t real_read(int fd, void* buffer, size_t count) {
  static void* found;
  return ((ssize_t(*)(int, void*, size_t))next_function(&found, "read"))(fd, buffer, count);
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
  return ((struct dirent * (*)(DIR*)) next_function(&found, "readdir"))(dir);
}

struct dirent64* readdir64(DIR* dir) {
  static void* found;
  wait_when_stalled(dirfd(dir));
  return ((struct dirent64 * (*)(DIR*)) next_function(&found, "readdir64"))(dir);
}
