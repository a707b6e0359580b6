// A file system of the tests' own (FUSE) whose files grow between two reads: a folder (the backing folder)
// seen read only at a mount point, where a file named "<name>.<n>" answers the first read of each open with
// at most its first n bytes, as a file that then ended there, and every later read from the whole file, as
// the file is by then. Each read reaches this program (no page cache), so a reader meets exactly that.
//
//   qvn_grow_fs BACKING MOUNT
//
// Mounts BACKING at MOUNT, then says "ready" on standard output (or "cannot mount: <why>" and ends with 2).
// The end of its standard input (the test ended, however) takes the mount away and ends the program.
#define FUSE_USE_VERSION 312
#include <fuse3/fuse.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::string g_backing;

std::string backing_path(const char* path) { return g_backing + path; }

// An open file: its backing descriptor, the bytes its first read may answer, whether that read came.
struct OpenFile {
  int fd = -1;
  off_t first = 0;
  bool read_once = false;
};

int do_getattr(const char* path, struct stat* st, fuse_file_info*) {
  return ::lstat(backing_path(path).c_str(), st) == 0 ? 0 : -errno;
}

int do_open(const char* path, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr) return -ENOENT;
  const int fd = ::open(backing_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = reinterpret_cast<uint64_t>(new OpenFile{fd, std::atoll(dot + 1), false});
  fi->direct_io = 1;
  return 0;
}

int do_read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  auto* f = reinterpret_cast<OpenFile*>(fi->fh);
  if (!f->read_once) {
    f->read_once = true;
    size = offset >= f->first ? 0 : std::min(size, size_t(f->first - offset));
  }
  const ssize_t n = ::pread(f->fd, buf, size, offset);
  return n < 0 ? -errno : int(n);
}

int do_release(const char*, fuse_file_info* fi) {
  auto* f = reinterpret_cast<OpenFile*>(fi->fh);
  ::close(f->fd);
  delete f;
  return 0;
}

void* do_init(fuse_conn_info*, fuse_config* config) {
  config->use_ino = 0;
  config->direct_io = 1;
  return nullptr;
}

// The end of the input takes the mount away; the loop then ends.
[[noreturn]] void wait_for_the_end(fuse* fs) {
  for (std::string line; std::getline(std::cin, line);) {
  }
  fuse_exit(fs);
  fuse_unmount(fs);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qvn_grow_fs BACKING MOUNT\n";
    return 2;
  }
  char* backing = ::realpath(argv[1], nullptr);
  if (backing == nullptr) {
    std::cout << "cannot mount: the backing folder " << argv[1] << ": " << std::strerror(errno) << std::endl;
    return 2;
  }
  g_backing = backing;
  std::free(backing);
  fuse_operations ops{};
  ops.getattr = do_getattr;
  ops.open = do_open;
  ops.read = do_read;
  ops.release = do_release;
  ops.init = do_init;
  char program[] = "qvn_grow_fs";
  char option[] = "-o";
  char options[] = "fsname=qvn_grow,subtype=qvn_grow";
  char* fuse_argv[] = {program, option, options, nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
  if (fs == nullptr) {
    std::cout << "cannot mount: the file system could not be made" << std::endl;
    return 2;
  }
  if (fuse_mount(fs, argv[2]) != 0) {
    std::cout << "cannot mount: " << argv[2] << " (no /dev/fuse, or no permission to mount)" << std::endl;
    fuse_destroy(fs);
    return 2;
  }
  std::cout << "ready" << std::endl;
  std::thread(wait_for_the_end, fs).detach();
  fuse_loop(fs);
  for (;;) ::pause();
}
