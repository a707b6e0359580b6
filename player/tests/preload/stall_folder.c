/* Preloaded into the player by tests: stands in for a disk under one folder that stops answering at a moment
   the test chooses (a network home whose server went away, a USB disk that sleeps), and notes which of the
   process's file calls there came from its main thread.
   QUARN_STALL_FOLDER=DIR: the folder. A call is "under" it when a path it names lies inside DIR, or a
   descriptor or stream it is given refers to a file inside DIR (DIR itself counts for the listing calls: its
   entries lie inside it; opening or locking DIR itself does not).
   QUARN_STALL_PIPE=PIPE: while PIPE exists as a named pipe, every call under DIR, on any thread, first waits
   until a writer has opened the pipe and closed it again; a test lets the disk go by opening the pipe for
   writing, removing it and closing it.
   QUARN_STALL_RECORD=FILE: from the moment PIPE first existed, every call under DIR made by a main thread
   (one whose thread id is its process's id) adds a line to FILE, before it waits:
     "<call> <path> [<pid>] <module>+0x<offset> ..." (the caller's stack, innermost first).
   QUARN_STALL_SPARE_MAIN=1: main threads' calls are noted but do not wait, so that one run lists them all.
   The calls caught are the public entry points that the player, the C library's streams and the C++ library
   reach the kernel's file calls through (the C library's own internal calls cannot be wrapped): the list
   quarn_stall_folder_calls names them all, and the test of this stand-in makes each. */
#define _GNU_SOURCE
/* This file defines the C library's own entry points: their fortified inline forms must not stand in the way. */
#undef _FORTIFY_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "file_path.h"
#include "stall_pipe.h"

#define WHO "stall-folder"

/* Every call wrapped here, by the name the record gives it. */
const char* const quarn_stall_folder_calls[] = {
    "open", "open64", "openat", "openat64", "__open_2", "__open64_2", "__openat_2", "__openat64_2", "creat",
    "creat64", "fopen", "fopen64", "freopen", "freopen64", "read", "__read_chk", "pread", "pread64",
    "__pread_chk", "__pread64_chk", "readv", "preadv", "preadv64", "write", "pwrite", "pwrite64", "writev",
    "pwritev", "pwritev64", "fsync", "fdatasync", "syncfs", "rename", "renameat", "renameat2", "mkdir",
    "mkdirat", "rmdir", "unlink", "unlinkat", "link", "linkat", "symlink", "symlinkat", "readlink",
    "__readlink_chk", "readlinkat", "realpath", "__realpath_chk", "opendir", "fdopendir", "readdir", "readdir64",
    "getdents64", "scandir", "scandir64", "stat", "stat64", "lstat", "lstat64", "fstat", "fstat64", "fstatat",
    "fstatat64", "statx", "access", "faccessat", "eaccess", "euidaccess", "truncate", "truncate64", "ftruncate",
    "ftruncate64", "chmod", "fchmod", "fchmodat", "utimensat", "futimens", "fallocate", "fallocate64",
    "posix_fallocate", "posix_fallocate64", "copy_file_range", "sendfile", "sendfile64", "close", "fread",
    "__fread_chk", "fread_unlocked", "fgets", "__fgets_chk", "fgetc", "getc", "_IO_getc", "getline", "getdelim", "__getdelim", "__uflow",
    "fwrite", "fwrite_unlocked", "fputs", "fputs_unlocked", "fputc", "putc", "_IO_putc", "putc_unlocked",
    "fputc_unlocked", "puts", "putchar", "printf", "__printf_chk", "vprintf", "__vprintf_chk", "fprintf",
    "__fprintf_chk", "vfprintf", "__overflow", "__vfprintf_chk", "dprintf", "__dprintf_chk", "vdprintf", "__vdprintf_chk",
    "fflush", "fflush_unlocked", "fclose", NULL};

// Set by check_path and check_fd while they work, so that any wrapped call reached from inside
// them (through getenv, backtrace, dladdr and the like) goes straight to the real call instead of
// checking again and recursing. It is per thread, so one thread's check never lets another
// thread's call pass unchecked.
static __thread int busy; /* this thread is inside the stand-in already */

// Open and read go straight to the kernel, past this library's own open and read wrappers;
// raw_read is handed to wait_on_stall_pipe so that its wait on the pipe is not itself a wrapped
// call.
static long raw_open(const char* path, int flags, int mode) { return syscall(SYS_openat, AT_FDCWD, path, flags, mode); }
static ssize_t raw_read(int fd, void* buffer, size_t count) { return syscall(SYS_read, fd, buffer, count); }

static const char* folder(void) {
  const char* dir = getenv("QUARN_STALL_FOLDER");
  return dir != NULL && dir[0] == '/' ? dir : NULL;
}

/* Whether `path` lies inside the folder, or (with `itself`) is the folder. */
static int inside(const char* path, int itself) {
  // path_of always yields an absolute path (or an empty one), so a plain prefix comparison is
  // enough once the folder's trailing slashes are trimmed.
  const char* dir = folder();
  if (dir == NULL || path == NULL) return 0;
  // Example: DIR "/home/u/saves//" is trimmed to length 13, "/home/u/saves".
  size_t length = strlen(dir);
  while (length > 1 && dir[length - 1] == '/') --length;
  // "/home/u/savesX" shares the prefix but fails below, because path[13] is 'X' and not '/'.
  if (strncmp(path, dir, length) != 0) return 0;
  // "/home/u/saves" itself counts only when the caller passes itself = 1, which the listing calls
  // do.
  if (path[length] == '\0') return itself;
  // "/home/u/saves/a" is inside. "/home/u/saves/" is not, because nothing follows the slash.
  return path[length] == '/' && path[length + 1] != '\0';
}


// The stat goes to the kernel directly, past the stat wrappers below. Only a named pipe counts: a
// regular file or a folder at PIPE leaves the stall off.
static int switched_on(void) {
  const char* pipe = getenv("QUARN_STALL_PIPE");
  struct stat status;
  return pipe != NULL && syscall(SYS_newfstatat, AT_FDCWD, pipe, &status, 0) == 0 && S_ISFIFO(status.st_mode);
}

// It latches and is never cleared, so once the pipe has existed, main-thread calls are still noted
// after the test removes the pipe. Any thread may set it, hence the atomic access.
static int ever_on; /* the pipe existed once: the main thread's calls are noted from then on */

// Only a thread whose id equals its process id is noted, and only when QUARN_STALL_RECORD is set.
// The line is built in one buffer and appended with a single write.
static void note(const char* call, const char* path) {
  const char* record = getenv("QUARN_STALL_RECORD");
  if (record == NULL || syscall(SYS_gettid) != getpid()) return;
  char line[8192];
  int n = snprintf(line, sizeof line, "%s %s [%d]", call, path, (int)getpid());
  void* frames[40];
  // At most 40 frames are taken, innermost first; frames belonging to this library are dropped
  // below.
  const int count = backtrace(frames, 40);
  Dl_info own;
  // Finds this library's own load base so its frames can be recognised. When that lookup fails,
  // the base is NULL.
  if (dladdr((void*)note, &own) == 0) own.dli_fbase = NULL;
  // The loop stops while fewer than 200 bytes are left, so each frame's " module+0xoffset" fits
  // whole. It also stops on a snprintf error (n <= 0).
  for (int i = 0; i < count && n > 0 && (size_t)n < sizeof line - 200; ++i) {
    Dl_info info;
    const char* module = "?";
    uintptr_t base = 0;
    if (dladdr(frames[i], &info) != 0 && info.dli_fbase == own.dli_fbase) continue;  // the stand-in's own
    if (dladdr(frames[i], &info) != 0 && info.dli_fname != NULL) {
      // The module is given by its base name and the offset from its load base, which stays the
      // same from run to run. Example: frame 0x7f0000001234 in /lib/libc.so.6 loaded at
      // 0x7f0000000000 gives "libc.so.6+0x1234". An unresolved frame keeps "?" and its absolute
      // address.
      module = strrchr(info.dli_fname, '/') != NULL ? strrchr(info.dli_fname, '/') + 1 : info.dli_fname;
      base = (uintptr_t)info.dli_fbase;
    }
    n += snprintf(line + n, sizeof line - (size_t)n, " %s+0x%lx", module, (unsigned long)((uintptr_t)frames[i] - base));
  }
  // After an snprintf error or truncation, n no longer matches the text, so the real length is
  // taken. Even at 8191 characters the newline then overwrites the terminator and still fits.
  if (n <= 0 || (size_t)n >= sizeof line - 1) n = (int)strlen(line);
  line[n++] = '\n';
  // The record is opened and closed for each line, with O_APPEND, so lines from several processes
  // sharing FILE land whole at its end; the "[pid]" in each line tells them apart.
  const long fd = raw_open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const long written = syscall(SYS_write, fd, line, (size_t)n);
  (void)written;
  syscall(SYS_close, fd);
}

/* A call under the folder: noted when the main thread makes it, then held while the pipe exists. */
static void under_folder(const char* call, const char* path) {
  // A sighting of the pipe from any thread turns on noting for every later call.
  if (switched_on()) __atomic_store_n(&ever_on, 1, __ATOMIC_RELAXED);
  // Until the pipe has existed once, calls under the folder are neither noted nor held.
  if (!__atomic_load_n(&ever_on, __ATOMIC_RELAXED)) return;
  // Noted before any wait, so the record shows a held main-thread call even if it never returns.
  note(call, path);
  const char* spare = getenv("QUARN_STALL_SPARE_MAIN");
  // With QUARN_STALL_SPARE_MAIN starting with '1', main threads are noted but never held, so one
  // run can list every main-thread call.
  if (spare != NULL && spare[0] == '1' && syscall(SYS_gettid) == getpid()) return;
  const char* pipe = getenv("QUARN_STALL_PIPE");
  // Checked again because ever_on may be left over from an earlier stall: once the test has
  // removed the pipe, calls are still noted but no longer held.
  if (switched_on()) wait_on_stall_pipe(WHO, pipe, raw_read);
}

/* The calls' checks, each a no-op when the thread is already inside the stand-in or nothing is named. */
static void check_path(const char* call, int dir, const char* name, int itself) {
  // A NULL name, an unset folder or a nested call returns without looking at the path.
  if (busy || folder() == NULL || name == NULL) return;
  // Set before path_of and inside, since getenv and everything after it run with the guard up; it
  // is cleared only after any wait has ended.
  busy = 1;
  char path[4096];
  // An absolute name is taken as it stands. A relative one is joined to the link target of
  // /proc/self/cwd or /proc/self/fd/<dir>, so openat(dirfd, "x") under DIR is caught.
  path_of(dir, name, path, sizeof path);
  if (inside(path, itself)) under_folder(call, path);
  busy = 0;
}

// The descriptor's path is the target of /proc/self/fd/<fd>. A pipe or socket has a target such as
// "pipe:[...]", which does not start with the folder, so it never counts.
static void check_fd(const char* call, int fd, int itself) {
  if (busy || folder() == NULL || fd < 0) return;
  busy = 1;
  char path[4096];
  path_of(fd, NULL, path, sizeof path);
  if (inside(path, itself)) under_folder(call, path);
  busy = 0;
}

// A stream is checked by the descriptor beneath it; a NULL stream is skipped.
static void check_stream(const char* call, FILE* stream) {
  if (stream != NULL) check_fd(call, fileno(stream), 0);
}

// Each wrapped name has its own static slot, which the name's wrapper hands to next_function with
// the name's text; the result is cast to the wrapper's own function type.
#define REAL(type, name) ((type)next_function(&name##_slot, WHO, #name))
// Defines one static slot for each wrapped name, so the slots of different names never share
// storage.
#define SLOT(name) static void* name##_slot;

/* ---- paths ---- */

/* The mode of an open that creates, else 0. */
#define OPEN_MODE(flags, mode)              \
  do {                                      \
    if ((flags) & (O_CREAT | __O_TMPFILE)) { \
      va_list list;                         \
      va_start(list, flags);                \
      mode = va_arg(list, int);             \
      va_end(list);                         \
    }                                       \
  } while (0)

// The mode is read from the variadic part only when O_CREAT or O_TMPFILE is given, and is 0
// otherwise. The open itself is passed with itself = 0, so opening DIR is not a call under it.
#define WRAP_OPEN(name)                                                       \
  SLOT(name)                                                                  \
  int name(const char* path, int flags, ...) {                                \
    int mode = 0;                                                             \
    OPEN_MODE(flags, mode);                                                   \
    check_path(#name, AT_FDCWD, path, 0);                                     \
    return REAL(int (*)(const char*, int, ...), name)(path, flags, mode);     \
  }
// open and open64 share the same wrapper shape and differ only in the real function they reach.
WRAP_OPEN(open)
WRAP_OPEN(open64)

#define WRAP_OPENAT(name)                                                             \
  SLOT(name)                                                                          \
  int name(int dir, const char* path, int flags, ...) {                               \
    int mode = 0;                                                                     \
    OPEN_MODE(flags, mode);                                                           \
    check_path(#name, dir, path, 0);                                                  \
    return REAL(int (*)(int, const char*, int, ...), name)(dir, path, flags, mode);   \
  }
WRAP_OPENAT(openat)
WRAP_OPENAT(openat64)

#define WRAP_OPEN_2(name)                                  \
  SLOT(name)                                               \
  int name(const char* path, int flags) {                  \
    check_path(#name, AT_FDCWD, path, 0);                  \
    return REAL(int (*)(const char*, int), name)(path, flags); \
  }
WRAP_OPEN_2(__open_2)
WRAP_OPEN_2(__open64_2)

#define WRAP_OPENAT_2(name)                                            \
  SLOT(name)                                                           \
  int name(int dir, const char* path, int flags) {                     \
    check_path(#name, dir, path, 0);                                   \
    return REAL(int (*)(int, const char*, int), name)(dir, path, flags); \
  }
WRAP_OPENAT_2(__openat_2)
WRAP_OPENAT_2(__openat64_2)

/* A call on one path, seen from the working folder: int name(const char*, ARGS). */
#define WRAP_PATH(ret, name, params, args)             \
  SLOT(name)                                           \
  ret(name) params {                                    \
    check_path(#name, AT_FDCWD, path, 0);              \
    return REAL(ret(*) params, name) args;             \
  }
WRAP_PATH(int, creat, (const char* path, mode_t mode), (path, mode))
WRAP_PATH(int, creat64, (const char* path, mode_t mode), (path, mode))
WRAP_PATH(FILE*, fopen, (const char* path, const char* how), (path, how))
WRAP_PATH(FILE*, fopen64, (const char* path, const char* how), (path, how))
WRAP_PATH(int, mkdir, (const char* path, mode_t mode), (path, mode))
WRAP_PATH(int, rmdir, (const char* path), (path))
WRAP_PATH(int, unlink, (const char* path), (path))
WRAP_PATH(ssize_t, readlink, (const char* path, char* out, size_t size), (path, out, size))
WRAP_PATH(ssize_t, __readlink_chk, (const char* path, char* out, size_t size, size_t room), (path, out, size, room))
WRAP_PATH(char*, realpath, (const char* path, char* out), (path, out))
WRAP_PATH(char*, __realpath_chk, (const char* path, char* out, size_t room), (path, out, room))
WRAP_PATH(int, stat, (const char* path, struct stat* out), (path, out))
WRAP_PATH(int, stat64, (const char* path, struct stat64* out), (path, out))
WRAP_PATH(int, lstat, (const char* path, struct stat* out), (path, out))
WRAP_PATH(int, lstat64, (const char* path, struct stat64* out), (path, out))
WRAP_PATH(int, access, (const char* path, int how), (path, how))
WRAP_PATH(int, eaccess, (const char* path, int how), (path, how))
WRAP_PATH(int, euidaccess, (const char* path, int how), (path, how))
WRAP_PATH(int, truncate, (const char* path, off_t size), (path, size))
WRAP_PATH(int, truncate64, (const char* path, off64_t size), (path, size))
WRAP_PATH(int, chmod, (const char* path, mode_t mode), (path, mode))

/* The same seen from the folder open as `dir`. */
#define WRAP_PATH_AT(ret, name, params, args)          \
  SLOT(name)                                           \
  ret(name) params {                                    \
    check_path(#name, dir, path, 0);                   \
    return REAL(ret(*) params, name) args;             \
  }
WRAP_PATH_AT(int, mkdirat, (int dir, const char* path, mode_t mode), (dir, path, mode))
WRAP_PATH_AT(int, unlinkat, (int dir, const char* path, int flags), (dir, path, flags))
WRAP_PATH_AT(ssize_t, readlinkat, (int dir, const char* path, char* out, size_t size), (dir, path, out, size))
WRAP_PATH_AT(int, fstatat, (int dir, const char* path, struct stat* out, int flags), (dir, path, out, flags))
WRAP_PATH_AT(int, fstatat64, (int dir, const char* path, struct stat64* out, int flags), (dir, path, out, flags))
WRAP_PATH_AT(int, statx, (int dir, const char* path, int flags, unsigned mask, struct statx* out),
             (dir, path, flags, mask, out))
WRAP_PATH_AT(int, faccessat, (int dir, const char* path, int how, int flags), (dir, path, how, flags))
WRAP_PATH_AT(int, fchmodat, (int dir, const char* path, mode_t mode, int flags), (dir, path, mode, flags))
WRAP_PATH_AT(int, utimensat, (int dir, const char* path, const struct timespec times[2], int flags),
             (dir, path, times, flags))

#define WRAP_FREOPEN(name)                                                  \
  SLOT(name)                                                                \
  FILE* name(const char* path, const char* how, FILE* stream) {             \
    check_path(#name, AT_FDCWD, path, 0);                                   \
    check_stream(#name, stream);                                            \
    return REAL(FILE * (*)(const char*, const char*, FILE*), name)(path, how, stream); \
  }
WRAP_FREOPEN(freopen)
WRAP_FREOPEN(freopen64)

/* Calls that name two paths: either under the folder holds it. */
#define WRAP_TWO_PATHS(name, params, args, from_dir, to_dir) \
  SLOT(name)                                                 \
  int(name) params {                                         \
    check_path(#name, from_dir, from, 0);                    \
    check_path(#name, to_dir, to, 0);                        \
    return REAL(int(*) params, name) args;                   \
  }
WRAP_TWO_PATHS(rename, (const char* from, const char* to), (from, to), AT_FDCWD, AT_FDCWD)
WRAP_TWO_PATHS(link, (const char* from, const char* to), (from, to), AT_FDCWD, AT_FDCWD)
WRAP_TWO_PATHS(renameat, (int from_dir, const char* from, int to_dir, const char* to),
               (from_dir, from, to_dir, to), from_dir, to_dir)
WRAP_TWO_PATHS(renameat2, (int from_dir, const char* from, int to_dir, const char* to, unsigned flags),
               (from_dir, from, to_dir, to, flags), from_dir, to_dir)

SLOT(linkat)
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  /* AT_EMPTY_PATH names the file open as from_dir itself (an unnamed file given its name). */
  if ((flags & AT_EMPTY_PATH) && from[0] == '\0') {
    // With AT_EMPTY_PATH and an empty name, the source is the file open as from_dir, so its
    // descriptor is checked rather than a path.
    check_fd("linkat", from_dir, 0);
  } else {
    check_path("linkat", from_dir, from, 0);
  }
  // The new name is checked separately, so linking into the folder from outside it is held as
  // well.
  check_path("linkat", to_dir, to, 0);
  return REAL(int (*)(int, const char*, int, const char*, int), linkat)(from_dir, from, to_dir, to, flags);
}

// Only the link's own path is checked: the target is stored as text and is not reached by the
// call.
SLOT(symlink)
int symlink(const char* target, const char* path) {
  check_path("symlink", AT_FDCWD, path, 0);
  return REAL(int (*)(const char*, const char*), symlink)(target, path);
}

// As for symlink, dir resolves only the new link's path and never the target.
SLOT(symlinkat)
int symlinkat(const char* target, int dir, const char* path) {
  check_path("symlinkat", dir, path, 0);
  return REAL(int (*)(const char*, int, const char*), symlinkat)(target, dir, path);
}

/* Listings: the folder's own entries lie inside it. */
SLOT(opendir)
DIR* opendir(const char* path) {
  // itself = 1: listing DIR reads its entries, which lie inside it.
  check_path("opendir", AT_FDCWD, path, 1);
  return REAL(DIR * (*)(const char*), opendir)(path);
}

// Both scandir forms check the listed folder with itself = 1 before the real call reads it.
#define WRAP_SCANDIR(name, entry)                                                                    \
  SLOT(name)                                                                                         \
  int name(const char* path, struct entry*** list, int (*keep)(const struct entry*),                 \
           int (*order)(const struct entry**, const struct entry**)) {                               \
    check_path(#name, AT_FDCWD, path, 1);                                                            \
    return REAL(int (*)(const char*, struct entry***, int (*)(const struct entry*),                  \
                        int (*)(const struct entry**, const struct entry**)),                        \
                name)(path, list, keep, order);                                                      \
  }
// The 64-bit form differs only in its entry type.
WRAP_SCANDIR(scandir, dirent)
WRAP_SCANDIR(scandir64, dirent64)

SLOT(fdopendir)
DIR* fdopendir(int fd) {
  // fdopendir counts DIR's own descriptor, just as opendir counts DIR's path.
  check_fd("fdopendir", fd, 1);
  return REAL(DIR * (*)(int), fdopendir)(fd);
}

SLOT(readdir)
struct dirent* readdir(DIR* dir) {
  // Each readdir of DIR is checked through the stream's descriptor, which refers to DIR itself,
  // hence itself = 1.
  check_fd("readdir", dirfd(dir), 1);
  return REAL(struct dirent * (*)(DIR*), readdir)(dir);
}

SLOT(readdir64)
struct dirent64* readdir64(DIR* dir) {
  // Same check as readdir, for the 64-bit entry form.
  check_fd("readdir64", dirfd(dir), 1);
  return REAL(struct dirent64 * (*)(DIR*), readdir64)(dir);
}

// The raw listing call is treated the same way as readdir, folder itself included.
SLOT(getdents64)
ssize_t getdents64(int fd, void* buffer, size_t size) {
  check_fd("getdents64", fd, 1);
  return REAL(ssize_t(*)(int, void*, size_t), getdents64)(fd, buffer, size);
}

/* ---- descriptors ---- */

#define WRAP_FD(ret, name, params, args)  \
  SLOT(name)                              \
  ret(name) params {                       \
    check_fd(#name, fd, 0);               \
    return REAL(ret(*) params, name) args; \
  }
// Every descriptor call, close included, is checked by the descriptor's current path. A file
// renamed out of DIR while open is therefore no longer caught.
WRAP_FD(ssize_t, read, (int fd, void* buffer, size_t count), (fd, buffer, count))
WRAP_FD(ssize_t, __read_chk, (int fd, void* buffer, size_t count, size_t room), (fd, buffer, count, room))
WRAP_FD(ssize_t, pread, (int fd, void* buffer, size_t count, off_t at), (fd, buffer, count, at))
WRAP_FD(ssize_t, pread64, (int fd, void* buffer, size_t count, off64_t at), (fd, buffer, count, at))
WRAP_FD(ssize_t, __pread_chk, (int fd, void* buffer, size_t count, off_t at, size_t room),
        (fd, buffer, count, at, room))
WRAP_FD(ssize_t, __pread64_chk, (int fd, void* buffer, size_t count, off64_t at, size_t room),
        (fd, buffer, count, at, room))
WRAP_FD(ssize_t, readv, (int fd, const struct iovec* parts, int count), (fd, parts, count))
WRAP_FD(ssize_t, preadv, (int fd, const struct iovec* parts, int count, off_t at), (fd, parts, count, at))
WRAP_FD(ssize_t, preadv64, (int fd, const struct iovec* parts, int count, off64_t at), (fd, parts, count, at))
WRAP_FD(ssize_t, write, (int fd, const void* buffer, size_t count), (fd, buffer, count))
WRAP_FD(ssize_t, pwrite, (int fd, const void* buffer, size_t count, off_t at), (fd, buffer, count, at))
WRAP_FD(ssize_t, pwrite64, (int fd, const void* buffer, size_t count, off64_t at), (fd, buffer, count, at))
WRAP_FD(ssize_t, writev, (int fd, const struct iovec* parts, int count), (fd, parts, count))
WRAP_FD(ssize_t, pwritev, (int fd, const struct iovec* parts, int count, off_t at), (fd, parts, count, at))
WRAP_FD(ssize_t, pwritev64, (int fd, const struct iovec* parts, int count, off64_t at), (fd, parts, count, at))
WRAP_FD(int, fsync, (int fd), (fd))
WRAP_FD(int, fdatasync, (int fd), (fd))
WRAP_FD(int, syncfs, (int fd), (fd))
WRAP_FD(int, fstat, (int fd, struct stat* out), (fd, out))
WRAP_FD(int, fstat64, (int fd, struct stat64* out), (fd, out))
WRAP_FD(int, ftruncate, (int fd, off_t size), (fd, size))
WRAP_FD(int, ftruncate64, (int fd, off64_t size), (fd, size))
WRAP_FD(int, fchmod, (int fd, mode_t mode), (fd, mode))
WRAP_FD(int, futimens, (int fd, const struct timespec times[2]), (fd, times))
WRAP_FD(int, fallocate, (int fd, int how, off_t at, off_t size), (fd, how, at, size))
WRAP_FD(int, fallocate64, (int fd, int how, off64_t at, off64_t size), (fd, how, at, size))
WRAP_FD(int, posix_fallocate, (int fd, off_t at, off_t size), (fd, at, size))
WRAP_FD(int, posix_fallocate64, (int fd, off64_t at, off64_t size), (fd, at, size))
WRAP_FD(int, close, (int fd), (fd))

SLOT(copy_file_range)
ssize_t copy_file_range(int from, off64_t* from_at, int to, off64_t* to_at, size_t count, unsigned flags) {
  // Copying is held when either end lies under the folder.
  check_fd("copy_file_range", from, 0);
  check_fd("copy_file_range", to, 0);
  // Both ends have been checked; the real call runs only after any wait for either has ended.
  return REAL(ssize_t(*)(int, off64_t*, int, off64_t*, size_t, unsigned), copy_file_range)(from, from_at, to, to_at,
                                                                                          count, flags);
}

// sendfile takes the destination first; both ends are checked.
#define WRAP_SENDFILE(name, offset)                                                    \
  SLOT(name)                                                                           \
  ssize_t name(int to, int from, offset* at, size_t count) {                           \
    check_fd(#name, from, 0);                                                          \
    check_fd(#name, to, 0);                                                            \
    return REAL(ssize_t(*)(int, int, offset*, size_t), name)(to, from, at, count);     \
  }
// sendfile64 differs only in its offset type.
WRAP_SENDFILE(sendfile, off_t)
WRAP_SENDFILE(sendfile64, off64_t)

SLOT(vdprintf)
int vdprintf(int fd, const char* format, va_list args) {
  // Checks the descriptor and then hands the caller's va_list on unchanged.
  check_fd("vdprintf", fd, 0);
  return REAL(int (*)(int, const char*, va_list), vdprintf)(fd, format, args);
}

SLOT(__vdprintf_chk)
int __vdprintf_chk(int fd, int flag, const char* format, va_list args) {
  // The checked form carries an extra flag, passed through as given.
  check_fd("__vdprintf_chk", fd, 0);
  return REAL(int (*)(int, int, const char*, va_list), __vdprintf_chk)(fd, flag, format, args);
}

// Resolves "vdprintf" through its own slot instead of calling this library's vdprintf, so the call
// is checked and noted once, under the name dprintf.
int dprintf(int fd, const char* format, ...) {
  static void* vdprintf_slot_here;
  // The descriptor is checked before va_start, so any wait happens before the arguments are read.
  check_fd("dprintf", fd, 0);
  va_list args;
  va_start(args, format);
  const int n = ((int (*)(int, const char*, va_list))next_function(&vdprintf_slot_here, WHO, "vdprintf"))(fd, format,
                                                                                                          args);
  va_end(args);
  return n;
}

// Same shape as dprintf: it goes to "__vdprintf_chk" through its own slot, so one check is made
// under this name.
int __dprintf_chk(int fd, int flag, const char* format, ...) {
  static void* chk_slot_here;
  check_fd("__dprintf_chk", fd, 0);
  va_list args;
  va_start(args, format);
  // The flag is passed through between the descriptor and the format, in the order the checked
  // form takes them.
  const int n = ((int (*)(int, int, const char*, va_list))next_function(&chk_slot_here, WHO, "__vdprintf_chk"))(
      fd, flag, format, args);
  va_end(args);
  return n;
}

/* ---- streams ---- */

#define WRAP_STREAM(ret, name, params, args) \
  SLOT(name)                                 \
  ret(name) params {                          \
    check_stream(#name, stream);             \
    return REAL(ret(*) params, name) args;   \
  }
// Each stream call checks the stream's descriptor before the real call; the order of arguments is
// kept as the caller gave it.
WRAP_STREAM(size_t, fread, (void* out, size_t size, size_t count, FILE* stream), (out, size, count, stream))
WRAP_STREAM(size_t, __fread_chk, (void* out, size_t room, size_t size, size_t count, FILE* stream),
            (out, room, size, count, stream))
WRAP_STREAM(size_t, fread_unlocked, (void* out, size_t size, size_t count, FILE* stream), (out, size, count, stream))
WRAP_STREAM(char*, fgets, (char* out, int size, FILE* stream), (out, size, stream))
WRAP_STREAM(char*, __fgets_chk, (char* out, size_t room, int size, FILE* stream), (out, room, size, stream))
WRAP_STREAM(int, fgetc, (FILE* stream), (stream))
WRAP_STREAM(int, getc, (FILE* stream), (stream))
WRAP_STREAM(int, _IO_getc, (FILE* stream), (stream))
WRAP_STREAM(ssize_t, getline, (char** line, size_t* size, FILE* stream), (line, size, stream))
WRAP_STREAM(ssize_t, getdelim, (char** line, size_t* size, int end, FILE* stream), (line, size, end, stream))
/* What the headers' inline getline, getc_unlocked and putc_unlocked call when the buffer cannot serve. */
WRAP_STREAM(ssize_t, __getdelim, (char** line, size_t* size, int end, FILE* stream), (line, size, end, stream))
WRAP_STREAM(int, __uflow, (FILE* stream), (stream))
WRAP_STREAM(int, __overflow, (FILE* stream, int c), (stream, c))
WRAP_STREAM(size_t, fwrite, (const void* in, size_t size, size_t count, FILE* stream), (in, size, count, stream))
WRAP_STREAM(size_t, fwrite_unlocked, (const void* in, size_t size, size_t count, FILE* stream),
            (in, size, count, stream))
WRAP_STREAM(int, fputs, (const char* text, FILE* stream), (text, stream))
WRAP_STREAM(int, fputs_unlocked, (const char* text, FILE* stream), (text, stream))
WRAP_STREAM(int, fputc, (int c, FILE* stream), (c, stream))
WRAP_STREAM(int, putc, (int c, FILE* stream), (c, stream))
WRAP_STREAM(int, _IO_putc, (int c, FILE* stream), (c, stream))
WRAP_STREAM(int, putc_unlocked, (int c, FILE* stream), (c, stream))
WRAP_STREAM(int, fputc_unlocked, (int c, FILE* stream), (c, stream))
WRAP_STREAM(int, vfprintf, (FILE* stream, const char* format, va_list args), (stream, format, args))
WRAP_STREAM(int, __vfprintf_chk, (FILE* stream, int flag, const char* format, va_list args),
            (stream, flag, format, args))
WRAP_STREAM(int, fclose, (FILE* stream), (stream))

/* fflush(NULL) flushes every stream: the standard ones stand for them. */
#define WRAP_FLUSH(name)                                  \
  SLOT(name)                                              \
  int name(FILE* stream) {                                \
    if (stream == NULL) {                                 \
      check_stream(#name, stdout);                        \
      check_stream(#name, stderr);                        \
    } else {                                              \
      check_stream(#name, stream);                        \
    }                                                     \
    return REAL(int (*)(FILE*), name)(stream);            \
  }
WRAP_FLUSH(fflush)
WRAP_FLUSH(fflush_unlocked)

SLOT(puts)
int puts(const char* text) {
  // puts writes to stdout, so stdout's descriptor is what is checked; it matters only when stdout
  // is redirected under DIR.
  check_stream("puts", stdout);
  return REAL(int (*)(const char*), puts)(text);
}

SLOT(putchar)
int putchar(int c) {
  // putchar checks stdout just as puts does.
  check_stream("putchar", stdout);
  return REAL(int (*)(int), putchar)(c);
}

SLOT(vprintf)
int vprintf(const char* format, va_list args) {
  // vprintf and __vprintf_chk always print to stdout, so stdout is checked.
  check_stream("vprintf", stdout);
  return REAL(int (*)(const char*, va_list), vprintf)(format, args);
}

SLOT(__vprintf_chk)
int __vprintf_chk(int flag, const char* format, va_list args) {
  // The checked variant of vprintf; the flag is passed through unchanged.
  check_stream("__vprintf_chk", stdout);
  return REAL(int (*)(int, const char*, va_list), __vprintf_chk)(flag, format, args);
}

/* The variadic printers go through the real va_list forms, found apart from the wrappers above. */
static int print_to(const char* call, FILE* stream, const char* format, va_list args) {
  // One slot for "vfprintf" is shared by printf and fprintf, apart from the vfprintf wrapper's, so
  // each print is noted once under its own name.
  static void* slot;
  check_stream(call, stream);
  return ((int (*)(FILE*, const char*, va_list))next_function(&slot, WHO, "vfprintf"))(stream, format, args);
}

static int print_checked_to(const char* call, FILE* stream, int flag, const char* format, va_list args) {
  // The same as print_to, for the checked printers, through the "__vfprintf_chk" slot.
  static void* slot;
  check_stream(call, stream);
  return ((int (*)(FILE*, int, const char*, va_list))next_function(&slot, WHO, "__vfprintf_chk"))(stream, flag,
                                                                                                 format, args);
}

// va_start is anchored on the last named parameter. The variadic tail supplies what comes before
// the va_list, so __fprintf_chk becomes print_checked_to("__fprintf_chk", stream, flag, format,
// args).
#define WRAP_PRINT(name, params, last, stream, printer, ...) \
  int(name) params {                                          \
    va_list args;                                             \
    va_start(args, last);                                     \
    const int n = printer(#name, stream, __VA_ARGS__, args);  \
    va_end(args);                                             \
    return n;                                                 \
  }
// printf prints to stdout; fprintf takes the caller's stream. Both go through print_to.
WRAP_PRINT(printf, (const char* format, ...), format, stdout, print_to, format)
WRAP_PRINT(fprintf, (FILE * stream, const char* format, ...), format, stream, print_to, format)
WRAP_PRINT(__printf_chk, (int flag, const char* format, ...), format, stdout, print_checked_to, flag, format)
WRAP_PRINT(__fprintf_chk, (FILE * stream, int flag, const char* format, ...), format, stream, print_checked_to, flag,
           format)
