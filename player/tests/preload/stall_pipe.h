/* The wait of the stall stand-ins: a named pipe stands for a disk that does not answer until a test lets it. */
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

/* When `path` names a named pipe: says "[<who>] waiting on <path>" on standard error, then waits until the
   pipe has been opened by a writer and closed again, reading it with `read_fn` (the real read). */
static void wait_on_stall_pipe(const char* who, const char* path, ssize_t (*read_fn)(int, void*, size_t)) {
  struct stat status;
  if (stat(path, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  char line[4400];
  const int n = snprintf(line, sizeof line, "[%s] waiting on %s\n", who, path);
  if (n > 0) {
    const ssize_t written = write(2, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    (void)written;  // a test library has nowhere to report a failed write
  }
  const int pipe = open(path, O_RDONLY | O_CLOEXEC);
  char byte;
  while (pipe >= 0 && read_fn(pipe, &byte, 1) > 0) {
  }
  if (pipe >= 0) close(pipe);
}
