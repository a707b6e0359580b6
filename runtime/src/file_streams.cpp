// The streams a cartridge gets from `qvn_file_open`. Each is a cookie stream over a descriptor of our own,
// so whatever closes it (`qvn_file_close`, `qvn_file_close_checked` or the C library's `fclose`) runs
// `close_file`, which commits a file written whole. The C library is shown a duplicate of that descriptor
// as the stream's own, so `fileno`, `fstat` and `fsync` work on the file, and `freopen` reopens it as the
// C library does for any stream.
#include <fcntl.h>
#include <linux/kcmp.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qvn.h"
#include "runtime_state.h"
#include "sandbox_walk.h"
#include "saves.h"

namespace qvn {
namespace {

constexpr size_t kWideRecordSize = 1024;  // the C library's own is about 300 bytes

// The program a stream belongs to: its process id and the number of forks that led to it. A forked child
// inherits the stream but not its save; the count tells it apart even where the id alone could repeat (a
// process that got a gone program's id).
struct Program {
  pid_t pid = 0;
  uint64_t forks = 0;
};
uint64_t g_forks = 0;

Program this_program() {
  static const bool counting = pthread_atfork(nullptr, nullptr, [] { ++g_forks; }) == 0;
  (void)counting;
  return {getpid(), g_forks};
}

struct OpenFile {
  FILE* stream = nullptr;
  Fd fd;                // what the stream reads and writes
  Fd shown;             // the same open file under another number: the stream's descriptor for the C library
  std::unique_ptr<char[]> wide;  // the stream's wide-character state, which only the C library's freopen uses
  bool failed = false;  // a transfer failed
  bool whole = false;   // written whole: `save` takes its name at the close
  Save save;
  Program opener;       // only the program that opened it commits or gives up its save
  // The name it writes (none when read only): one name is never written whole and in place at once.
  bool writes = false;
  dev_t dir_dev = 0;
  ino_t dir_ino = 0;
  std::string leaf;
};

// The files open now, each removed by its own close however it comes. Never destroyed: streams still open
// when the program ends keep their state for the C library's last flush.
std::vector<OpenFile*>& g_open = *new std::vector<OpenFile*>;
// The wide-character calls look a stream up from any thread; the list changes only in the cartridge's.
std::mutex& g_open_mutex = *new std::mutex;
// The wide-character records of streams freopen took: they live as long as the program, a record a call.
std::vector<char*>& g_handed_over_wide = *new std::vector<char*>;

bool opened_here(const OpenFile& f) {
  const Program now = this_program();
  return now.pid == f.opener.pid && now.forks == f.opener.forks;
}

// A save that another process began stays its: that process alone commits or removes its copy.
void give_up_save(OpenFile& f) {
  if (opened_here(f)) {
    abandon_save(f.save);
  } else {
    release_save(f.save);
  }
}

void forget(OpenFile* f) {
  const std::lock_guard<std::mutex> hold(g_open_mutex);
  for (auto it = g_open.begin(); it != g_open.end(); ++it) {
    if (*it == f) {
      g_open.erase(it);
      return;
    }
  }
}

// Whether two descriptors are one open file. Where the kernel will not compare them (a filter may refuse
// the call), a move of one's offset shows in the other's; a file without an offset counts as one.
bool same_open_file(int a, int b) {
  const long order = syscall(SYS_kcmp, getpid(), getpid(), KCMP_FILE, a, b);
  if (order >= 0) return order == 0;
  const off_t at = lseek(a, 0, SEEK_CUR);
  if (at < 0) return true;
  lseek(a, at + 1, SEEK_SET);
  const bool moved = lseek(b, 0, SEEK_CUR) == at + 1;
  lseek(a, at, SEEK_SET);
  return moved;
}

// `freopen` hands a stream to the C library without its close reaching us: the number we showed it is
// then closed or holds another open file.
bool handed_over(const OpenFile& f) { return !same_open_file(f.fd.get(), f.shown.get()); }

}  // namespace

// Lets go of the files `freopen` took: the number it reused is not ours to close; a save is given up.
void let_go_of_handed_over_files() {
  const std::lock_guard<std::mutex> hold(g_open_mutex);
  for (size_t i = 0; i < g_open.size();) {
    OpenFile* f = g_open[i];
    if (!handed_over(*f)) {
      ++i;
      continue;
    }
    f->shown.release();
    g_handed_over_wide.push_back(f->wide.release());  // the stream, now the C library's, goes on using it
    give_up_save(*f);
    g_open.erase(g_open.begin() + ptrdiff_t(i));
    delete f;
  }
}

namespace {

// A whole write commits a complete new file, so it would drop whatever another stream wrote into the old
// one meanwhile: while one is open on a name, no other write of that name opens, and the other way round.
bool meets_another_write(const OpenFile& candidate) {
  const std::lock_guard<std::mutex> hold(g_open_mutex);
  for (const OpenFile* f : g_open) {
    if (f->writes && (f->whole || candidate.whole) && f->dir_dev == candidate.dir_dev &&
        f->dir_ino == candidate.dir_ino && f->leaf == candidate.leaf) {
      return true;
    }
  }
  return false;
}

ssize_t read_file(void* cookie, char* buf, size_t size) {
  auto* f = static_cast<OpenFile*>(cookie);
  ssize_t n;
  while ((n = read(f->fd.get(), buf, size)) < 0 && errno == EINTR) {
  }
  if (n < 0) f->failed = true;
  return n;
}

// The C library takes a short count as an error; one write may be cut by a signal, so go on until all is
// written or the system refuses.
ssize_t write_file(void* cookie, const char* buf, size_t size) {
  auto* f = static_cast<OpenFile*>(cookie);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(f->fd.get(), buf + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      f->failed = true;
      break;
    }
    done += size_t(n);
  }
  return ssize_t(done);
}

int seek_file(void* cookie, off64_t* offset, int whence) {
  const off64_t at = lseek64(static_cast<OpenFile*>(cookie)->fd.get(), *offset, whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

// Runs inside the stream's close, after its last flush and before the stream goes: the stream's own error
// flag still stands (a refused transfer or a read on a write-only stream sets it).
int close_file(void* cookie) {
  std::unique_ptr<OpenFile> f(static_cast<OpenFile*>(cookie));
  forget(f.get());
  bool ok = !f->failed && ferror_unlocked(f->stream) == 0;
  // A close in another process (a forked child's) flushes its own copy of the stream into the file and
  // leaves the save to the program that opened it.
  if (f->whole && !opened_here(*f)) {
    release_save(f->save);
  } else if (f->whole) {
    ok = ok && commit_save(f->fd.get(), f->save);
    if (!ok) abandon_save(f->save);
  }
  return close(f->fd.release()) == 0 && ok ? 0 : -1;
}

// Wraps the descriptor in a stream whose close is ours; the stream owns `f` from here on.
FILE* open_stream(std::unique_ptr<OpenFile> f, const char* stream_mode) {
  f->shown = Fd(fcntl(f->fd.get(), F_DUPFD_CLOEXEC, 0));
  const cookie_io_functions_t io = {read_file, write_file, seek_file, close_file};
  FILE* stream = f->shown.ok() ? fopencookie(f.get(), stream_mode, io) : nullptr;
  if (stream == nullptr) {
    give_up_save(*f);
    return nullptr;
  }
  stream->_fileno = f->shown.get();
  // The C library's freopen turns a stream into one of its own file streams and writes its wide-character
  // record, which a cookie stream lacks: it gets a zeroed one, larger than the library's. Until then the
  // stream is byte-oriented and wide-character calls are refused on it (wide_calls.cpp).
  f->wide.reset(new char[kWideRecordSize]());
  stream->_wide_data = reinterpret_cast<_IO_wide_data*>(f->wide.get());
  f->stream = stream;
  const std::lock_guard<std::mutex> hold(g_open_mutex);
  g_open.push_back(f.release());
  return stream;
}

// fopen's mode letters as open flags: r, w or a first, then '+' and 'x' count; 'b' and the rest do not.
bool mode_flags(const char* mode, int& flags, const char*& stream_mode) {
  if (mode == nullptr) return false;
  const bool update = strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      flags = update ? O_RDWR : O_RDONLY;
      stream_mode = update ? "r+" : "r";
      break;
    case 'w':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      stream_mode = update ? "w+" : "w";
      break;
    case 'a':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      stream_mode = update ? "a+" : "a";
      break;
    default:
      return false;
  }
  if (mode[0] != 'r' && strchr(mode, 'x') != nullptr) flags |= O_EXCL;
  return true;
}

// Sets the stream's error flag, as a failed transfer does.
void mark_error(FILE* stream) {
  flockfile(stream);
  stream->_flags |= _IO_ERR_SEEN;
  funlockfile(stream);
}

// Closes a stream; true when every transfer on it, its flush and its close succeeded, and for a file
// written whole, when it then replaced the old one.
bool close_stream(FILE* file) {
  const bool ok = fflush(file) == 0 && ferror(file) == 0;
  return fclose(file) == 0 && ok;
}

}  // namespace

void reset_files_state() {
  set_beneath_walk(BeneathWalk::kKernel);
  set_save_method(SaveMethod::kUnnamedWhereSupported);
  set_unnamed_files_missing(false);
  // Files a test left open are closed and their whole writes dropped, as a failed write would be.
  let_go_of_handed_over_files();
  for (;;) {
    FILE* stream = nullptr;
    {
      const std::lock_guard<std::mutex> hold(g_open_mutex);
      if (g_open.empty()) break;
      g_open.back()->failed = true;
      stream = g_open.back()->stream;
    }
    fclose(stream);
  }
}

// The C library's streams from fopencookie take no wide characters, and its wide-character calls fail on
// them without a trace: the runtime's own versions of those calls ask here first. A stream of the runtime
// (not one freopen took) gets the failure marked, so that its close reports it and a whole write keeps the
// old file.
bool refuse_wide_call(FILE* stream) {
  const std::lock_guard<std::mutex> hold(g_open_mutex);
  for (OpenFile* f : g_open) {
    if (f->stream != stream || handed_over(*f)) continue;
    f->failed = true;
    mark_error(stream);
    errno = EOPNOTSUPP;
    return true;
  }
  return false;
}

}  // namespace qvn

extern "C" {

FILE* qvn_file_open(const char* path, const char* mode) {
  using namespace qvn;
  let_go_of_handed_over_files();
  int flags = 0;
  const char* stream_mode = nullptr;
  if (!allowed(path) || !mode_flags(mode, flags, stream_mode)) return nullptr;
  const Fd root = open_root(O_PATH);
  Parent parent;
  struct stat dir;
  if (!root.ok() || !open_parent(root.get(), path, parent) || fstat(parent.dir.get(), &dir) != 0) return nullptr;
  auto f = std::make_unique<OpenFile>();
  f->opener = this_program();
  f->writes = (flags & O_ACCMODE) != O_RDONLY;
  f->whole = mode[0] == 'w' && (flags & O_EXCL) == 0;
  f->dir_dev = dir.st_dev;
  f->dir_ino = dir.st_ino;
  f->leaf = parent.leaf;
  if (f->writes && meets_another_write(*f)) return nullptr;
  if (f->whole) {
    f->fd = begin_save(std::move(parent.dir), parent.leaf, flags & O_ACCMODE, f->save);
  } else {
    // A pipe in a file's place must not hold the game up until someone opens its other end.
    f->fd = Fd(openat(parent.dir.get(), parent.leaf, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (f->fd.ok() && fcntl(f->fd.get(), F_SETFL, fcntl(f->fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) f->fd.reset();
    // As the C library's append streams do, one opened only to append starts at the file's end.
    if (f->fd.ok() && mode[0] == 'a' && (flags & O_ACCMODE) == O_WRONLY) lseek(f->fd.get(), 0, SEEK_END);
  }
  if (!f->fd.ok()) return nullptr;
  return open_stream(std::move(f), stream_mode);
}

void qvn_file_close(FILE* file) {
  qvn::let_go_of_handed_over_files();
  if (file != nullptr) qvn::close_stream(file);
}

bool qvn_file_close_checked(FILE* file) {
  qvn::let_go_of_handed_over_files();
  return file != nullptr && qvn::close_stream(file);
}

// A size times count that does not fit in size_t could only be a wrapped request, and a null buffer holds
// nothing: the transfer is refused rather than let the stream report a short transfer as all items, and
// the refusal sets the stream's error flag as a failed transfer would.
static size_t refuse_transfer(FILE* file) {
  qvn::mark_error(file);
  return 0;
}

size_t qvn_file_read(void* dst, size_t size, size_t count, FILE* file) {
  if (file == nullptr || size == 0 || count == 0) return 0;
  if (dst == nullptr || count > SIZE_MAX / size) return refuse_transfer(file);
  return fread(dst, size, count, file);
}

size_t qvn_file_write(const void* src, size_t size, size_t count, FILE* file) {
  if (file == nullptr || size == 0 || count == 0) return 0;
  if (src == nullptr || count > SIZE_MAX / size) return refuse_transfer(file);
  return fwrite(src, size, count, file);
}

}  // extern "C"
