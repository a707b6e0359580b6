// A file system of the tests' own, in user space through the kernel's FUSE: a folder (the backing folder) seen
// at a mount point, every call on it reaching this program, which can hold each call in the kernel until it
// is let go, as a network home whose server went away does, or answer each one slowly, as a dying disk does.
// A process that makes a held call waits in the kernel whichever library or thread made it: no wrapper of
// listed calls stands in the way, and a signal it handles does not end the wait (only SIGKILL does).
//
//   quarn_hold_fs BACKING MOUNT RECORD
//
// Mounts BACKING at MOUNT, then says "ready" on standard output (or "cannot mount: <why>" and ends with 2).
// Standard input takes one command a line:
//   hold      every call from now on waits until "go"
//   go        the calls waiting go on, and none waits later
//   slow N    every call from now on first waits N milliseconds (0: none)
//   record    calls are noted from now on (so are they after the first "hold" or "slow")
//   quit      as the end of the input: every call waiting goes on, the mount goes, the program ends
// Once noting, every call that a process's main thread (its thread id is its process id) makes adds a line to
// RECORD: "<call> <path> [<pid>] <command name>". The program's own calls are never held (it makes none on
// the mount). The end of the input (the test ended, however) unmounts as "quit" does, so no mount is left
// behind by a test that died.
#define FUSE_USE_VERSION 312
#include <fuse3/fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct Control {
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool noting = false;
  long slow_ms = 0;
  int under_way = 0;  // calls arrived whose answers are not ready yet
  std::string backing;
  std::string record;
  FILE* record_file = nullptr;
};

Control control;

// The process the thread `tid` belongs to, and its command name; 0 when it has gone.
pid_t process_of(pid_t tid, std::string& name) {
  std::ifstream status("/proc/" + std::to_string(tid) + "/status");
  pid_t tgid = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
    if (line.starts_with("Tgid:")) tgid = static_cast<pid_t>(std::stol(line.substr(5)));
  }
  return tgid;
}

// Every call passes here first: noted when a main thread makes it, then slowed or held as the test said. It
// counts as under way until its answer is ready.
void arrive(const char* call, const char* path) {
  const fuse_context* context = fuse_get_context();
  const pid_t tid = context != nullptr ? context->pid : 0;
  std::unique_lock lock(control.mutex);
  ++control.under_way;
  if (control.noting && tid > 0) {
    std::string name;
    if (process_of(tid, name) == tid && control.record_file != nullptr) {
      std::fprintf(control.record_file, "%s %s [%d] %s\n", call, path != nullptr ? path : "", static_cast<int>(tid),
                   name.c_str());
      std::fflush(control.record_file);
    }
  }
  if (control.slow_ms > 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(control.slow_ms);
    // A "go" or "quit" ends the wait early.
    control.changed.wait_until(lock, until, [] { return control.slow_ms == 0; });
  }
  control.changed.wait(lock, [] { return !control.holding; });
}

struct Call {
  Call(const char* call, const char* path) { arrive(call, path); }
  ~Call() {
    std::lock_guard guard(control.mutex);
    --control.under_way;
    control.changed.notify_all();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
};

std::string backing_path(const char* path) { return control.backing + path; }

int result(int value) { return value < 0 ? -errno : value; }

// ---- the calls, each passed on to the backing folder ----

int do_getattr(const char* path, struct stat* out, fuse_file_info* fi) {
  const Call call("getattr", path);
  if (fi != nullptr) return result(::fstat(static_cast<int>(fi->fh), out));
  return result(::lstat(backing_path(path).c_str(), out));
}

int do_readlink(const char* path, char* out, size_t size) {
  const Call call("readlink", path);
  const ssize_t n = ::readlink(backing_path(path).c_str(), out, size - 1);
  if (n < 0) return -errno;
  out[n] = '\0';
  return 0;
}

int do_mknod(const char* path, mode_t mode, dev_t device) {
  const Call call("mknod", path);
  if (S_ISFIFO(mode)) return result(::mkfifo(backing_path(path).c_str(), mode));
  return result(::mknod(backing_path(path).c_str(), mode, device));
}

int do_mkdir(const char* path, mode_t mode) {
  const Call call("mkdir", path);
  return result(::mkdir(backing_path(path).c_str(), mode));
}

int do_unlink(const char* path) {
  const Call call("unlink", path);
  return result(::unlink(backing_path(path).c_str()));
}

int do_rmdir(const char* path) {
  const Call call("rmdir", path);
  return result(::rmdir(backing_path(path).c_str()));
}

int do_symlink(const char* target, const char* path) {
  const Call call("symlink", path);
  return result(::symlink(target, backing_path(path).c_str()));
}

int do_rename(const char* from, const char* to, unsigned flags) {
  const Call call("rename", from);
  return result(::renameat2(AT_FDCWD, backing_path(from).c_str(), AT_FDCWD, backing_path(to).c_str(), flags));
}

int do_link(const char* from, const char* to) {
  const Call call("link", to);
  return result(::link(backing_path(from).c_str(), backing_path(to).c_str()));
}

int do_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  const Call call("chmod", path);
  if (fi != nullptr) return result(::fchmod(static_cast<int>(fi->fh), mode));
  return result(::chmod(backing_path(path).c_str(), mode));
}

int do_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  const Call call("chown", path);
  if (fi != nullptr) return result(::fchown(static_cast<int>(fi->fh), uid, gid));
  return result(::lchown(backing_path(path).c_str(), uid, gid));
}

int do_truncate(const char* path, off_t size, fuse_file_info* fi) {
  const Call call("truncate", path);
  if (fi != nullptr) return result(::ftruncate(static_cast<int>(fi->fh), size));
  return result(::truncate(backing_path(path).c_str(), size));
}

int do_open(const char* path, fuse_file_info* fi) {
  const Call call("open", path);
  const int fd = ::open(backing_path(path).c_str(), fi->flags & ~O_NOFOLLOW);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int do_create(const char* path, mode_t mode, fuse_file_info* fi) {
  const Call call("create", path);
  const int fd = ::open(backing_path(path).c_str(), fi->flags, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int do_read(const char* path, char* out, size_t size, off_t at, fuse_file_info* fi) {
  const Call call("read", path);
  return result(static_cast<int>(::pread(static_cast<int>(fi->fh), out, size, at)));
}

int do_write(const char* path, const char* in, size_t size, off_t at, fuse_file_info* fi) {
  const Call call("write", path);
  return result(static_cast<int>(::pwrite(static_cast<int>(fi->fh), in, size, at)));
}

int do_statfs(const char* path, struct statvfs* out) {
  const Call call("statfs", path);
  return result(::statvfs(backing_path(path).c_str(), out));
}

int do_flush(const char* path, fuse_file_info* fi) {
  const Call call("flush", path);
  // What a close of one of several descriptors of the file does; the last close is the release.
  return result(::close(::dup(static_cast<int>(fi->fh))));
}

int do_release(const char* path, fuse_file_info* fi) {
  (void)path;  // the kernel sends it on its own: no process waits on it
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int do_fsync(const char* path, int data_only, fuse_file_info* fi) {
  const Call call("fsync", path);
  const int fd = static_cast<int>(fi->fh);
  return result(data_only ? ::fdatasync(fd) : ::fsync(fd));
}

int do_setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
  const Call call("setxattr", path);
  return result(::lsetxattr(backing_path(path).c_str(), name, value, size, flags));
}

int do_getxattr(const char* path, const char* name, char* value, size_t size) {
  const Call call("getxattr", path);
  return result(static_cast<int>(::lgetxattr(backing_path(path).c_str(), name, value, size)));
}

int do_listxattr(const char* path, char* list, size_t size) {
  const Call call("listxattr", path);
  return result(static_cast<int>(::llistxattr(backing_path(path).c_str(), list, size)));
}

int do_removexattr(const char* path, const char* name) {
  const Call call("removexattr", path);
  return result(::lremovexattr(backing_path(path).c_str(), name));
}

int do_opendir(const char* path, fuse_file_info* fi) {
  const Call call("opendir", path);
  DIR* dir = ::opendir(backing_path(path).c_str());
  if (dir == nullptr) return -errno;
  fi->fh = reinterpret_cast<uint64_t>(dir);
  return 0;
}

int do_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t at, fuse_file_info* fi,
               fuse_readdir_flags) {
  const Call call("readdir", path);
  DIR* dir = reinterpret_cast<DIR*>(fi->fh);
  ::seekdir(dir, at);
  while (dirent* entry = ::readdir(dir)) {
    struct stat info {};
    info.st_ino = entry->d_ino;
    info.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &info, ::telldir(dir), static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

int do_releasedir(const char* path, fuse_file_info* fi) {
  (void)path;
  ::closedir(reinterpret_cast<DIR*>(fi->fh));
  return 0;
}

int do_fsyncdir(const char* path, int, fuse_file_info* fi) {
  const Call call("fsyncdir", path);
  return result(::fsync(::dirfd(reinterpret_cast<DIR*>(fi->fh))));
}

int do_access(const char* path, int how) {
  const Call call("access", path);
  return result(::access(backing_path(path).c_str(), how));
}

int do_utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
  const Call call("utimens", path);
  if (fi != nullptr) return result(::futimens(static_cast<int>(fi->fh), times));
  return result(::utimensat(AT_FDCWD, backing_path(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int do_fallocate(const char* path, int how, off_t at, off_t size, fuse_file_info* fi) {
  const Call call("fallocate", path);
  return result(::fallocate(static_cast<int>(fi->fh), how, at, size));
}

off_t do_lseek(const char* path, off_t at, int whence, fuse_file_info* fi) {
  const Call call("lseek", path);
  const off_t to = ::lseek(static_cast<int>(fi->fh), at, whence);
  return to < 0 ? -errno : to;
}

void* do_init(fuse_conn_info* connection, fuse_config* config) {
  // Every look-up and every attribute asked reaches this program, as on a network file system that keeps
  // nothing: a path the kernel had cached would pass a held disk by.
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  config->use_ino = 1;
  config->hard_remove = 1;  // a file removed while open goes at once, as on a local disk
  connection->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  return nullptr;
}

fuse_operations operations() {
  fuse_operations o{};
  o.getattr = do_getattr;
  o.readlink = do_readlink;
  o.mknod = do_mknod;
  o.mkdir = do_mkdir;
  o.unlink = do_unlink;
  o.rmdir = do_rmdir;
  o.symlink = do_symlink;
  o.rename = do_rename;
  o.link = do_link;
  o.chmod = do_chmod;
  o.chown = do_chown;
  o.truncate = do_truncate;
  o.open = do_open;
  o.read = do_read;
  o.write = do_write;
  o.statfs = do_statfs;
  o.flush = do_flush;
  o.release = do_release;
  o.fsync = do_fsync;
  o.setxattr = do_setxattr;
  o.getxattr = do_getxattr;
  o.listxattr = do_listxattr;
  o.removexattr = do_removexattr;
  o.opendir = do_opendir;
  o.readdir = do_readdir;
  o.releasedir = do_releasedir;
  o.fsyncdir = do_fsyncdir;
  o.init = do_init;
  o.access = do_access;
  o.create = do_create;
  o.utimens = do_utimens;
  o.fallocate = do_fallocate;
  o.lseek = do_lseek;
  return o;
}

// Reads the commands until the input ends or says "quit". Then every call waiting goes on and is answered
// (for a few seconds at most), the mount goes (lazily: a process may still have a file or its folder there),
// and the program ends, which closes its end of the kernel's connection: whatever still uses the mount gets
// an error from then on instead of waiting.
[[noreturn]] void take_commands(fuse* fs) {
  for (std::string line; std::getline(std::cin, line) && line != "quit";) {
    std::lock_guard guard(control.mutex);
    if (line == "hold") {
      control.holding = control.noting = true;
    } else if (line == "go") {
      control.holding = false;
      control.slow_ms = 0;
    } else if (line.starts_with("slow ")) {
      control.slow_ms = std::stol(line.substr(5));
      control.noting = control.noting || control.slow_ms > 0;
    } else if (line == "record") {
      control.noting = true;
    }
    control.changed.notify_all();
  }
  {
    std::unique_lock lock(control.mutex);
    control.holding = false;
    control.slow_ms = 0;
    control.changed.notify_all();
    control.changed.wait_for(lock, std::chrono::seconds(5), [] { return control.under_way == 0; });
    std::fflush(control.record_file);
  }
  fuse_exit(fs);
  fuse_unmount(fs);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: quarn_hold_fs BACKING MOUNT RECORD\n";
    return 2;
  }
  char* backing = ::realpath(argv[1], nullptr);
  if (backing == nullptr) {
    std::cout << "cannot mount: the backing folder " << argv[1] << ": " << std::strerror(errno) << std::endl;
    return 2;
  }
  control.backing = backing;
  std::free(backing);
  control.record = argv[3];
  control.record_file = std::fopen(argv[3], "a");
  if (control.record_file == nullptr) {
    std::cout << "cannot mount: the record " << argv[3] << ": " << std::strerror(errno) << std::endl;
    return 2;
  }

  // Anyone may use the mount (the test's processes may run as another user), and nothing is checked against
  // permissions here that the backing folder does not check itself.
  char program[] = "quarn_hold_fs";
  char option[] = "-o";
  char options[] = "fsname=quarn_hold,subtype=quarn_hold,allow_other";
  char* fuse_argv[] = {program, option, options, nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  const fuse_operations ops = operations();
  fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
  if (fs == nullptr) {
    std::cout << "cannot mount: the file system could not be made" << std::endl;
    return 2;
  }
  // libfuse says why a mount fails on standard error; the test reads standard output.
  if (fuse_mount(fs, argv[2]) != 0) {
    std::cout << "cannot mount: " << argv[2] << " (no /dev/fuse, or no permission to mount)" << std::endl;
    fuse_destroy(fs);
    return 2;
  }
  std::cout << "ready" << std::endl;
  std::thread(take_commands, fs).detach();
  fuse_loop_config* config = fuse_loop_cfg_create();
  // Held calls each keep a thread of the loop: there are as many as calls wait.
  fuse_loop_cfg_set_max_threads(config, 100000);
  fuse_loop_cfg_set_idle_threads(config, 10);
  fuse_loop_mt(fs, config);
  // The kernel ended the connection (the mount was taken away from outside): the commands end the program.
  for (;;) ::pause();
}
