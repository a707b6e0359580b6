/* Preloaded into the player by tests: stands in for a slow or stuck disk under the saves, and for a display
   connection whose other end is gone. Each part acts only while the file its variable names exists, so that a
   test turns it on at a moment of its choosing (the game held at a count of its updates).
   QUARN_SLOW_SAVES=FILE: each fsync, fdatasync and rename of a file that the text after the first word of FILE
   names (a folder's files when it ends with "/", else every path that holds it) first waits that word's number
   of milliseconds, or, when the word is "hang", for as long as FILE's first word is still "hang" (the test
   lets the call go by removing FILE or giving it another rule), or computes for "spinN"'s N milliseconds without
   leaving the CPU. Each says so on standard error ("[slow-saves] fsync PATH").
   QUARN_SLOW_WRITES=FILE: the same for each write to a regular file that FILE's text names ("[slow-writes] write
   PATH").
   QUARN_KERNEL_HOLD=PIPE: while PIPE exists as a named pipe, a main thread's (one whose thread id is its
   process's id) SDL_GL_SwapWindow first waits in the kernel, where no signal handler runs, until a writer
   opens the pipe: a child sharing its memory opens the pipe, and the kernel holds the thread (blocking no
   signal) until that child ends, as it holds one that made a vfork ("[kernel-hold] swap", once a hold).
   QUARN_CHATTER=FILE: once FILE exists, a main thread's next SDL_GL_SwapWindow first writes as many bytes of
   numbered lines to standard error as FILE's number says, then "[chatter] done" (once).
   QUARN_BREAK_DISPLAY=FILE: a write to a connection to an X server first shuts the connection's sending side,
   so that the write itself fails and raises SIGPIPE, as a write to a connection the server has closed does
   ("[break-display] SIGPIPE on the display's connection", once). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "file_path.h"

// A line on standard error, past this library's own write; a test library has nowhere to report a failure.
static void say(const char* text) {
  const long written = syscall(SYS_write, 2, text, strlen(text));
  (void)written;
}

static void* next(const char* name) {
  void* real = dlsym(RTLD_NEXT, name);
  if (real == NULL) {
    say("[slow-calls] a wrapped call is out of reach\n");
    abort();
  }
  return real;
}

// The file a variable names, read whole when it exists; false otherwise.
static int switched_on(const char* variable, char* text, size_t size) {
  const char* path = getenv(variable);
  if (path == NULL) return 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = read(fd, text, size - 1);
  close(fd);
  text[n > 0 ? n : 0] = '\0';
  return 1;
}


// A text ending with "/" names the files of that folder; any other, the paths that hold it.
static int path_wanted(const char* path, const char* wanted) {
  const size_t length = strlen(wanted);
  if (length == 0 || wanted[length - 1] != '/') return strstr(path, wanted) != NULL;
  return strncmp(path, wanted, length) == 0 && strchr(path + length, '/') == NULL;
}

// Whether the switch file `variable` names still says "hang".
static int still_hung(const char* variable) {
  char rule[512];
  if (!switched_on(variable, rule, sizeof rule)) return 0;
  return strncmp(rule, "hang", 4) == 0 && (rule[4] == ' ' || rule[4] == '\n' || rule[4] == '\0');
}

// Holds the calling thread while the switch file `variable` names says "hang": in one wait in the kernel (on
// a change of the file, which the process that holds the call sees as a call that never returns), looking
// again at each change, until the file is gone or says something else.
static void hold_while_hung(const char* variable) {
  const char* path = getenv(variable);
  const int changes = inotify_init1(IN_CLOEXEC);
  if (changes < 0) {
    say("[slow-calls] no inotify: the call is held for ever\n");
    for (;;) pause();
  }
  // Watched before each look, so that no change between the look and the wait is missed.
  while (inotify_add_watch(changes, path, IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF) >= 0 &&
         still_hung(variable)) {
    char events[4096];
    const ssize_t n = read(changes, events, sizeof events);
    (void)n;
  }
  close(changes);
}

// Waits as the switch file `variable` names says, when the path is one it names.
static void slow_down_by(const char* variable, const char* who, const char* call, int dir, const char* name) {
  char rule[512];
  if (!switched_on(variable, rule, sizeof rule)) return;
  char path[4096];
  path_of(dir, name, path, sizeof path);
  char* words = rule;
  const char* delay = strsep(&words, " \n");
  const char* wanted = words != NULL ? strsep(&words, " \n") : "";
  if (delay == NULL || !path_wanted(path, wanted)) return;
  char line[4200];
  snprintf(line, sizeof line, "[%s] %s %s\n", who, call, path);
  say(line);
  if (strcmp(delay, "hang") == 0) {
    hold_while_hung(variable);
    return;
  }
  if (strncmp(delay, "spin", 4) == 0) {
    // Computes instead of waiting: the thread never leaves the CPU by itself.
    const long ms = atol(delay + 4);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long end = (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000 + ms;
    volatile unsigned long sum = 0;
    do {
      for (int i = 0; i < 100000; ++i) sum += (unsigned long)i;
      clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((long long)now.tv_sec * 1000 + now.tv_nsec / 1000000 < end);
    return;
  }
  const long ms = atol(delay);
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

static void slow_down(const char* call, int dir, const char* name) {
  slow_down_by("QUARN_SLOW_SAVES", "slow-saves", call, dir, name);
}

int fsync(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))next("fsync");
  slow_down("fsync", fd, NULL);
  return real(fd);
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))next("fdatasync");
  slow_down("fdatasync", fd, NULL);
  return real(fd);
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (real == NULL) real = (int (*)(const char*, const char*))next("rename");
  slow_down("rename", AT_FDCWD, from);
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static int (*real)(int, const char*, int, const char*);
  if (real == NULL) real = (int (*)(int, const char*, int, const char*))next("renameat");
  slow_down("rename", from_dir, from);
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  static int (*real)(int, const char*, int, const char*, unsigned);
  if (real == NULL) real = (int (*)(int, const char*, int, const char*, unsigned))next("renameat2");
  slow_down("rename", from_dir, from);
  return real(from_dir, from, to_dir, to, flags);
}

// A connection to an X server: a local socket whose peer's name is one of the servers' sockets.
static int display_connection(int fd) {
  struct sockaddr_un peer;
  socklen_t size = sizeof peer;
  memset(&peer, 0, sizeof peer);
  if (getpeername(fd, (struct sockaddr*)&peer, &size) != 0 || peer.sun_family != AF_UNIX) return 0;
  // An abstract name starts with a zero byte.
  const char* name = peer.sun_path[0] == '\0' ? peer.sun_path + 1 : peer.sun_path;
  return strstr(name, ".X11-unix/X") != NULL;
}

static void break_display(int fd) {
  char unused[8];
  if (!switched_on("QUARN_BREAK_DISPLAY", unused, sizeof unused) || !display_connection(fd)) return;
  if (shutdown(fd, SHUT_WR) != 0) return;
  static int said;
  if (!__atomic_exchange_n(&said, 1, __ATOMIC_SEQ_CST)) say("[break-display] SIGPIPE on the display's connection\n");
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
  static ssize_t (*real)(int, const struct iovec*, int);
  if (real == NULL) real = (ssize_t(*)(int, const struct iovec*, int))next("writev");
  break_display(fd);
  return real(fd, vector, count);
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  static ssize_t (*real)(int, const struct msghdr*, int);
  if (real == NULL) real = (ssize_t(*)(int, const struct msghdr*, int))next("sendmsg");
  break_display(fd);
  return real(fd, message, flags);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static ssize_t (*real)(int, const void*, size_t);
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t))next("write");
  break_display(fd);
  struct stat file;
  if (getenv("QUARN_SLOW_WRITES") != NULL && fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
    slow_down_by("QUARN_SLOW_WRITES", "slow-writes", "write", fd, NULL);
  }
  return real(fd, buffer, count);
}

// The child of a hold: it opens the pipe, which waits for a writer, and ends.
static int open_the_hold(void* pipe) {
  const long fd = syscall(SYS_openat, AT_FDCWD, (const char*)pipe, O_RDONLY | O_CLOEXEC, 0);
  (void)fd;
  syscall(SYS_exit, 0);
  return 0;
}

// Holds the calling thread in the kernel while the pipe named by QUARN_KERNEL_HOLD exists: a child that shares
// its memory (as vfork's does) keeps it waiting, killable only and with no signal blocked, until the child
// ends, which it does once a writer has opened the pipe.
static void hold_in_the_kernel(void) {
  const char* pipe = getenv("QUARN_KERNEL_HOLD");
  struct stat status;
  if (pipe == NULL || syscall(SYS_gettid) != getpid() || stat(pipe, &status) != 0 || !S_ISFIFO(status.st_mode)) {
    return;
  }
  say("[kernel-hold] swap\n");
  // The C library's own clone: a thread sanitizer's stand-in for it takes every clone for a fork, and ends a
  // process that has threads.
  typedef int (*Clone)(int (*)(void*), void*, int, void*, ...);
  static Clone libc_clone;
  if (libc_clone == NULL) {
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    libc_clone = libc == NULL ? NULL : (Clone)dlsym(libc, "clone");
    if (libc_clone == NULL) {
      say("[kernel-hold] the C library's clone is out of reach\n");
      abort();
    }
  }
  static char stack[64 * 1024] __attribute__((aligned(16)));
  const pid_t child = libc_clone(open_the_hold, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, (void*)pipe);
  if (child > 0) {
    while (waitpid(child, NULL, 0) < 0 && errno == EINTR) {
    }
  }
}

// Writes the lines QUARN_CHATTER asks for, once: a game that says much at once.
static void chatter(void) {
  static int done;
  char text[64];
  if (done || syscall(SYS_gettid) != getpid() || !switched_on("QUARN_CHATTER", text, sizeof text)) return;
  done = 1;
  const long bytes = atol(text);
  char line[128];
  for (long written = 0, number = 0; written < bytes; ++number) {
    const int length = snprintf(line, sizeof line, "[chatter] %09ld ................................................................\n", number);
    for (int at = 0; at < length;) {
      const long n = syscall(SYS_write, 2, line + at, length - at);
      if (n <= 0) return;
      at += (int)n;
    }
    written += length;
  }
  say("[chatter] done\n");
}

void SDL_GL_SwapWindow(void* window) {
  static void (*real)(void*);
  if (real == NULL) real = (void (*)(void*))next("SDL_GL_SwapWindow");
  hold_in_the_kernel();
  chatter();
  real(window);
}
