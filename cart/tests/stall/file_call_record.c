/* Linked into a test (its functions come before the C library's): a record of the file calls one thread
   makes under one folder. Every call that names a path or a descriptor and can wait on a disk is covered:
   opens of every kind (the kernel's beneath-walk through `syscall` too), reads and writes, syncs, renames,
   links and removals, folders made and listed, status and access checks, truncations. Each call is then
   the real one. */
#define _GNU_SOURCE
#undef _FORTIFY_SOURCE
#include "file_call_record.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>


/* At most this many lines are kept; calls past it still add to call_count. */
#define RECORD_LIMIT 256
/* Room for a call name cut to 20 characters, a space, a path cut to 480 and the terminator. */
#define LINE_SIZE 512

/* Set with release by file_call_record_start and read with acquire by every wrapper, so the folder
   and thread id written before it are seen whole. */
static int recording;
static pid_t recorded_thread;
/* The watched folder as an absolute path, through symlinks when realpath succeeds, with trailing
   slashes dropped. */
static char folder[PATH_MAX];
static size_t folder_length;
/* Written only by the recorded thread while recording, so no lock guards them; they stay readable
   after stop until the next start. */
static char lines[RECORD_LIMIT][LINE_SIZE];
static size_t line_count;
static size_t call_count;

/* The next definition of `name` (the C library's, or a sanitizer's in front of it), found at its first call. */
static void* next_function(void** slot, const char* name) {
  /* Each wrapper's slot is filled on first use. Threads racing there may each call dlsym, but they
     store the same answer. */
  void* found = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (found == NULL) {
    found = dlsym(RTLD_NEXT, name);
    __atomic_store_n(slot, found, __ATOMIC_RELEASE);
  }
  /* With no next definition there is nothing to forward to, so the process stops instead of
     calling null. */
  if (found == NULL) abort();
  return found;
}

/* Each wrapper needs a static void pointer named after its function plus _slot, which the macro
   pastes in. */
#define NEXT(type, name) ((type)next_function(&name##_slot, #name))

static int under_folder(const char* path) {
  /* The folder must end at a separator or at the path's end: with folder /w, /w/a matches but /wx
     does not. An empty folder, before any start, matches nothing. */
  return folder_length > 0 && strncmp(path, folder, folder_length) == 0 &&
         (path[folder_length] == '/' || path[folder_length] == '\0');
}

static int paused;
/* Every thread asks; only the recorded one goes on to the folder and the lines. */
static int watching(void) {
  /* Every wrapper checks this first, so other threads and the paused thread return before any
     readlink or path work. */
  return __atomic_load_n(&recording, __ATOMIC_ACQUIRE) && gettid() == __atomic_load_n(&recorded_thread, __ATOMIC_RELAXED) &&
         !__atomic_load_n(&paused, __ATOMIC_RELAXED);
}

static void note(const char* call, const char* path) {
  /* Counted before the limit check, so the count returned by stop covers calls whose lines were
     dropped. */
  ++call_count;
  if (line_count < RECORD_LIMIT) snprintf(lines[line_count++], LINE_SIZE, "%.20s %.480s", call, path);
}

/* What a descriptor names, as the kernel shows it. */
static int fd_path(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  /* readlink writes no terminator, so one byte is held back for it. A closed or unknown descriptor
     gives no path and no note. */
  const ssize_t n = readlink(link, out, size - 1);
  if (n <= 0) return 0;
  out[n] = '\0';
  return 1;
}

/* `path` taken from the folder `dir` (a descriptor, or AT_FDCWD), as an absolute path. */
static int resolved(int dir, const char* path, char* out, size_t size) {
  if (path == NULL) return 0;
  /* An absolute path is used as given, without folding . or .. and without following links. */
  if (path[0] == '/') {
    snprintf(out, size, "%s", path);
    return 1;
  }
  char base[PATH_MAX];
  /* A relative path is joined onto the current folder or onto what the descriptor names: with cwd
     /w, open("a") becomes /w/a. */
  if (dir == AT_FDCWD) {
    const ssize_t n = readlink("/proc/self/cwd", base, sizeof base - 1);
    if (n <= 0) return 0;
    base[n] = '\0';
  } else if (!fd_path(dir, base, sizeof base)) {
    return 0;
  }
  snprintf(out, size, "%s/%s", base, path);
  return 1;
}

static void note_at(const char* call, int dir, const char* path) {
  if (!watching()) return;
  /* Twice PATH_MAX, so a full base plus a full relative path still fit. */
  char full[PATH_MAX * 2];
  /* A path that cannot be resolved, such as one relative to a closed descriptor, is not recorded. */
  if (resolved(dir, path, full, sizeof full) && under_folder(full)) note(call, full);
}

static void note_fd(const char* call, int fd) {
  if (!watching()) return;
  char full[PATH_MAX];
  /* A negative descriptor, as returned by a failed open, is skipped without a lookup. */
  if (fd >= 0 && fd_path(fd, full, sizeof full) && under_folder(full)) note(call, full);
}

void file_call_record_start(const char* watched) {
  char real[PATH_MAX];
  /* When realpath fails, for example on a folder that does not exist yet, the name is used as
     given. */
  snprintf(folder, sizeof folder, "%s", realpath(watched, real) != NULL ? real : watched);
  folder_length = strlen(folder);
  while (folder_length > 1 && folder[folder_length - 1] == '/') folder[--folder_length] = '\0';
  line_count = 0;
  call_count = 0;
  /* The thread id and the cleared counts are stored before recording is released, so a wrapper
     that sees recording on also sees them. */
  __atomic_store_n(&recorded_thread, gettid(), __ATOMIC_RELAXED);
  __atomic_store_n(&recording, 1, __ATOMIC_RELEASE);
}

/* Lets the recorded thread make its own file calls, such as checking results, without them being
   recorded. */
void file_call_record_pause(int on) { __atomic_store_n(&paused, on, __ATOMIC_RELAXED); }

size_t file_call_record_stop(void) {
  __atomic_store_n(&recording, 0, __ATOMIC_RELEASE);
  /* The count includes calls past RECORD_LIMIT, and the lines already kept stay readable. */
  return call_count;
}

/* Returns null past the last kept line. */
const char* file_call_record_line(size_t index) { return index < line_count ? lines[index] : NULL; }

/* ---- Opens ---- */

static mode_t mode_of(int flags, va_list args) {
  /* The mode argument exists only with O_CREAT or O_TMPFILE. O_TMPFILE is a combination of bits,
     so all of them must be set. The mode is read as int because a variadic mode_t is promoted. */
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

static void* open_slot;
int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  /* The note comes before the real call, so opens that fail are recorded too, as in every wrapper
     here. */
  note_at("open", AT_FDCWD, path);
  /* The mode is always passed on; the real open reads it only when the flags call for it. */
  return NEXT(int (*)(const char*, int, ...), open)(path, flags, mode);
}

static void* open64_slot;
int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  note_at("open", AT_FDCWD, path);
  return NEXT(int (*)(const char*, int, ...), open64)(path, flags, mode);
}

static void* openat_slot;
int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  note_at("openat", dir, path);
  return NEXT(int (*)(int, const char*, int, ...), openat)(dir, path, flags, mode);
}

static void* openat64_slot;
int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  note_at("openat", dir, path);
  return NEXT(int (*)(int, const char*, int, ...), openat64)(dir, path, flags, mode);
}

static void* creat_slot;
int creat(const char* path, mode_t mode) {
  note_at("creat", AT_FDCWD, path);
  return NEXT(int (*)(const char*, mode_t), creat)(path, mode);
}

static void* fopen_slot;
FILE* fopen(const char* path, const char* mode) {
  note_at("fopen", AT_FDCWD, path);
  return NEXT(FILE * (*)(const char*, const char*), fopen)(path, mode);
}

static void* fopen64_slot;
FILE* fopen64(const char* path, const char* mode) {
  note_at("fopen", AT_FDCWD, path);
  return NEXT(FILE * (*)(const char*, const char*), fopen64)(path, mode);
}

static void* freopen_slot;
FILE* freopen(const char* path, const char* mode, FILE* stream) {
  note_at("freopen", AT_FDCWD, path);
  return NEXT(FILE * (*)(const char*, const char*, FILE*), freopen)(path, mode, stream);
}

/* The kernel's beneath-walk has no C library wrapper: it comes through `syscall`. */
static void* syscall_slot;
long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6];
  /* Six arguments, the most any system call takes, are read for every number and all six are
     passed on. */
  for (int i = 0; i < 6; ++i) a[i] = va_arg(args, long);
  va_end(args);
  /* Only openat2 is recorded: its first argument is the folder descriptor and its second the path. */
  if (number == SYS_openat2) note_at("openat2", (int)a[0], (const char*)a[1]);
  return NEXT(long (*)(long, ...), syscall)(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

/* ---- Folders ---- */

static void* opendir_slot;
DIR* opendir(const char* path) {
  note_at("opendir", AT_FDCWD, path);
  return NEXT(DIR * (*)(const char*), opendir)(path);
}

static void* fdopendir_slot;
DIR* fdopendir(int fd) {
  note_fd("fdopendir", fd);
  return NEXT(DIR * (*)(int), fdopendir)(fd);
}

static void* readdir_slot;
struct dirent* readdir(DIR* dir) {
  /* The stream's descriptor names the folder being listed, so each entry read is recorded against
     that folder's path. */
  note_fd("readdir", dirfd(dir));
  return NEXT(struct dirent * (*)(DIR*), readdir)(dir);
}

static void* readdir64_slot;
struct dirent64* readdir64(DIR* dir) {
  note_fd("readdir", dirfd(dir));
  return NEXT(struct dirent64 * (*)(DIR*), readdir64)(dir);
}

static void* mkdir_slot;
int mkdir(const char* path, mode_t mode) {
  note_at("mkdir", AT_FDCWD, path);
  return NEXT(int (*)(const char*, mode_t), mkdir)(path, mode);
}

static void* mkdirat_slot;
int mkdirat(int dir, const char* path, mode_t mode) {
  note_at("mkdirat", dir, path);
  return NEXT(int (*)(int, const char*, mode_t), mkdirat)(dir, path, mode);
}

static void* rmdir_slot;
int rmdir(const char* path) {
  note_at("rmdir", AT_FDCWD, path);
  return NEXT(int (*)(const char*), rmdir)(path);
}

/* ---- Reads, writes, syncs ---- */

static void* read_slot;
ssize_t read(int fd, void* buffer, size_t count) {
  note_fd("read", fd);
  return NEXT(ssize_t(*)(int, void*, size_t), read)(fd, buffer, count);
}

static void* write_slot;
ssize_t write(int fd, const void* buffer, size_t count) {
  note_fd("write", fd);
  return NEXT(ssize_t(*)(int, const void*, size_t), write)(fd, buffer, count);
}

static void* pread_slot;
ssize_t pread(int fd, void* buffer, size_t count, off_t at) {
  note_fd("pread", fd);
  return NEXT(ssize_t(*)(int, void*, size_t, off_t), pread)(fd, buffer, count, at);
}

static void* pread64_slot;
ssize_t pread64(int fd, void* buffer, size_t count, off64_t at) {
  note_fd("pread", fd);
  return NEXT(ssize_t(*)(int, void*, size_t, off64_t), pread64)(fd, buffer, count, at);
}

static void* pwrite_slot;
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t at) {
  note_fd("pwrite", fd);
  return NEXT(ssize_t(*)(int, const void*, size_t, off_t), pwrite)(fd, buffer, count, at);
}

static void* pwrite64_slot;
ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t at) {
  note_fd("pwrite", fd);
  return NEXT(ssize_t(*)(int, const void*, size_t, off64_t), pwrite64)(fd, buffer, count, at);
}

static void* readv_slot;
ssize_t readv(int fd, const struct iovec* parts, int count) {
  note_fd("readv", fd);
  return NEXT(ssize_t(*)(int, const struct iovec*, int), readv)(fd, parts, count);
}

static void* writev_slot;
ssize_t writev(int fd, const struct iovec* parts, int count) {
  note_fd("writev", fd);
  return NEXT(ssize_t(*)(int, const struct iovec*, int), writev)(fd, parts, count);
}

static void* fsync_slot;
int fsync(int fd) {
  note_fd("fsync", fd);
  return NEXT(int (*)(int), fsync)(fd);
}

static void* fdatasync_slot;
int fdatasync(int fd) {
  note_fd("fdatasync", fd);
  return NEXT(int (*)(int), fdatasync)(fd);
}

static void* ftruncate_slot;
int ftruncate(int fd, off_t length) {
  note_fd("ftruncate", fd);
  return NEXT(int (*)(int, off_t), ftruncate)(fd, length);
}

static void* truncate_slot;
int truncate(const char* path, off_t length) {
  note_at("truncate", AT_FDCWD, path);
  return NEXT(int (*)(const char*, off_t), truncate)(path, length);
}

/* ---- Names: renames, links, removals ---- */

static void* rename_slot;
int rename(const char* from, const char* to) {
  /* Only the destination is checked, so a rename from inside the folder to a place outside it is
     not recorded; the link and other rename wrappers do the same. */
  note_at("rename", AT_FDCWD, to);
  return NEXT(int (*)(const char*, const char*), rename)(from, to);
}

static void* renameat_slot;
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  note_at("renameat", to_dir, to);
  return NEXT(int (*)(int, const char*, int, const char*), renameat)(from_dir, from, to_dir, to);
}

static void* renameat2_slot;
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  note_at("renameat2", to_dir, to);
  return NEXT(int (*)(int, const char*, int, const char*, unsigned), renameat2)(from_dir, from, to_dir, to, flags);
}

static void* link_slot;
int link(const char* from, const char* to) {
  note_at("link", AT_FDCWD, to);
  return NEXT(int (*)(const char*, const char*), link)(from, to);
}

static void* linkat_slot;
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  note_at("linkat", to_dir, to);
  return NEXT(int (*)(int, const char*, int, const char*, int), linkat)(from_dir, from, to_dir, to, flags);
}

static void* unlink_slot;
int unlink(const char* path) {
  note_at("unlink", AT_FDCWD, path);
  return NEXT(int (*)(const char*), unlink)(path);
}

static void* unlinkat_slot;
int unlinkat(int dir, const char* path, int flags) {
  note_at("unlinkat", dir, path);
  return NEXT(int (*)(int, const char*, int), unlinkat)(dir, path, flags);
}

/* ---- Status and access ---- */

static void* stat_slot;
int stat(const char* path, struct stat* out) {
  note_at("stat", AT_FDCWD, path);
  return NEXT(int (*)(const char*, struct stat*), stat)(path, out);
}

static void* lstat_slot;
int lstat(const char* path, struct stat* out) {
  note_at("lstat", AT_FDCWD, path);
  return NEXT(int (*)(const char*, struct stat*), lstat)(path, out);
}

static void* fstat_slot;
int fstat(int fd, struct stat* out) {
  note_fd("fstat", fd);
  return NEXT(int (*)(int, struct stat*), fstat)(fd, out);
}

static void* fstatat_slot;
int fstatat(int dir, const char* path, struct stat* out, int flags) {
  /* An empty path with AT_EMPTY_PATH means the call is about dir itself, so it is looked up as a
     descriptor. */
  if ((flags & AT_EMPTY_PATH) != 0 && path[0] == '\0') {
    note_fd("fstatat", dir);
  } else {
    note_at("fstatat", dir, path);
  }
  return NEXT(int (*)(int, const char*, struct stat*, int), fstatat)(dir, path, out, flags);
}

static void* statx_slot;
int statx(int dir, const char* path, int flags, unsigned mask, struct statx* out) {
  if ((flags & AT_EMPTY_PATH) != 0 && path[0] == '\0') {
    note_fd("statx", dir);
  } else {
    note_at("statx", dir, path);
  }
  return NEXT(int (*)(int, const char*, int, unsigned, struct statx*), statx)(dir, path, flags, mask, out);
}

static void* access_slot;
int access(const char* path, int how) {
  note_at("access", AT_FDCWD, path);
  return NEXT(int (*)(const char*, int), access)(path, how);
}

static void* faccessat_slot;
int faccessat(int dir, const char* path, int how, int flags) {
  /* A relative path is taken from dir, so a check on "x" relative to a descriptor for the folder
     is recorded as the folder's path joined with x. */
  note_at("faccessat", dir, path);
  return NEXT(int (*)(int, const char*, int, int), faccessat)(dir, path, how, flags);
}
