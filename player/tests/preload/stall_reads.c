/* Preloaded by tests: stands in for a disk that stalls. A read from the start of a file whose path with
   ".stall" added names a named pipe first says so on standard error, then waits for that pipe to be opened by
   a writer and closed again (a test that never does so has a read that never returns); every other read is the
   real one. */
#define _GNU_SOURCE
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

/* Found at the first read, by whichever thread reads first. */
static ssize_t (*real_read(void))(int, void*, size_t) {
  static ssize_t (*found)(int, void*, size_t);
  ssize_t (*real)(int, void*, size_t) = __atomic_load_n(&found, __ATOMIC_ACQUIRE);
  if (real == NULL) {
    real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    __atomic_store_n(&found, real, __ATOMIC_RELEASE);
  }
  if (real == NULL) {
    static const char message[] = "[stall-reads] read is out of reach\n";
    say(message, sizeof message - 1);
    abort();
  }
  return real;
}

ssize_t read(int fd, void* buffer, size_t count) {
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - sizeof ".stall");
  if (length > 0 && path[0] == '/' && lseek(fd, 0, SEEK_CUR) == 0) {
    memcpy(path + length, ".stall", sizeof ".stall");
    wait_on_stall_pipe("stall-reads", path, real_read());
  }
  return real_read()(fd, buffer, count);
}
