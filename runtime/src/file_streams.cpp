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

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <vector>

#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

#include "qvn.h"
#include "runtime_state.h"
#include "sandbox_walk.h"
#include "saves.h"

namespace qvn {
namespace {

constexpr size_t kWideRecordSize = 1024;  // the C library's own is about 600 bytes

struct OpenFile;

// The wide-character record a runtime stream shows the C library (which writes only the first part, and
// only once freopen took the stream), and after it the runtime's own mark.
struct WideRecord {
  alignas(alignof(std::max_align_t)) char library[kWideRecordSize] = {};
  std::atomic<bool> refused{false};  // a wide-character call was refused on the stream
  OpenFile* file = nullptr;          // the runtime's own state of the stream, for its scans
};

// The program a stream belongs to: its process id and the number of forks that led to it. A forked child
// inherits the stream but not its save; the count tells it apart even where the id alone could repeat (a
// process that got a gone program's id).
struct Program {
  pid_t pid = 0;
  uint64_t forks = 0;
};
uint64_t g_forks = 0;

// The open-file list and its lock, constant-initialised: they work before any initialiser of the runtime
// ran. The list is made at its first use, whenever that comes.
std::mutex g_open_mutex;
std::vector<OpenFile*>* g_open_files = nullptr;
std::vector<WideRecord*>* g_handed_over_records = nullptr;

// In a forked child. A thread that held the list's lock at the fork is not in the child, and the list may
// be half changed: the child takes a fresh lock and a list of its own (the streams it inherited are then
// not in it; their closes still work). The fork itself never waits for the lock: a thread closing a stream
// holds that stream's lock when it takes this one, and the fork takes the C library's list of streams,
// whose holder may be waiting for that stream.
void forked() {
  ++g_forks;
  if (g_open_mutex.try_lock()) {
    g_open_mutex.unlock();
    return;
  }
  new (&g_open_mutex) std::mutex;
  g_open_files = nullptr;  // the old lists are left as they are: they may be half changed
  g_handed_over_records = nullptr;
}

void watch_forks() {
  static const bool watching = pthread_atfork(nullptr, nullptr, forked) == 0;
  (void)watching;
}

std::unique_lock<std::mutex> hold_open_files() {
  watch_forks();
  return std::unique_lock<std::mutex>(g_open_mutex);
}

Program this_program() {
  watch_forks();
  return {getpid(), g_forks};
}

struct OpenFile {
  FILE* stream = nullptr;
  Fd fd;                // what the stream reads and writes
  Fd shown;             // the same open file under another number: the stream's descriptor for the C library
  std::unique_ptr<WideRecord> wide;  // the stream's wide-character state, which only the C library's freopen uses
  bool failed = false;  // a transfer failed
  bool whole = false;   // written whole: `save` takes its name at the close
  bool reads = false;   // open for reading
  int seekable = -1;    // whether its position can be told; -1 until a scan asks
  ScanBridge* scan_bridge = nullptr;  // the C library's stream its scans run on, made at the first
  Save save;
  Program opener;       // only the program that opened it commits or gives up its save
  // The name it writes (none when read only): one name is never written whole and in place at once.
  bool writes = false;
  dev_t dir_dev = 0;
  ino_t dir_ino = 0;
  std::string leaf;
};

// The files open now, each removed by its own close however it comes. Never destroyed: streams still open
// when the program ends keep their state for the C library's last flush. Only with the lock held.
std::vector<OpenFile*>& open_files() {
  if (g_open_files == nullptr) g_open_files = new std::vector<OpenFile*>;
  return *g_open_files;
}

// The wide-character records of streams freopen took: they live as long as the program, a record a call.
// Only with the lock held.
std::vector<WideRecord*>& handed_over_records() {
  if (g_handed_over_records == nullptr) g_handed_over_records = new std::vector<WideRecord*>;
  return *g_handed_over_records;
}

// The jump table of the C library's cookie streams, read from the first stream the runtime made. The
// library gives its own cookie streams no wide-character record, and freopen gives a stream another table:
// a stream with this table and a record is a runtime stream that is still the runtime's.
std::atomic<const void*> g_cookie_jumps{nullptr};

// The C library's streams are each followed by the pointer to their jump table.
const void* jumps_of(FILE* stream) {
  const void* jumps;
  memcpy(&jumps, reinterpret_cast<const char*>(stream) + sizeof(FILE), sizeof jumps);
  return jumps;
}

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
  const auto hold = hold_open_files();
  std::vector<OpenFile*>& open = open_files();
  for (auto it = open.begin(); it != open.end(); ++it) {
    if (*it == f) {
      open.erase(it);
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
  const auto hold = hold_open_files();
  std::vector<OpenFile*>& open = open_files();
  for (size_t i = 0; i < open.size();) {
    OpenFile* f = open[i];
    if (!handed_over(*f)) {
      ++i;
      continue;
    }
    f->shown.release();
    drop_scan_bridge(f->scan_bridge);
    f->wide->file = nullptr;
    handed_over_records().push_back(f->wide.release());  // the stream, now the C library's, goes on using it
    give_up_save(*f);
    open.erase(open.begin() + ptrdiff_t(i));
    delete f;
  }
}

namespace {

// A whole write commits a complete new file, so it would drop whatever another stream wrote into the old
// one meanwhile: while one is open on a name, no other write of that name opens, and the other way round.
bool meets_another_write(const OpenFile& candidate) {
  const auto hold = hold_open_files();
  for (const OpenFile* f : open_files()) {
    if (f->writes && (f->whole || candidate.whole) && f->dir_dev == candidate.dir_dev &&
        f->dir_ino == candidate.dir_ino && f->leaf == candidate.leaf) {
      return true;
    }
  }
  return false;
}

// A forked child's copy of a whole write is not the save's: its descriptor and offset are the opener's, so
// nothing it does reaches them. What it buffered is dropped, as by a refused write, at its flush, its
// close or its exit, and its flush and close say so.
bool foreign_copy(OpenFile& f) {
  if (!f.whole || opened_here(f)) return false;
  f.failed = true;
  errno = EBADF;
  return true;
}

ssize_t read_file(void* cookie, char* buf, size_t size) {
  auto* f = static_cast<OpenFile*>(cookie);
  if (foreign_copy(*f)) return -1;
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
  if (foreign_copy(*f)) return -1;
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
  auto* f = static_cast<OpenFile*>(cookie);
  if (foreign_copy(*f)) return -1;
  const off64_t at = lseek64(f->fd.get(), *offset, whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

// Runs inside the stream's close, after its last flush and before the stream goes: the stream's own error
// flag still stands (a refused transfer or a read on a write-only stream sets it).
int close_file(void* cookie) {
  std::unique_ptr<OpenFile> f(static_cast<OpenFile*>(cookie));
  forget(f.get());
  drop_scan_bridge(f->scan_bridge);
  bool ok = !f->failed && !f->wide->refused && ferror_unlocked(f->stream) == 0;
  // A close in another process (a forked child's) leaves the save to the program that opened it.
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
  // A program linked static would meet the C library's own wide calls, which fail on this stream without a
  // trace: it must not link.
  (void)qvn_runtime_needs_dynamic_linking(nullptr);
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
  f->wide = std::make_unique<WideRecord>();
  f->wide->file = f.get();
  stream->_wide_data = reinterpret_cast<_IO_wide_data*>(f->wide->library);
  f->stream = stream;
  g_cookie_jumps.store(jumps_of(stream), std::memory_order_release);
  const auto hold = hold_open_files();
  open_files().push_back(f.release());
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
  set_library_layout_fault(LibraryLayoutFault::kNone);
  // Files a test left open are closed and their whole writes dropped, as a failed write would be.
  let_go_of_handed_over_files();
  for (;;) {
    FILE* stream = nullptr;
    {
      const auto hold = hold_open_files();
      if (open_files().empty()) break;
      open_files().back()->failed = true;
      stream = open_files().back()->stream;
    }
    fclose(stream);
  }
}

void lock_stream(FILE* stream) {
  flockfile(stream);
#ifdef __SANITIZE_THREAD__
  __tsan_acquire(stream);
#endif
}

void unlock_stream(FILE* stream) {
#ifdef __SANITIZE_THREAD__
  __tsan_release(stream);
#endif
  funlockfile(stream);
}

void mark_error(FILE* stream) {
  lock_stream(stream);
  stream->_flags |= _IO_ERR_SEEN;
  unlock_stream(stream);
}

void set_end_of_file(FILE* stream, bool at_end) {
  lock_stream(stream);
  stream->_flags = at_end ? stream->_flags | _IO_EOF_SEEN : stream->_flags & ~_IO_EOF_SEEN;
  unlock_stream(stream);
}

// The C library's streams from fopencookie take no wide characters, and its wide-character calls fail on
// them without a trace: the runtime's own versions of those calls ask here first. The stream itself says
// whose it is: no lock, no list, nothing to set up, so any program may ask at any moment, from any thread,
// before the runtime's initialisers ran or in a forked child.
bool runtime_stream(FILE* stream) {
  const void* cookie_jumps = g_cookie_jumps.load(std::memory_order_acquire);
  if (stream == nullptr || cookie_jumps == nullptr || jumps_of(stream) != cookie_jumps) return false;
  const auto record = reinterpret_cast<uintptr_t>(stream->_wide_data);
  return record != 0 && record != UINTPTR_MAX;  // else one of the C library's own cookie streams
}

// A refused call is marked on the stream, so that its close reports it and a whole write keeps the old file.
bool refuse_wide_call(FILE* stream) {
  if (!runtime_stream(stream)) return false;
  // The record is a WideRecord's first member, at its start.
  reinterpret_cast<WideRecord*>(stream->_wide_data)->refused = true;
  mark_error(stream);
  errno = EOPNOTSUPP;
  return true;
}

ScanSource scan_source(FILE* stream) {
  OpenFile& f = *reinterpret_cast<WideRecord*>(stream->_wide_data)->file;
  ScanSource source;
  source.reads = f.reads;
  if (f.seekable < 0) f.seekable = lseek(f.fd.get(), 0, SEEK_CUR) >= 0;
  source.seekable = f.seekable != 0;
  source.fd = foreign_copy(f) ? -1 : f.fd.get();
  source.bridge = &f.scan_bridge;
  return source;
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
  f->reads = (flags & O_ACCMODE) != O_WRONLY;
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
