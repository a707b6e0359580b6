/* Preloaded into the player by a test: wraps SDL_GL_SwapWindow as overlays do, counts the calls and says
   how many there were when the process ends. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

// A line on standard error; a test library has nowhere to report a failed write.
static void say(const char* text, size_t size) {
  const ssize_t written = write(2, text, size);
  (void)written;
}

static long swaps;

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
}

__attribute__((destructor)) static void report(void) {
  char line[64];
  const int n = snprintf(line, sizeof line, "[swap-counter] %ld\n", swaps);
  if (n > 0) say(line, (size_t)n);
}
