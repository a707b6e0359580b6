/* Preloaded by tests (or linked into a test): stands in for a disk whose saves are slow or stall.
   - A sync of a file, or a rename into a folder, where that folder holds a named pipe "saves.stall" first
     says so on standard error ("[stall-saves] waiting on <pipe>"), then waits for the pipe to be opened by a
     writer and closed again; a test holds the disk so, for as long as it likes, and releases it.
   - With QUARN_SLOW_SAVES_MS set, every sync and rename first sleeps that many milliseconds, and the process
     says at its end the longest time between two pictures shown (SDL_GL_SwapWindow), after the first:
     "[stall-saves] longest frame <ms> ms over <n> frames (ended <s> s in); <k> over a second".
   Every call is then the real one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "stall_pipe.h"

static void sleep_ms(long ms) {
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
}

static ssize_t (*real_read(void))(int, void*, size_t) {
  static void* found;
  return (ssize_t(*)(int, void*, size_t))next_function(&found, "stall-saves", "read");
}

// Waits on the pipe "saves.stall" in `folder` (a path), when there is one.
static void stall_in(const char* folder) {
  char pipe_path[4200];
  snprintf(pipe_path, sizeof pipe_path, "%s/saves.stall", folder);
  wait_on_stall_pipe("stall-saves", pipe_path, real_read());
}

static void slow_down(void) {
  const char* ms = getenv("QUARN_SLOW_SAVES_MS");
  if (ms != NULL && atol(ms) > 0) sleep_ms(atol(ms));
}

// The folder of what a descriptor names (a file, unnamed or not, or a folder itself when `is_folder`).
static int folder_of(int fd, int is_folder, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, out, size - 1);
  if (length <= 0 || out[0] != '/') return 0;
  out[length] = '\0';
  if (is_folder) return 1;
  char* slash = strrchr(out, '/');
  if (slash == NULL) return 0;
  *slash = '\0';
  return 1;
}

int fsync(int fd) {
  static void* found;
  char folder[4096];
  if (folder_of(fd, 0, folder, sizeof folder)) stall_in(folder);
  slow_down();
  return ((int (*)(int))next_function(&found, "stall-saves", "fsync"))(fd);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static void* found;
  char folder[4096];
  if (to[0] == '/') {
    snprintf(folder, sizeof folder, "%s", to);
    char* slash = strrchr(folder, '/');
    if (slash != NULL) *slash = '\0';
    stall_in(folder);
  } else if (folder_of(to_dir, 1, folder, sizeof folder)) {
    char joined[4200];
    snprintf(joined, sizeof joined, "%s/%s", folder, to);
    char* slash = strrchr(joined, '/');
    *slash = '\0';
    stall_in(joined);
  }
  slow_down();
  return ((int (*)(int, const char*, int, const char*))next_function(&found, "stall-saves", "renameat"))(
      from_dir, from, to_dir, to);
}

int rename(const char* from, const char* to) { return renameat(AT_FDCWD, from, AT_FDCWD, to); }

// The pictures shown, the longest time between two of them and how many such times passed a second.
static long frames;
static long over_a_second;
static double first_swap;
static double last_swap;
static double longest_gap;
static double longest_at;  // seconds after the first picture that the longest frame ended

static double now_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

void SDL_GL_SwapWindow(void* window) {
  static void* found;
  ((void (*)(void*))next_function(&found, "stall-saves", "SDL_GL_SwapWindow"))(window);
  const double t = now_seconds();
  if (frames == 0) first_swap = t;
  if (frames > 0 && t - last_swap > 1.0) ++over_a_second;
  if (frames > 0 && t - last_swap > longest_gap) {
    longest_gap = t - last_swap;
    longest_at = t - first_swap;
  }
  last_swap = t;
  ++frames;
}

__attribute__((destructor)) static void report(void) {
  if (getenv("QUARN_SLOW_SAVES_MS") == NULL || frames == 0) return;
  char line[160];
  const int n = snprintf(line, sizeof line,
                         "[stall-saves] longest frame %.0f ms over %ld frames (ended %.1f s in); %ld over a second\n",
                         longest_gap * 1000.0, frames, longest_at, over_a_second);
  if (n > 0) say(line, (size_t)n);
}
