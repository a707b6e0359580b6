/* The wait of the stall stand-ins: a named pipe stands for a disk that does not answer until a test lets it. */
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

/* A line on standard error; a test library has nowhere to report a failed write. */
static void say(const char* text, size_t size) {
  const ssize_t written = write(2, text, size);
  (void)written;
}

/* The next definition of the function `name`, found at its first call by whichever thread calls first and
   kept in `slot`; a stand-in that cannot reach it says so as "[<who>] <name> is out of reach" and aborts. */
static void* next_function(void** slot, const char* who, const char* name) {
  void* found = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (found == NULL) {
    found = dlsym(RTLD_NEXT, name);
    __atomic_store_n(slot, found, __ATOMIC_RELEASE);
  }
  if (found == NULL) {
    char line[160];
    const int n = snprintf(line, sizeof line, "[%s] %s is out of reach\n", who, name);
    if (n > 0) say(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    abort();
  }
  return found;
}

/* When `path` names a named pipe: says "[<who>] waiting on <path>" on standard error, then waits until the
   pipe has been opened by a writer and closed again, reading it with `read_fn` (the real read). */
static void wait_on_stall_pipe(const char* who, const char* path, ssize_t (*read_fn)(int, void*, size_t)) {
  struct stat status;
  if (stat(path, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  char line[4400];
  const int n = snprintf(line, sizeof line, "[%s] waiting on %s\n", who, path);
  if (n > 0) say(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
  const int pipe = open(path, O_RDONLY | O_CLOEXEC);
  char byte;
  while (pipe >= 0 && read_fn(pipe, &byte, 1) > 0) {
  }
  if (pipe >= 0) close(pipe);
}
