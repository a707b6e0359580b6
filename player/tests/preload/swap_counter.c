/* Preloaded into the player by a test: wraps SDL_GL_SwapWindow as overlays do, counts the calls and says
   how many there were when the process ends. With QUARN_SWAP_COUNT_FILE=FILE, the count so far is also kept
   in FILE's first eight bytes (mapped shared), for a test that counts the pictures shown while the player
   runs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

// A line on standard error; a test library has nowhere to report a failed write.
static void say(const char* text, size_t size) {
  const ssize_t written = write(2, text, size);
  (void)written;
}

static long swaps;
static int64_t* shown; /* the shared count, or NULL */

__attribute__((constructor)) static void map_count(void) {
  const char* path = getenv("QUARN_SWAP_COUNT_FILE");
  if (path == NULL) return;
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, sizeof *shown) != 0) return;
  void* at = mmap(NULL, sizeof *shown, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (at != MAP_FAILED) shown = (int64_t*)at;
}

void SDL_GL_SwapWindow(void* window) {
  static void (*real)(void*);
  if (real == NULL) real = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
  if (real == NULL) {
    static const char message[] = "[swap-counter] SDL_GL_SwapWindow is out of reach\n";
    say(message, sizeof message - 1);
    abort();
  }
  ++swaps;
  real(window);
  if (shown != NULL) __atomic_store_n(shown, swaps, __ATOMIC_RELEASE);
}

__attribute__((destructor)) static void report(void) {
  char line[64];
  const int n = snprintf(line, sizeof line, "[swap-counter] %ld\n", swaps);
  if (n > 0) say(line, (size_t)n);
}
