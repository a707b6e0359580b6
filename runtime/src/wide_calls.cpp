// The C library's wide-character stream calls, as the program sees them. The runtime's streams are the C
// library's own cookie streams, on which it takes no wide characters and fails these calls without a
// trace: a save written with fwprintf would commit an empty file. Each call here refuses a stream of the
// runtime's, marking it so that its close reports the failure and keeps the old file, and passes every
// other stream on to the C library's own call of that name. The scanf calls alone read a runtime stream,
// through a stream of the C library's own that a thread of the call scans (scan_runtime_stream). The forms
// on the standard streams (wprintf, putwchar, getwchar, wscanf, ...) are their stream forms on stdout or
// stdin as they stand at the call: inside the C library they reach its own stream calls, never these. The
// build checks that every name the C library's headers send these calls to, in every language mode and
// fortify level, and every such name the C library exports, is here (wide_call_probe.c,
// check_wide_calls.cmake).
// These are the C library's own names defined anew: its fortified headers' inline forms of them must not
// be in the way, whatever the program's flags.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>

#include "runtime_state.h"
#include "sandbox_walk.h"

extern "C" {
// The names the headers give these calls: the scanf calls by their plain names (C before C99, C++ before
// C++11, and the GNU extensions), their C99 names, or from glibc 2.38 on their C23 ones; the others by the
// fortified names in fortified builds.
int __isoc99_fwscanf(FILE* stream, const wchar_t* format, ...);
int __isoc99_vfwscanf(FILE* stream, const wchar_t* format, va_list args);
int __isoc99_wscanf(const wchar_t* format, ...);
int __isoc99_vwscanf(const wchar_t* format, va_list args);
int __isoc23_fwscanf(FILE* stream, const wchar_t* format, ...);
int __isoc23_vfwscanf(FILE* stream, const wchar_t* format, va_list args);
int __isoc23_wscanf(const wchar_t* format, ...);
int __isoc23_vwscanf(const wchar_t* format, va_list args);
int __fwprintf_chk(FILE* stream, int flag, const wchar_t* format, ...);
int __vfwprintf_chk(FILE* stream, int flag, const wchar_t* format, va_list args);
int __wprintf_chk(int flag, const wchar_t* format, ...);
int __vwprintf_chk(int flag, const wchar_t* format, va_list args);
wchar_t* __fgetws_chk(wchar_t* out, size_t size, int n, FILE* stream);
wchar_t* __fgetws_unlocked_chk(wchar_t* out, size_t size, int n, FILE* stream);
// The plain scanf names, which the headers send to the C99 ones in this file's language mode.
int plain_fwscanf(FILE* stream, const wchar_t* format, ...) __asm__("fwscanf");
int plain_vfwscanf(FILE* stream, const wchar_t* format, va_list args) __asm__("vfwscanf");
int plain_wscanf(const wchar_t* format, ...) __asm__("wscanf");
int plain_vwscanf(const wchar_t* format, va_list args) __asm__("vwscanf");
}  // extern "C"

// The C library's own definition of a name is the next one after this program's, and only the dynamic
// loader can name it: in a program linked static every wide call would fail, on every stream. A word of
// this file holds the address of the loader's own function, which a static link does not have, so such a
// link fails instead, naming the word's section: "(.data.rel.ro.qvn_runtime_needs_dynamic_linking+0x0):
// undefined reference to `__tls_get_addr'". The section is kept whatever the linker drops. A linker that
// lets the reference through (gold, which leaves that one name undefined in a static program) leaves the
// word null: the program then stops at its first wide call or file open, saying why.
__asm__(".pushsection .data.rel.ro.qvn_runtime_needs_dynamic_linking,\"awR\",@progbits\n"
        ".balign 8\n"
        ".globl qvn_dynamic_loader_word\n"
        ".hidden qvn_dynamic_loader_word\n"
        "qvn_dynamic_loader_word:\n"
        ".dc.a __tls_get_addr\n"
        ".popsection");
extern "C" __attribute__((visibility("hidden"))) const void* const qvn_dynamic_loader_word;

namespace {

constexpr char kLinkedStatic[] =
    "qvn runtime: this program is linked static, but the runtime's files and wide-character calls need the "
    "dynamic loader (qvn_runtime_needs_dynamic_linking): link it without -static\n";

// The exit status of a program that was linked static, as the shell gives a command it cannot run.
constexpr int kLinkedStaticStatus = 127;

}  // namespace

extern "C" void* qvn_runtime_needs_dynamic_linking(const char* name) {
  if (qvn_dynamic_loader_word == nullptr) {
    ssize_t written = write(STDERR_FILENO, kLinkedStatic, sizeof kLinkedStatic - 1);
    (void)written;
    _exit(kLinkedStaticStatus);
  }
  return name != nullptr ? dlsym(RTLD_NEXT, name) : nullptr;
}

namespace {

template <typename Call>
Call library_call(const char* name) {
  return reinterpret_cast<Call>(qvn_runtime_needs_dynamic_linking(name));
}

using Scan = int (*)(FILE* stream, const wchar_t* format, va_list list);

// What the calling thread sends at once, in whole characters.
constexpr size_t kSendChunk = 512;
// The room between the two threads the call asks for: with one chunk and the receiving stream's buffer,
// about what the scan reads ahead of what it takes.
constexpr int kRoom = 4096;

// Sends all of the bytes; false once the other end is gone (no signal then).
bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// A scan made by a thread of the call on the C library's own stream over a socket, which the calling
// thread fills from the runtime stream meanwhile.
struct Scanning {
  FILE* bridge = nullptr;
  Scan scan = nullptr;
  const wchar_t* format = nullptr;
  va_list list;
  locale_t locale{};                // the caller's: the scan decodes by its LC_CTYPE
  int caller_errno = 0;             // the caller's, which the scan leaves as it stands unless it fails
  std::atomic<bool> done{false};    // the scan ended: the calling thread sends no more
  int result = EOF;
  int error_number = 0;
  bool at_end = false;              // the scan met the end of what it was sent
  bool invalid = false;             // the scan met an invalid multibyte sequence (EILSEQ)
  std::string untaken;              // what the scan was sent and did not take, in order
};

// The bytes the C library's stream holds and the scan did not take: the characters it decoded but was
// given back (at most the one the scan looked at), then what it has not decoded (an invalid sequence).
// Its buffer holds, up to its read position, the bytes of the characters decoded last; its wide record
// (the library's struct _IO_wide_data) starts with the read position and the end of those characters.
std::string untaken(FILE* bridge) {
  const auto* wide = reinterpret_cast<wchar_t* const*>(bridge->_wide_data);
  size_t decoded = 0;
  for (const wchar_t* w = wide[0]; w != nullptr && w < wide[1]; ++w) {
    char bytes[MB_LEN_MAX];
    mbstate_t state{};
    const size_t n = wcrtomb(bytes, *w, &state);
    if (n != size_t(-1)) decoded += n;
  }
  if (bridge->_IO_read_ptr == nullptr) return {};
  const ptrdiff_t held = bridge->_IO_read_ptr - bridge->_IO_buf_base;
  const char* from = bridge->_IO_read_ptr - std::min(ptrdiff_t(decoded), held);
  return std::string(from, static_cast<const char*>(bridge->_IO_read_end));
}

// The scanning thread: the scan, then what it did not take, with what the calling thread sent after it
// (read out up to the end that thread makes once it sees the scan done, which frees it if it was waiting
// for room).
void* run_scan(void* arg) {
  Scanning& s = *static_cast<Scanning*>(arg);
  uselocale(s.locale);
  errno = s.caller_errno;
  s.result = s.scan(s.bridge, s.format, s.list);
  s.error_number = errno;
  s.at_end = feof(s.bridge) != 0;
  s.invalid = ferror(s.bridge) != 0;
  s.untaken = untaken(s.bridge);
  s.done.store(true, std::memory_order_release);
  char buf[kRoom];
  for (ssize_t n; (n = read(fileno(s.bridge), buf, sizeof buf)) != 0;) {
    if (n > 0) {
      s.untaken.append(buf, size_t(n));
    } else if (errno != EINTR) {
      s.invalid = true;  // what was sent is lost: the stream counts a failed read
      shutdown(fileno(s.bridge), SHUT_RD);
      break;
    }
  }
  return nullptr;
}

// Starts the thread with every signal blocked: the program's handlers run on its own threads, and no
// signal cuts the scan's reads short.
int start_scanning(pthread_t& thread, Scanning& s) {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const int failed = pthread_create(&thread, nullptr, run_scan, &s);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return failed;
}

// What the calling thread sends: the runtime stream's bytes, read as any byte call would (its pushed-back
// bytes, its buffer, its end and its read errors are its own), in whole characters, as the C library's
// own stream finds them in its buffer: the scan never meets a character cut in two, which it would take
// for an invalid sequence at the end. An invalid sequence goes as far as the byte that made it so. A
// character cut by the end of the file is not sent, and the scan meets the end before it, as on the C
// library's own stream. Sends until the scan is done or the stream ends; returns what it read and did not
// send, and sets `read_errno` when the stream failed to read.
std::string send_stream(FILE* stream, int out, const Scanning& s, int& read_errno) {
  std::string chunk;
  size_t whole = 0;  // the bytes of `chunk` up to its last character boundary
  mbstate_t state{};
  while (!s.done.load(std::memory_order_acquire)) {
    const int c = getc_unlocked(stream);
    if (c == EOF) {
      if (feof_unlocked(stream) == 0) read_errno = errno;
      if (send_all(out, chunk.data(), whole)) chunk.erase(0, whole);
      break;
    }
    chunk.push_back(char(c));
    wchar_t wide;
    const size_t n = mbrtowc(&wide, &chunk.back(), 1, &state);
    if (n == size_t(-2)) continue;
    if (n == size_t(-1)) state = mbstate_t{};
    whole = chunk.size();
    if (whole >= kSendChunk) {
      if (!send_all(out, chunk.data(), whole)) break;
      chunk.clear();
      whole = 0;
    }
  }
  return chunk;
}

// Gives bytes back to the stream in their order, ahead of what it holds; false when it cannot take them.
bool give_back(FILE* stream, const std::string& bytes) {
  for (size_t i = bytes.size(); i-- > 0;) {
    if (ungetc(static_cast<unsigned char>(bytes[i]), stream) == EOF) return false;
  }
  return true;
}

// A runtime stream takes no wide characters, but a save is read back with fwscanf in every language mode:
// the C library's own scan runs, on a thread of the call, on a stream of its own over a socket that the
// calling thread fills from the runtime stream, decoding by the locale as it would there. The calling
// thread reads ahead of the scan by at most the socket's room; what the scan did not take goes back to the
// runtime stream as pushed-back bytes, so that it reads on just past the scan, with the end-of-file and
// error flags the scan met. A stream that could block for ever on bytes the scan does not need (a pipe in
// a file's place, whose end it cannot tell) is refused.
int scan_runtime_stream(FILE* stream, Scan scan, const wchar_t* format, va_list list) {
  const int caller_errno = errno;
  // As the C library's own scan says of a stream not open for reading, touching nothing.
  if ((fcntl(fileno(stream), F_GETFL) & O_ACCMODE) == O_WRONLY) {
    errno = EBADF;
    return EOF;
  }
  if (lseek(fileno(stream), 0, SEEK_CUR) < 0) {
    qvn::refuse_wide_call(stream);
    return EOF;
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    qvn::mark_error(stream);
    return EOF;
  }
  qvn::Fd in(ends[0]);
  qvn::Fd out(ends[1]);
  const int room = kRoom;
  setsockopt(out.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  Scanning s;
  s.bridge = fdopen(in.get(), "r");
  if (s.bridge == nullptr) {
    qvn::mark_error(stream);
    return EOF;
  }
  in.release();
  s.scan = scan;
  s.format = format;
  va_copy(s.list, list);
  s.locale = uselocale(locale_t(0));
  s.caller_errno = caller_errno;
  // The scanning thread uses this frame until it is joined: no cancellation may end the call before.
  int cancel_state = PTHREAD_CANCEL_ENABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
  qvn::lock_stream(stream);
  const bool ended_before = feof_unlocked(stream) != 0;
  pthread_t thread;
  const int not_started = start_scanning(thread, s);
  int read_errno = 0;
  std::string unsent;
  if (not_started == 0) {
    unsent = send_stream(stream, out.get(), s, read_errno);
    // The end of what is sent, for every copy of the socket (a child forked meanwhile holds one).
    shutdown(out.get(), SHUT_WR);
    pthread_join(thread, nullptr);
  }
  pthread_setcancelstate(cancel_state, nullptr);
  va_end(s.list);
  fclose(s.bridge);
  if (not_started != 0) {
    qvn::unlock_stream(stream);
    qvn::mark_error(stream);
    errno = not_started;
    return EOF;
  }
  // The end the scan met is the stream's, unless a failed read of the stream stood for it; a scan that
  // read nothing leaves the flag as it stood.
  const bool read_failed = read_errno != 0 && s.at_end;
  if (!give_back(stream, s.untaken + unsent) || s.invalid) qvn::mark_error(stream);
  qvn::set_end_of_file(stream, s.at_end ? !read_failed : ended_before);
  qvn::unlock_stream(stream);
  errno = read_failed ? read_errno : s.error_number;
  return s.result;
}

}  // namespace

// One call: `failed` on a runtime stream (or where the library's call cannot be found), else the library's
// call of the name `symbol`.
#define QVN_WIDE_CALL_NAMED(result, name, symbol, failed, params, stream, args)              \
  result name params {                                                                      \
    if (qvn::refuse_wide_call(stream)) return failed;                                       \
    static const auto library = library_call<decltype(&name)>(symbol);                      \
    return library != nullptr ? library args : failed;                                      \
  }
#define QVN_WIDE_CALL(result, name, failed, params, stream, args) \
  QVN_WIDE_CALL_NAMED(result, name, #name, failed, params, stream, args)

// A scanf call, which reads a runtime stream through a stream of the C library's own. The C99 and C23 names
// differ from the plain one in what %a reads: the scan there is the library's call of the same name.
#define QVN_WIDE_SCAN(name, symbol)                                                         \
  int name(FILE* stream, const wchar_t* format, va_list list) {                             \
    static const auto library = library_call<Scan>(symbol);                                 \
    if (library == nullptr) {                                                               \
      qvn::refuse_wide_call(stream);                                                        \
      return EOF;                                                                           \
    }                                                                                       \
    if (qvn::runtime_stream(stream)) return scan_runtime_stream(stream, library, format, list); \
    return library(stream, format, list);                                                   \
  }

// A call with a variable argument list, passed to its va_list form.
#define QVN_WIDE_VARIADIC(name, list_form, params, args)                                    \
  int name params {                                                                         \
    va_list list;                                                                           \
    va_start(list, format);                                                                 \
    const int result = list_form args;                                                      \
    va_end(list);                                                                           \
    return result;                                                                          \
  }

// A call on a standard stream: its stream form on that stream.
#define QVN_WIDE_STANDARD(result, name, params, stream_form) \
  result name params { return stream_form; }

extern "C" {

QVN_WIDE_CALL(wint_t, fgetwc, WEOF, (FILE * stream), stream, (stream))
QVN_WIDE_CALL(wint_t, getwc, WEOF, (FILE * stream), stream, (stream))
QVN_WIDE_CALL(wint_t, fgetwc_unlocked, WEOF, (FILE * stream), stream, (stream))
QVN_WIDE_CALL(wint_t, getwc_unlocked, WEOF, (FILE * stream), stream, (stream))
QVN_WIDE_CALL(wint_t, fputwc, WEOF, (wchar_t c, FILE* stream), stream, (c, stream))
QVN_WIDE_CALL(wint_t, putwc, WEOF, (wchar_t c, FILE* stream), stream, (c, stream))
QVN_WIDE_CALL(wint_t, fputwc_unlocked, WEOF, (wchar_t c, FILE* stream), stream, (c, stream))
QVN_WIDE_CALL(wint_t, putwc_unlocked, WEOF, (wchar_t c, FILE* stream), stream, (c, stream))
QVN_WIDE_CALL(wint_t, ungetwc, WEOF, (wint_t c, FILE* stream), stream, (c, stream))
QVN_WIDE_CALL(wchar_t*, fgetws, nullptr, (wchar_t* out, int n, FILE* stream), stream, (out, n, stream))
QVN_WIDE_CALL(wchar_t*, fgetws_unlocked, nullptr, (wchar_t* out, int n, FILE* stream), stream, (out, n, stream))
QVN_WIDE_CALL(wchar_t*, __fgetws_chk, nullptr, (wchar_t* out, size_t size, int n, FILE* stream), stream,
              (out, size, n, stream))
QVN_WIDE_CALL(wchar_t*, __fgetws_unlocked_chk, nullptr, (wchar_t* out, size_t size, int n, FILE* stream), stream,
              (out, size, n, stream))
QVN_WIDE_CALL(int, fputws, -1, (const wchar_t* text, FILE* stream), stream, (text, stream))
QVN_WIDE_CALL(int, fputws_unlocked, -1, (const wchar_t* text, FILE* stream), stream, (text, stream))
QVN_WIDE_CALL(int, vfwprintf, -1, (FILE * stream, const wchar_t* format, va_list list), stream,
              (stream, format, list))
QVN_WIDE_CALL(int, __vfwprintf_chk, -1, (FILE * stream, int flag, const wchar_t* format, va_list list), stream,
              (stream, flag, format, list))
QVN_WIDE_SCAN(plain_vfwscanf, "vfwscanf")
QVN_WIDE_SCAN(__isoc99_vfwscanf, "__isoc99_vfwscanf")
QVN_WIDE_SCAN(__isoc23_vfwscanf, "__isoc23_vfwscanf")

QVN_WIDE_VARIADIC(fwprintf, vfwprintf, (FILE * stream, const wchar_t* format, ...), (stream, format, list))
QVN_WIDE_VARIADIC(__fwprintf_chk, __vfwprintf_chk, (FILE * stream, int flag, const wchar_t* format, ...),
                  (stream, flag, format, list))
QVN_WIDE_VARIADIC(plain_fwscanf, plain_vfwscanf, (FILE * stream, const wchar_t* format, ...), (stream, format, list))
QVN_WIDE_VARIADIC(__isoc99_fwscanf, __isoc99_vfwscanf, (FILE * stream, const wchar_t* format, ...),
                  (stream, format, list))
QVN_WIDE_VARIADIC(__isoc23_fwscanf, __isoc23_vfwscanf, (FILE * stream, const wchar_t* format, ...),
                  (stream, format, list))

QVN_WIDE_STANDARD(wint_t, getwchar, (void), fgetwc(stdin))
QVN_WIDE_STANDARD(wint_t, getwchar_unlocked, (void), fgetwc_unlocked(stdin))
QVN_WIDE_STANDARD(wint_t, putwchar, (wchar_t c), fputwc(c, stdout))
QVN_WIDE_STANDARD(wint_t, putwchar_unlocked, (wchar_t c), fputwc_unlocked(c, stdout))
QVN_WIDE_STANDARD(int, vwprintf, (const wchar_t* format, va_list list), vfwprintf(stdout, format, list))
QVN_WIDE_STANDARD(int, __vwprintf_chk, (int flag, const wchar_t* format, va_list list),
                  __vfwprintf_chk(stdout, flag, format, list))
QVN_WIDE_STANDARD(int, plain_vwscanf, (const wchar_t* format, va_list list), plain_vfwscanf(stdin, format, list))
QVN_WIDE_STANDARD(int, __isoc99_vwscanf, (const wchar_t* format, va_list list),
                  __isoc99_vfwscanf(stdin, format, list))
QVN_WIDE_STANDARD(int, __isoc23_vwscanf, (const wchar_t* format, va_list list),
                  __isoc23_vfwscanf(stdin, format, list))

QVN_WIDE_VARIADIC(wprintf, vfwprintf, (const wchar_t* format, ...), (stdout, format, list))
QVN_WIDE_VARIADIC(__wprintf_chk, __vfwprintf_chk, (int flag, const wchar_t* format, ...), (stdout, flag, format, list))
QVN_WIDE_VARIADIC(plain_wscanf, plain_vfwscanf, (const wchar_t* format, ...), (stdin, format, list))
QVN_WIDE_VARIADIC(__isoc99_wscanf, __isoc99_vfwscanf, (const wchar_t* format, ...), (stdin, format, list))
QVN_WIDE_VARIADIC(__isoc23_wscanf, __isoc23_vfwscanf, (const wchar_t* format, ...), (stdin, format, list))

}  // extern "C"
