/* Makes one file call of the folder stand-in's list on a folder, for the stand-in's own test.
   stall_folder_probe --list: prints the calls the preloaded stand-in says it catches, one a line.
   stall_folder_probe DIR CALL [thread]: opens what CALL needs under DIR (the file "file", the folder "sub",
   the listing of DIR; its standard output is the file "out" there), says "ready" on standard error, waits for
   a byte on standard input, then makes CALL once (on a thread of its own with "thread") and says "done".
   Exits 3 when it knows no way to make CALL. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

/* The C library's fortified and older entry points, which its headers name only under other conditions. */
int __open_2(const char*, int);
int __open64_2(const char*, int);
int __openat_2(int, const char*, int);
int __openat64_2(int, const char*, int);
ssize_t __read_chk(int, void*, size_t, size_t);
ssize_t __pread_chk(int, void*, size_t, off_t, size_t);
ssize_t __pread64_chk(int, void*, size_t, off64_t, size_t);
ssize_t __readlink_chk(const char*, char*, size_t, size_t);
char* __realpath_chk(const char*, char*, size_t);
size_t __fread_chk(void*, size_t, size_t, size_t, FILE*);
char* __fgets_chk(char*, size_t, int, FILE*);
int __printf_chk(int, const char*, ...);
int __vprintf_chk(int, const char*, va_list);
int __fprintf_chk(FILE*, int, const char*, ...);
int __vfprintf_chk(FILE*, int, const char*, va_list);
int __dprintf_chk(int, int, const char*, ...);
int __vdprintf_chk(int, int, const char*, va_list);
int _IO_getc(FILE*);
int _IO_putc(int, FILE*);
int eaccess(const char*, int);
ssize_t __getdelim(char**, size_t*, int, FILE*);
int __uflow(FILE*);
int __overflow(FILE*, int);

/* Each path is derived from DIR by snprintf, so an over-long DIR is cut short rather than overrun;
   the 4200-byte buffers leave room for DIR's 4095 characters plus a suffix such as "/fresh". */
static char dir[4096], file[4200], sub[4200], fresh[4200], out_path[4200];
/* Start at -1 so that main's single check after setup catches any open that failed and exits with
   6. */
static int fd = -1, dir_fd = -1, other_fd = -1;
/* The make_ functions take no arguments, so the streams, listing and buffer they act on are shared
   here and set up once by main. */
static FILE* stream;
static DIR* listing;
static char buffer[64];

/* Takes variadic arguments only to build a va_list, so that vfprintf itself, not fprintf, is the
   call the probe makes; the same holds for the wrappers below. */
static int vprint_to(FILE* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vfprintf(s, format, args);
  va_end(args);
  return n;
}
/* The flag argument 1 asks for the fortified checks, matching what a fortified build would pass. */
static int vprint_chk_to(FILE* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = __vfprintf_chk(s, 1, format, args);
  va_end(args);
  return n;
}
/* A call the headers would inline into another: made through its own symbol. */
#define BY_NAME(name, type) ((type)dlsym(RTLD_DEFAULT, #name))

/* vprintf is fetched through BY_NAME at run time, so the call goes to the first vprintf in the
   global lookup order, which puts a preloaded library ahead of the C library. */
static int vprint_out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = BY_NAME(vprintf, int (*)(const char*, va_list))(format, args);
  va_end(args);
  return n;
}
static int vprint_chk_out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = __vprintf_chk(1, format, args);
  va_end(args);
  return n;
}
/* Writes to fd, the descriptor on "file", so the printer reaches a path under DIR. */
static int vprint_fd(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vdprintf(fd, format, args);
  va_end(args);
  return n;
}
static int vprint_chk_fd(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = __vdprintf_chk(fd, 1, format, args);
  va_end(args);
  return n;
}
/* A non-null filter makes scandir call back for each entry; it keeps every one. */
static int keep_all(const struct dirent* e) { return e != NULL; }
static int keep_all64(const struct dirent64* e) { return e != NULL; }

/* One byte over buffer, used by both the vectored reads and the vectored writes. */
static struct iovec part = {buffer, 1};
static struct stat st;
static struct stat64 st64;
static struct statx stx;
/* Null and zero, so that getline and getdelim allocate the line themselves. */
static char* line;
static size_t line_size;

/* Each call made once on what the setup opened; its value is not looked at. */
#define PROBE_CALLS(X) \
  X(open, open(file, O_RDONLY)) \
  X(open64, open64(file, O_RDONLY)) \
  X(openat, openat(dir_fd, "file", O_RDONLY)) \
  X(openat64, openat64(dir_fd, "file", O_RDONLY)) \
  X(__open_2, __open_2(file, O_RDONLY)) \
  X(__open64_2, __open64_2(file, O_RDONLY)) \
  X(__openat_2, __openat_2(dir_fd, "file", O_RDONLY)) \
  X(__openat64_2, __openat64_2(dir_fd, "file", O_RDONLY)) \
  X(creat, creat(fresh, 0600)) \
  X(creat64, creat64(fresh, 0600)) \
  X(fopen, fopen(file, "r")) \
  X(fopen64, fopen64(file, "r")) \
  X(freopen, freopen(file, "r", stream)) \
  X(freopen64, freopen64(file, "r", stream)) \
  X(read, read(fd, buffer, 1)) \
  X(__read_chk, __read_chk(fd, buffer, 1, sizeof buffer)) \
  X(pread, pread(fd, buffer, 1, 0)) \
  X(pread64, pread64(fd, buffer, 1, 0)) \
  X(__pread_chk, __pread_chk(fd, buffer, 1, 0, sizeof buffer)) \
  X(__pread64_chk, __pread64_chk(fd, buffer, 1, 0, sizeof buffer)) \
  X(readv, readv(fd, &part, 1)) \
  X(preadv, preadv(fd, &part, 1, 0)) \
  X(preadv64, preadv64(fd, &part, 1, 0)) \
  X(write, write(fd, "x", 1)) \
  X(pwrite, pwrite(fd, "x", 1, 0)) \
  X(pwrite64, pwrite64(fd, "x", 1, 0)) \
  X(writev, writev(fd, &part, 1)) \
  X(pwritev, pwritev(fd, &part, 1, 0)) \
  X(pwritev64, pwritev64(fd, &part, 1, 0)) \
  X(fsync, fsync(fd)) \
  X(fdatasync, fdatasync(fd)) \
  X(syncfs, syncfs(fd)) \
  X(rename, rename(file, fresh)) \
  X(renameat, renameat(dir_fd, "file", dir_fd, "fresh")) \
  X(renameat2, renameat2(dir_fd, "file", dir_fd, "fresh", 0)) \
  X(mkdir, mkdir(fresh, 0700)) \
  X(mkdirat, mkdirat(dir_fd, "fresh", 0700)) \
  X(rmdir, rmdir(sub)) \
  X(unlink, unlink(file)) \
  X(unlinkat, unlinkat(dir_fd, "file", 0)) \
  X(link, link(file, fresh)) \
  X(linkat, linkat(fd, "", dir_fd, "fresh", AT_EMPTY_PATH)) \
  X(symlink, symlink("file", fresh)) \
  X(symlinkat, symlinkat("file", dir_fd, "fresh")) \
  X(readlink, readlink(file, buffer, sizeof buffer)) \
  X(__readlink_chk, __readlink_chk(file, buffer, sizeof buffer, sizeof buffer)) \
  X(readlinkat, readlinkat(dir_fd, "file", buffer, sizeof buffer)) \
  X(realpath, realpath(file, NULL)) \
  X(__realpath_chk, __realpath_chk(file, NULL, 4096)) \
  X(opendir, opendir(dir)) \
  X(fdopendir, fdopendir(dir_fd)) \
  X(readdir, readdir(listing)) \
  X(readdir64, readdir64(listing)) \
  X(getdents64, getdents64(dir_fd, buffer, sizeof buffer)) \
  X(scandir, ({ struct dirent** all; scandir(dir, &all, keep_all, NULL); })) \
  X(scandir64, ({ struct dirent64** all; scandir64(dir, &all, keep_all64, NULL); })) \
  X(stat, stat(file, &st)) \
  X(stat64, stat64(file, &st64)) \
  X(lstat, lstat(file, &st)) \
  X(lstat64, lstat64(file, &st64)) \
  X(fstat, fstat(fd, &st)) \
  X(fstat64, fstat64(fd, &st64)) \
  X(fstatat, fstatat(dir_fd, "file", &st, 0)) \
  X(fstatat64, fstatat64(dir_fd, "file", &st64, 0)) \
  X(statx, statx(dir_fd, "file", 0, STATX_SIZE, &stx)) \
  X(access, access(file, R_OK)) \
  X(faccessat, faccessat(dir_fd, "file", R_OK, 0)) \
  X(eaccess, eaccess(file, R_OK)) \
  X(euidaccess, euidaccess(file, R_OK)) \
  X(truncate, truncate(file, 4)) \
  X(truncate64, truncate64(file, 4)) \
  X(ftruncate, ftruncate(fd, 4)) \
  X(ftruncate64, ftruncate64(fd, 4)) \
  X(chmod, chmod(file, 0600)) \
  X(fchmod, fchmod(fd, 0600)) \
  X(fchmodat, fchmodat(dir_fd, "file", 0600, 0)) \
  X(utimensat, utimensat(dir_fd, "file", NULL, 0)) \
  X(futimens, futimens(fd, NULL)) \
  X(fallocate, fallocate(fd, 0, 0, 16)) \
  X(fallocate64, fallocate64(fd, 0, 0, 16)) \
  X(posix_fallocate, posix_fallocate(fd, 0, 16)) \
  X(posix_fallocate64, posix_fallocate64(fd, 0, 16)) \
  X(copy_file_range, copy_file_range(fd, NULL, other_fd, NULL, 1, 0)) \
  X(sendfile, sendfile(other_fd, fd, NULL, 1)) \
  X(sendfile64, sendfile64(other_fd, fd, NULL, 1)) \
  X(close, close(fd)) \
  X(fread, fread(buffer, 1, 1, stream)) \
  X(__fread_chk, __fread_chk(buffer, sizeof buffer, 1, 1, stream)) \
  X(fread_unlocked, (fread_unlocked)(buffer, 1, 1, stream)) \
  X(fgets, fgets(buffer, sizeof buffer, stream)) \
  X(__fgets_chk, __fgets_chk(buffer, sizeof buffer, sizeof buffer, stream)) \
  X(fgetc, fgetc(stream)) \
  X(getc, (getc)(stream)) \
  X(_IO_getc, _IO_getc(stream)) \
  X(getline, BY_NAME(getline, ssize_t(*)(char**, size_t*, FILE*))(&line, &line_size, stream)) \
  X(getdelim, getdelim(&line, &line_size, '\n', stream)) \
  X(__getdelim, __getdelim(&line, &line_size, '\n', stream)) \
  X(__uflow, __uflow(stream)) \
  X(__overflow, __overflow(stream, 'x')) \
  X(fwrite, fwrite("x", 1, 1, stream)) \
  X(fwrite_unlocked, (fwrite_unlocked)("x", 1, 1, stream)) \
  X(fputs, fputs("x", stream)) \
  X(fputs_unlocked, fputs_unlocked("x", stream)) \
  X(fputc, fputc('x', stream)) \
  X(putc, (putc)('x', stream)) \
  X(_IO_putc, _IO_putc('x', stream)) \
  X(putc_unlocked, BY_NAME(putc_unlocked, int (*)(int, FILE*))('x', stream)) \
  X(fputc_unlocked, BY_NAME(fputc_unlocked, int (*)(int, FILE*))('x', stream)) \
  X(puts, puts("x")) \
  X(putchar, BY_NAME(putchar, int (*)(int))('x')) \
  X(printf, printf("%s", "x")) \
  X(__printf_chk, __printf_chk(1, "%s", "x")) \
  X(vprintf, vprint_out("%s", "x")) \
  X(__vprintf_chk, vprint_chk_out("%s", "x")) \
  X(fprintf, fprintf(stream, "%s", "x")) \
  X(__fprintf_chk, __fprintf_chk(stream, 1, "%s", "x")) \
  X(vfprintf, vprint_to(stream, "%s", "x")) \
  X(__vfprintf_chk, vprint_chk_to(stream, "%s", "x")) \
  X(dprintf, dprintf(fd, "%s", "x")) \
  X(__dprintf_chk, __dprintf_chk(fd, 1, "%s", "x")) \
  X(vdprintf, vprint_fd("%s", "x")) \
  X(__vdprintf_chk, vprint_chk_fd("%s", "x")) \
  X(fflush, fflush(stream)) \
  X(fflush_unlocked, fflush_unlocked(stream)) \
  X(fclose, fclose(stream)) \
  /* end */

#define AS_FUNCTION(name, ...) \
  static long make_##name(void) { return (long)(__VA_ARGS__); }
/* Each list entry becomes make_<name>, which makes the call once and returns its result cast to
   long, pointers included. */
PROBE_CALLS(AS_FUNCTION)

struct Way {
  const char* name;
  long (*make)(void);
};

#define AS_WAY(name, ...) {#name, make_##name},
/* The {NULL, NULL} entry ends the table; way_named stops at it. */
static const struct Way kWays[] = {PROBE_CALLS(AS_WAY){NULL, NULL}};

static const struct Way* ways(void) { return kWays; }

/* A linear search for the first exact match; NULL for an unknown name, which main turns into exit
   status 3. */
static const struct Way* way_named(const char* name) {
  for (const struct Way* way = ways(); way->name != NULL; ++way) {
    if (strcmp(way->name, name) == 0) return way;
  }
  return NULL;
}

/* Thread entry: the Way comes in as the void* argument, and the call's result is dropped. */
static void* make_on_thread(void* way) {
  ((const struct Way*)way)->make();
  return NULL;
}

/* Written with write on descriptor 2, unbuffered, so the test polling the "err" file sees each
   word as soon as it is said; a failed write exits with 4. */
static void say(const char* text) {
  if (write(2, text, strlen(text)) < 0) exit(4);
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--list") == 0) {
    const char* const* calls = (const char* const*)dlsym(RTLD_DEFAULT, "quarn_stall_folder_calls");
    for (int i = 0; calls != NULL && calls[i] != NULL; ++i) printf("%s\n", calls[i]);
    return calls != NULL ? 0 : 5;
  }
  /* Exit statuses: 2 for too few arguments, 3 for an unknown call, 6 for a failed setup, 7 when no
     go byte comes, 8 when the thread cannot start. */
  if (argc < 3) return 2;
  const struct Way* way = way_named(argv[2]);
  if (way == NULL) return 3;
  snprintf(dir, sizeof dir, "%s", argv[1]);
  snprintf(file, sizeof file, "%s/file", dir);
  snprintf(sub, sizeof sub, "%s/sub", dir);
  snprintf(fresh, sizeof fresh, "%s/fresh", dir);
  /* A second descriptor, "other", created when missing, is the far end for copy_file_range and
     sendfile. */
  snprintf(out_path, sizeof out_path, "%s/other", dir);
  /* Opened without O_CREAT, so "file" must already exist; the test writes it before spawning. */
  fd = open(file, O_RDWR);
  other_fd = open(out_path, O_RDWR | O_CREAT, 0600);
  dir_fd = open(dir, O_RDONLY | O_DIRECTORY);
  /* The stream and the listing back the stdio calls and readdir; opening "r+" lets the same stream
     serve both the readers and the writers. */
  stream = fopen(file, "r+");
  listing = opendir(dir);
  /* Everything is opened before "ready". The test makes the pipe only after seeing "ready", so the
     setup's own calls are neither held nor noted, and only CALL comes after the go byte. */
  if (fd < 0 || other_fd < 0 || dir_fd < 0 || stream == NULL || listing == NULL) return 6;
  say("ready\n");
  char go;
  /* Blocks for the test's go byte on standard input; end of input or an error exits with 7. */
  if (read(0, &go, 1) != 1) return 7;
  /* The join means "done" is said only after the call has returned on the other thread. */
  if (argc > 3 && strcmp(argv[3], "thread") == 0) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, make_on_thread, (void*)way) != 0) return 8;
    pthread_join(thread, NULL);
  } else {
    way->make();
  }
  /* Said only once the call has returned, so its absence while the pipe exists shows that the call
     is still held. */
  say("done\n");
  return 0;
}
