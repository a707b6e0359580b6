// The wide scanf calls on a runtime stream. The C library takes wide characters only on its own file
// streams, so each runtime stream keeps one of those for its scans: a stream of the C library's over the
// runtime stream's own descriptor, taking no lock of its own (the runtime stream's lock covers it), its
// byte buffer lent for each scan. A scan runs there in the calling thread and reads what the runtime
// stream holds (its pushed-back bytes, then its buffer) and then the file itself, through the descriptor
// whose offset the two share, only as far as the scan asks. What it read and did not take is left in the
// runtime stream as the very bytes it held, so that byte calls go on from just past the scan.
//
// The C library's record of a stream's wide characters (its struct _IO_wide_data) starts with the get
// area of the decoded characters, their buffer and the conversion state before the last stretch it
// decoded; the record's table of wide calls is the one the library's own file streams have. That record,
// three stream flags and three calls the library keeps for itself are what the scans rely on beyond its
// interface: they are checked once, before the first scan, on streams of the check's own (the library's
// version, then each of them at work). Where they differ, the scans on runtime streams are refused.
//
// Locks: the C library makes and closes its streams under the lock of its list of streams, and a flush of
// every stream (fflush(NULL)) holds that list while it takes each stream's lock. A scan therefore makes
// its stream (and checks the library) with the runtime stream's lock let go, and lets a stream go after
// it let go of that lock: the stream is out of the library's list from its making on, so no flush, exit
// or fork reaches it, and closing it takes no list lock.
#include <gnu/libc-version.h>
#include <langinfo.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime_state.h"

extern "C" {
int _IO_switch_to_get_mode(FILE* stream);
void _IO_doallocbuf(FILE* stream);
// The C library's list of streams, which fflush(NULL), exit and fork walk, and its lock.
extern FILE* _IO_list_all;
void _IO_list_lock(void);
void _IO_list_unlock(void);
}

namespace qvn {

struct ScanBridge;

namespace {

// The head of the C library's struct _IO_wide_data.
struct LibraryWideRecord {
  wchar_t* read_ptr;
  wchar_t* read_end;
  wchar_t* read_base;
  wchar_t* write_base;
  wchar_t* write_ptr;
  wchar_t* write_end;
  wchar_t* buf_base;
  wchar_t* buf_end;
  wchar_t* save_base;
  wchar_t* backup_base;
  wchar_t* save_end;
  mbstate_t state;
  mbstate_t last_state;  // the state before the stretch decoded last
};

// Stream flags of the C library's that its public header leaves out.
constexpr int kUserBuffer = 0x0001;         // the byte buffer is not the stream's to free
constexpr int kInBackup = 0x0100;           // reading pushed-back bytes
constexpr int kCurrentlyPutting = 0x0800;   // in the middle of writing
constexpr off64_t kPositionUnknown = -1;

// The C library whose layout the scans were written for (Debian 12's).
constexpr int kKnownLibraryMajor = 2;
constexpr int kKnownLibraryMinor = 36;
constexpr char kKnownLibrary[] = "2.36";

// How many characters a scan decodes at once: a few past what a number or a word takes, so that a small
// scan decodes little more than it reads.
constexpr size_t kDecodedChars = 16;
// A stream buffer smaller than this (an unbuffered stream's single byte) is not lent: the bridge then
// reads into a buffer of its own, this much past what the stream held.
constexpr size_t kLentBufferMin = 64;
constexpr size_t kOwnBufferRoom = 256;

// How the characters of the multibyte encoding are measured when the bytes of a decoded stretch are
// counted out: one byte each, by UTF-8's lead bytes, or by the C library's mbrtowc.
enum class Measure : uint8_t { kOneByte, kUtf8, kDecoder };

}  // namespace

struct ScanBridge {
  FILE* file = nullptr;
  LibraryWideRecord* wide = nullptr;
  std::string codeset;  // the encoding it decodes, fixed when it was made
  Measure measure = Measure::kDecoder;
  wchar_t chars[kDecodedChars] = {};
  std::vector<char> own;  // its byte buffer when the stream's is not lent
};

namespace {

// The C library's call that takes a stream out of its list of streams.
using UnlinkStream = void (*)(FILE*);
UnlinkStream unlink_stream() {
  static const auto call = library_call<UnlinkStream>("_IO_un_link");
  return call;
}

// Lets the C library's stream go without closing the runtime stream's descriptor: a stream with no
// descriptor is closed as already closed, and frees only itself and its conversion, its buffers being
// the bridge's. Out of the library's list, its close takes no lock of the list's.
void close_bridge(ScanBridge* b) {
  if (b == nullptr) return;
  const int caller_errno = errno;
  if (b->file != nullptr) {
    b->file->_fileno = -1;
    b->file->_IO_buf_base = b->file->_IO_buf_end = nullptr;
    if (b->wide != nullptr) b->wide->buf_base = b->wide->buf_end = nullptr;
    fclose(b->file);
  }
  delete b;
  errno = caller_errno;
}

// The bridge for a stream read through `fd`, decoding by the calling thread's LC_CTYPE; null (errno
// saying why) where the C library cannot make one. Made with no runtime stream's lock held.
ScanBridge* open_bridge(int fd, std::string_view codeset) {
  std::unique_ptr<ScanBridge> b(new (std::nothrow) ScanBridge);
  if (b == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  b->codeset = codeset;
  if (MB_CUR_MAX == 1) {
    b->measure = Measure::kOneByte;
  } else if (b->codeset == "UTF-8") {
    b->measure = Measure::kUtf8;
  }
  b->file = fdopen(fd, "r");
  if (b->file == nullptr) return nullptr;
  // Out of the C library's list of streams: no flush of all streams, no exit and no fork reaches it.
  unlink_stream()(b->file);
  __fsetlocking(b->file, FSETLOCKING_BYCALLER);
  if (fwide(b->file, 1) != 1) {
    close_bridge(b.release());
    errno = EILSEQ;
    return nullptr;
  }
  b->wide = reinterpret_cast<LibraryWideRecord*>(b->file->_wide_data);
  b->file->_flags |= kUserBuffer;
  b->wide->buf_base = b->chars;
  b->wide->buf_end = b->chars + kDecodedChars;
  return b.release();
}

// The byte where the decoded characters from number `from_char` on begin, among the bytes [from, to)
// that the last stretch decoded into the `count` characters `chars` from the conversion state `state`;
// null when those bytes do not decode so (a stretch begun with bytes no longer in the buffer).
const char* char_start(Measure measure, const char* from, const char* to, mbstate_t state, const wchar_t* chars,
                       size_t count, size_t from_char) {
  const char* found = nullptr;
  const char* p = from;
  for (size_t i = 0; i < count; ++i) {
    if (i == from_char) found = p;
    if (p > to) return nullptr;
    switch (measure) {
      case Measure::kOneByte:
        ++p;
        break;
      case Measure::kUtf8: {
        if (p == to) return nullptr;
        const auto lead = static_cast<unsigned char>(*p);
        p += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        break;
      }
      case Measure::kDecoder: {
        // A character that decodes to two wide ones (BIG5-HKSCS) gives its second from the state,
        // reading no byte, also where no byte of the stretch is left after it: a byte past the stretch
        // is then offered, which such a second does not read.
        static const char kAnyByte = 'x';
        const bool none_left = p == to;
        wchar_t c = 0;
        const size_t n = mbrtowc(&c, none_left ? &kAnyByte : p, none_left ? 1 : size_t(to - p), &state);
        if (none_left && (n != 0 || c == L'\0')) return nullptr;
        if (n == size_t(-1) || n == size_t(-2) || c != chars[i]) return nullptr;
        if (n == 0 && c == L'\0') {
          const void* nul = memchr(p, 0, size_t(to - p));
          if (nul == nullptr) return nullptr;
          p = static_cast<const char*>(nul) + 1;
        } else {
          p += n;
        }
        break;
      }
    }
  }
  if (p != to) return nullptr;
  return found != nullptr ? found : p;
}

// Where the text a scan left untaken begins: bytes that are no longer in the buffer (`lost`), then the
// buffer's from `at` on.
struct Untaken {
  const char* at = nullptr;
  char lost[MB_LEN_MAX] = {};
  size_t lost_size = 0;
};

// The multibyte form of the wide characters `chars`, into `out` (room for three characters); 0 where
// they have none.
size_t encode(Measure measure, const wchar_t* chars, size_t count, char* out) {
  if (measure == Measure::kUtf8) {
    const auto c = static_cast<uint32_t>(chars[0]);
    if (count != 1 || c > 0x10FFFF) return 0;
    const size_t size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    static const unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (size_t i = size; i-- > 1;) out[i] = char(0x80 | ((c >> (6 * (size - 1 - i))) & 0x3F));
    out[0] = char(size == 1 ? c : kLead[size] | (c >> (6 * (size - 1))));
    return size;
  }
  mbstate_t state{};
  size_t size = 0;
  for (size_t i = 0; i <= count; ++i) {
    const size_t n = wcrtomb(out + size, i < count ? chars[i] : L'\0', &state);
    if (n == size_t(-1)) return 0;
    size += n;
  }
  return size - 1;  // its NUL, which ended any character the conversion held back
}

// The untaken text of a stretch whose first character began in bytes the buffer no longer holds. Where a
// read ends inside a character and no whole character came before it, the C library keeps the
// character's first bytes aside and reads the rest into its buffer from the start (a file that grew
// between two reads of one character). That character (one wide character, or two from one) is found by
// its multibyte form, whose last bytes begin the buffer and after which the rest of the stretch decodes.
bool untaken_after_bytes_kept_aside(Measure measure, const char* from, const char* to, const wchar_t* chars,
                                    size_t count, size_t from_char, Untaken& untaken) {
  for (size_t first = 1; first <= std::min<size_t>(count, 2); ++first) {
    char form[3 * MB_LEN_MAX];
    const size_t size = encode(measure, chars, first, form);
    for (size_t tail = 1; tail < size && tail <= size_t(to - from) && size - tail <= MB_LEN_MAX; ++tail) {
      const char* rest = from + tail;
      if (memcmp(form + size - tail, from, tail) != 0) continue;
      if (measure == Measure::kUtf8 && rest < to && (static_cast<unsigned char>(*rest) & 0xC0) == 0x80) continue;
      const char* at = char_start(measure, rest, to, mbstate_t{}, chars + first, count - first,
                                  from_char >= first ? from_char - first : 0);
      if (at == nullptr) continue;
      // The second of two wide characters from one counts as taken with the first, as elsewhere.
      untaken.at = from_char == 0 ? from : from_char < first ? rest : at;
      untaken.lost_size = from_char == 0 ? size - tail : 0;
      memcpy(untaken.lost, form, untaken.lost_size);
      return true;
    }
  }
  return false;
}

// The untaken text of the last stretch, whose characters [from_char, count) the scan left; false where
// the stretch's bytes do not decode to its characters.
bool find_untaken(Measure measure, const char* from, const char* to, mbstate_t state, const wchar_t* chars,
                  size_t count, size_t from_char, Untaken& untaken) {
  // Decoded UTF-8 begins with a continuation byte only where its character's first bytes were kept aside.
  const bool kept_aside = measure == Measure::kUtf8 && from < to && (static_cast<unsigned char>(*from) & 0xC0) == 0x80;
  if (!kept_aside) {
    untaken.at = char_start(measure, from, to, state, chars, count, from_char);
    if (untaken.at != nullptr) return true;
    if (measure != Measure::kDecoder) return false;
  }
  return untaken_after_bytes_kept_aside(measure, from, to, chars, count, from_char, untaken);
}

// Takes out what the stream holds before it must read the file, into `out`: its pushed-back bytes, then
// what is left of its buffer, which it then reads on from as before (the C library's own switch from its
// pushed-back bytes back to its buffer).
void take_held(FILE* stream, std::vector<char>& out, size_t room) {
  out.clear();
  if ((stream->_flags & kInBackup) != 0) {
    out.insert(out.end(), stream->_IO_read_ptr, stream->_IO_read_end);
    stream->_flags &= ~kInBackup;
    std::swap(stream->_IO_read_end, stream->_IO_save_end);
    std::swap(stream->_IO_read_base, stream->_IO_save_base);
    stream->_IO_read_ptr = stream->_IO_read_base;
  }
  if (stream->_IO_read_ptr != nullptr) out.insert(out.end(), stream->_IO_read_ptr, stream->_IO_read_end);
  stream->_IO_read_ptr = stream->_IO_read_end;
  out.resize(out.size() + room);
}

// Gives the bytes [from, to) back to the stream, whose buffer is empty, as what it holds next: in its
// buffer where they fit, else pushed back one by one. False when the stream cannot take them.
bool give_back(FILE* stream, const char* from, const char* to) {
  const size_t n = size_t(to - from);
  if (n <= size_t(stream->_IO_buf_end - stream->_IO_buf_base)) {
    memcpy(stream->_IO_buf_base, from, n);
    stream->_IO_read_base = stream->_IO_read_ptr = stream->_IO_buf_base;
    stream->_IO_read_end = stream->_IO_buf_base + n;
    stream->_IO_write_base = stream->_IO_write_ptr = stream->_IO_write_end = stream->_IO_buf_base;
    return true;
  }
  for (const char* p = to; p-- > from;) {
    if (ungetc(static_cast<unsigned char>(*p), stream) == EOF) return false;
  }
  return true;
}

// The check of the C library's layout. A seam lets tests make it find a difference.
std::atomic<LibraryLayoutFault> g_layout_fault{LibraryLayoutFault::kNone};

enum class Layout : int { kUnchecked, kBeingSaid, kFits, kDiffers };
std::atomic<Layout> g_layout{Layout::kUnchecked};
std::atomic<bool> g_refusal_said{false};
// What differs, written by the one check that moved the layout to kBeingSaid, before kDiffers.
char g_layout_difference[256] = {};

// Whether the stream is in the C library's list of streams. The list is read under the C library's own lock,
// which a thread sanitizer does not see (the library is not built with it): it would take another thread's
// fopen, made under the same lock, for a race, so this walk is not instrumented.
__attribute__((no_sanitize("thread"))) bool listed(FILE* stream) {
  _IO_list_lock();
  bool found = false;
  for (FILE* f = _IO_list_all; f != nullptr && !found; f = f->_chain) found = f == stream;
  _IO_list_unlock();
  return found;
}

// A cookie stream of the check's own, which reads "ab" and keeps what it is given to write.
struct ProbeCookie {
  const char* text = "ab";
  std::string written;
};

ssize_t probe_read(void* cookie, char* buf, size_t size) {
  auto* c = static_cast<ProbeCookie*>(cookie);
  const size_t n = std::min(size, strlen(c->text));
  memcpy(buf, c->text, n);
  c->text += n;
  return ssize_t(n);
}

ssize_t probe_write(void* cookie, const char* buf, size_t size) {
  static_cast<ProbeCookie*>(cookie)->written.append(buf, size);
  return ssize_t(size);
}

// The byte side, on a stream of the kind the runtime's own are (a cookie stream): a buffer of the
// stream's own and a lent one told apart by their flag, a write's flag and the switch back to reading,
// a byte pushed back into the backup area and taken out of it as a scan takes what a stream holds.
const char* byte_stream_difference(FILE* s, const ProbeCookie& cookie, char* lent, size_t lent_size) {
  if (s->_IO_buf_base != nullptr) return "a new stream has a buffer";
  _IO_doallocbuf(s);
  if (s->_IO_buf_base == nullptr || (s->_flags & kUserBuffer) != 0) {
    return "_IO_doallocbuf gives no buffer of the stream's own";
  }
  if (setvbuf(s, lent, _IOFBF, lent_size) != 0 || s->_IO_buf_base != lent || (s->_flags & kUserBuffer) == 0) {
    return "a lent buffer is not flagged as lent";
  }
  if (fputc('x', s) != 'x' || (s->_flags & kCurrentlyPutting) == 0) return "a writing stream is not flagged so";
  if (_IO_switch_to_get_mode(s) != 0 || (s->_flags & kCurrentlyPutting) != 0 || cookie.written != "x") {
    return "_IO_switch_to_get_mode does not end the writing";
  }
  if (fgetc(s) != 'a' || ungetc('z', s) != 'z' || (s->_flags & kInBackup) == 0) {
    return "a byte pushed back is not flagged as in the backup area";
  }
  std::vector<char> held;
  take_held(s, held, 0);
  if (std::string_view(held.data(), held.size()) != "zb" || (s->_flags & kInBackup) != 0 || fgetc(s) != EOF) {
    return "the backup area is not kept as expected";
  }
  return nullptr;
}

const char* byte_side_difference(bool& failed) {
  ProbeCookie cookie;
  char lent[64];
  FILE* s = fopencookie(&cookie, "r+", cookie_io_functions_t{probe_read, probe_write, nullptr, nullptr});
  if (s == nullptr) {
    failed = true;
    return nullptr;
  }
  // Held for the whole check, some of whose calls take no lock: a flush of every stream on another thread
  // would otherwise write what the check wrote, or write it twice.
  flockfile(s);
  const char* difference = byte_stream_difference(s, cookie, lent, sizeof lent);
  funlockfile(s);
  fclose(s);
  return difference;
}

// Whether the head of a wide record has the get and put areas all at `at`, and no backup area.
bool areas_at(const LibraryWideRecord& r, const wchar_t* at) {
  return r.read_ptr == at && r.read_end == at && r.read_base == at && r.write_base == at && r.write_ptr == at &&
         r.write_end == at && r.save_base == nullptr && r.backup_base == nullptr && r.save_end == nullptr;
}

// The head of the wide record of `f`, a new stream with no descriptor, at work: empty; given a buffer by a
// read (which fails); two characters decoded from its byte buffer, one of them taken.
const char* wide_record_difference(FILE* f, const LibraryWideRecord& seen) {
  if (!areas_at(seen, nullptr) || seen.buf_base != nullptr || seen.buf_end != nullptr) {
    return "the wide record of a new stream is not empty where expected";
  }
  if (fgetwc(f) != WEOF) return "a stream with no descriptor read a character";
  clearerr_unlocked(f);
  if (seen.buf_base == nullptr || seen.buf_end <= seen.buf_base || !areas_at(seen, seen.buf_base)) {
    return "the wide record's buffer and get area are not where expected";
  }
  memcpy(f->_IO_buf_base, "ab", 2);
  f->_IO_read_base = f->_IO_read_ptr = f->_IO_buf_base;
  f->_IO_read_end = f->_IO_buf_base + 2;
  if (fgetwc(f) != L'a' || seen.read_base != seen.buf_base || seen.read_ptr != seen.buf_base + 1 ||
      seen.read_end != seen.buf_base + 2 || seen.buf_base[1] != L'b' || f->_IO_read_ptr != f->_IO_read_end) {
    return "the wide record's get area is not where expected";
  }
  return nullptr;
}

// The wide side, on a stream made as a bridge is (over `fd`, which it never reads): out of the list of
// streams once unlinked, and the head of its wide record.
const char* wide_side_difference(int fd, bool& failed) {
  FILE* f = fdopen(fd, "r");
  if (f == nullptr) {
    failed = true;
    return nullptr;
  }
  f->_fileno = -1;
  const bool listed_when_made = listed(f);
  unlink_stream()(f);
  const bool unlisted = !listed(f);
  __fsetlocking(f, FSETLOCKING_BYCALLER);
  const char* difference = nullptr;
  auto* const record = reinterpret_cast<LibraryWideRecord*>(f->_wide_data);
  // A test has the check look one field off, as it would see a record laid out otherwise.
  const bool off = g_layout_fault.load() == LibraryLayoutFault::kWideRecord;
  if (!listed_when_made || !unlisted) {
    difference = "_IO_un_link does not take a stream out of the list of streams";
  } else if (fwide(f, 1) != 1) {
    difference = "a file stream takes no wide orientation";
  } else {
    difference = wide_record_difference(
        f, *reinterpret_cast<const LibraryWideRecord*>(reinterpret_cast<const char*>(record) +
                                                        (off ? sizeof(wchar_t*) : 0)));
    // Only a close that closes a descriptor frees the wide buffer: it is freed here, where the record
    // was found as expected (or is known to be so).
    if (difference == nullptr || off) {
      free(record->buf_base);
      record->buf_base = record->buf_end = nullptr;
    }
  }
  fclose(f);
  return difference;
}

// What differs between the C library and the layout the scans were written for (written into `said`), or
// null when nothing does; `failed` where the check could not be made (no memory), to be made again.
const char* layout_difference(int fd, bool& failed, char* said, size_t said_size) {
  if (__GLIBC__ != kKnownLibraryMajor || __GLIBC_MINOR__ != kKnownLibraryMinor) {
    snprintf(said, said_size, "the runtime was built with the headers of glibc %d.%d, not %s", __GLIBC__,
             __GLIBC_MINOR__, kKnownLibrary);
    return said;
  }
  const char* version =
      g_layout_fault.load() == LibraryLayoutFault::kVersion ? "2.99" : gnu_get_libc_version();
  if (strcmp(version, kKnownLibrary) != 0) {
    snprintf(said, said_size, "the C library is glibc %s, not %s", version, kKnownLibrary);
    return said;
  }
  if (unlink_stream() == nullptr) return "the C library has no _IO_un_link";
  const char* difference = byte_side_difference(failed);
  if (difference == nullptr && !failed) difference = wide_side_difference(fd, failed);
  return difference;
}

// Whether the scans may run: the check, made once before the first scan, with no runtime stream's lock
// held (threads that meet it at once each make it on streams of their own, and agree). False with errno
// set where they may not: EOPNOTSUPP, said on one line the first time, or why the check could not be
// made.
bool layout_fits(int fd) {
  const Layout layout = g_layout.load(std::memory_order_acquire);
  if (layout == Layout::kFits) return true;
  char own[sizeof g_layout_difference];
  const char* difference = g_layout_difference;
  if (layout != Layout::kDiffers) {
    bool failed = false;
    difference = layout_difference(fd, failed, own, sizeof own);
    if (failed) return false;
    Layout unchecked = Layout::kUnchecked;
    if (difference == nullptr) {
      g_layout.compare_exchange_strong(unchecked, Layout::kFits, std::memory_order_acq_rel);
      return true;
    }
    if (g_layout.compare_exchange_strong(unchecked, Layout::kBeingSaid, std::memory_order_acq_rel)) {
      snprintf(g_layout_difference, sizeof g_layout_difference, "%s", difference);
      g_layout.store(Layout::kDiffers, std::memory_order_release);
    }
  }
  if (!g_refusal_said.exchange(true)) {
    printf("[ERROR] fwscanf on the runtime's files is refused: the C library's streams are not as the scans "
           "expect (%s); each such scan returns EOF with errno EOPNOTSUPP\n",
           difference);
    fflush(stdout);
  }
  errno = EOPNOTSUPP;
  return false;
}

}  // namespace

void set_library_layout_fault(LibraryLayoutFault fault) {
  g_layout_fault.store(fault);
  g_layout.store(Layout::kUnchecked);
  g_refusal_said.store(false);
}

void drop_scan_bridge(ScanBridge* bridge) { close_bridge(bridge); }

// The scan on the bridge `b`, with the stream's lock held. Its flags and errno are set as the C library's
// scan sets them on its own stream.
static int scan_held_stream(FILE* stream, ScanBridge* b, int fd, Scan scan, const wchar_t* format, va_list list,
                            int caller_errno) {
  // A stream that has written last, or not read yet, is made ready to read, as any read would.
  if ((stream->_flags & kCurrentlyPutting) != 0 && _IO_switch_to_get_mode(stream) == EOF) return EOF;
  if (stream->_IO_buf_base == nullptr) _IO_doallocbuf(stream);
  // The end the stream met stays its end, as on the C library's own stream, until clearerr or a seek.
  const bool ended_before = feof_unlocked(stream) != 0;
  FILE* file = b->file;
  LibraryWideRecord* wide = b->wide;
  file->_fileno = fd;
  file->_flags = (file->_flags & ~(_IO_EOF_SEEN | _IO_ERR_SEEN)) | (ended_before ? _IO_EOF_SEEN : 0);
  file->_offset = kPositionUnknown;
  wide->read_base = wide->read_ptr = wide->read_end = wide->buf_base;
  wide->write_base = wide->write_ptr = wide->write_end = wide->buf_base;
  wide->state = mbstate_t{};
  wide->last_state = mbstate_t{};
  // The stream's buffer is lent as it stands; one holding pushed-back bytes, or too small, is copied out.
  const bool lent = (stream->_flags & kInBackup) == 0 &&
                    size_t(stream->_IO_buf_end - stream->_IO_buf_base) >= kLentBufferMin;
  if (lent) {
    if (stream->_IO_read_ptr == nullptr) {
      stream->_IO_read_base = stream->_IO_read_ptr = stream->_IO_read_end = stream->_IO_buf_base;
    }
    file->_IO_buf_base = stream->_IO_buf_base;
    file->_IO_buf_end = stream->_IO_buf_end;
    file->_IO_read_base = file->_IO_read_ptr = stream->_IO_read_ptr;
    file->_IO_read_end = stream->_IO_read_end;
  } else {
    take_held(stream, b->own, kOwnBufferRoom);
    file->_IO_buf_base = b->own.data();
    file->_IO_buf_end = b->own.data() + b->own.size();
    file->_IO_read_base = file->_IO_read_ptr = b->own.data();
    file->_IO_read_end = b->own.data() + b->own.size() - kOwnBufferRoom;
  }
  file->_IO_write_base = file->_IO_write_ptr = file->_IO_write_end = file->_IO_buf_base;
  const size_t held = size_t(file->_IO_read_end - file->_IO_read_ptr);

  errno = caller_errno;
  const int result = scan(file, format, list);
  int scan_errno = errno;
  bool at_end = (file->_flags & _IO_EOF_SEEN) != 0;
  bool failed = (file->_flags & _IO_ERR_SEEN) != 0;

  // What the scan did not take: the characters decoded last that it left, from the first byte of theirs,
  // and every byte not decoded yet. A character that decoded to two wide ones, of which the scan took the
  // first, counts as taken, as the C library's ftell counts it on its own stream.
  Untaken untaken;
  untaken.at = file->_IO_read_ptr;
  if (wide->read_ptr < wide->read_end &&
      !find_untaken(b->measure, file->_IO_read_base, file->_IO_read_ptr, wide->last_state, wide->read_base,
                    size_t(wide->read_end - wide->read_base), size_t(wide->read_ptr - wide->read_base), untaken)) {
    untaken = Untaken{};
    untaken.at = file->_IO_read_ptr;
    failed = true;
  }
  // What the stream held when the scan began counts as one read of the file, as the C library's own
  // stream reads it: a half character that was all of it, and all that is left, is an invalid sequence.
  if (at_end && !failed && !ended_before && held > 0 && untaken.lost_size == 0 &&
      size_t(file->_IO_read_end - untaken.at) == held) {
    mbstate_t fresh{};
    wchar_t c = 0;
    if (mbrtowc(&c, untaken.at, held, &fresh) == size_t(-2)) {
      untaken.at = file->_IO_read_end;
      at_end = false;
      failed = true;
      scan_errno = EILSEQ;
    }
  }
  if (untaken.lost_size > 0) {
    // Bytes no longer in the buffer come first: all that is untaken is given back from a copy.
    std::vector<char> back(untaken.lost, untaken.lost + untaken.lost_size);
    back.insert(back.end(), untaken.at, const_cast<const char*>(file->_IO_read_end));
    stream->_IO_read_base = stream->_IO_read_ptr = stream->_IO_read_end = stream->_IO_buf_base;
    stream->_IO_write_base = stream->_IO_write_ptr = stream->_IO_write_end = stream->_IO_buf_base;
    if (!give_back(stream, back.data(), back.data() + back.size())) failed = true;
  } else if (lent) {
    stream->_IO_read_base = stream->_IO_buf_base;
    stream->_IO_read_ptr = const_cast<char*>(untaken.at);
    stream->_IO_read_end = file->_IO_read_end;
    stream->_IO_write_base = stream->_IO_write_ptr = stream->_IO_write_end = stream->_IO_buf_base;
  } else if (!give_back(stream, untaken.at, file->_IO_read_end)) {
    failed = true;
  }
  // The file's offset may have moved under the stream: it asks the system where it is.
  stream->_offset = kPositionUnknown;
  file->_IO_buf_base = file->_IO_buf_end = nullptr;
  file->_IO_read_base = file->_IO_read_ptr = file->_IO_read_end = nullptr;
  file->_IO_write_base = file->_IO_write_ptr = file->_IO_write_end = nullptr;
  wide->read_base = wide->read_ptr = wide->read_end = wide->buf_base;

  stream->_flags = at_end ? stream->_flags | _IO_EOF_SEEN : stream->_flags & ~_IO_EOF_SEEN;
  if (failed) stream->_flags |= _IO_ERR_SEEN;
  errno = scan_errno;
  return result;
}

// The scan holds the stream's lock for the whole call, but for the making of its bridge (the C library's
// stream it runs on), which lets the lock go, and reaches no cancellation point: a cancellation asked for
// meanwhile acts at the next point after the call. A bridge made for an encoding another thread's scan
// meanwhile made one for is let go, as is one made for another encoding, after the lock.
int scan_runtime_stream(FILE* stream, Scan scan, const wchar_t* format, va_list list) {
  const int caller_errno = errno;
  int cancel_state = PTHREAD_CANCEL_ENABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
  const std::string_view codeset = nl_langinfo(CODESET);
  ScanBridge* made = nullptr;     // made for this scan, with the lock let go
  ScanBridge* let_go = nullptr;   // one it replaced
  int result = EOF;
  int scan_errno = caller_errno;
  for (;;) {
    lock_stream(stream);
    const ScanSource source = scan_source(stream);
    ScanBridge*& bridge = *source.bridge;
    if (!source.reads) {
      // As the C library's own scan says of a stream not open for reading, touching nothing.
      scan_errno = EBADF;
    } else if (!source.seekable) {
      refuse_wide_call(stream);
      scan_errno = errno;
    } else if (bridge != nullptr && bridge->codeset == codeset) {
      result = scan_held_stream(stream, bridge, source.fd, scan, format, list, caller_errno);
      scan_errno = errno;
    } else if (made != nullptr) {
      let_go = bridge;
      bridge = std::exchange(made, nullptr);
      result = scan_held_stream(stream, bridge, source.fd, scan, format, list, caller_errno);
      scan_errno = errno;
    } else {
      const int fd = source.fd;
      unlock_stream(stream);
      if (fd < 0) {
        // A forked child's copy of a save being written, which reads nothing.
        scan_errno = EBADF;
        mark_error(stream);
      } else if (!layout_fits(fd)) {
        scan_errno = errno;
      } else if ((made = open_bridge(fd, codeset)) == nullptr) {
        scan_errno = errno;
        mark_error(stream);
      } else {
        continue;
      }
      break;
    }
    unlock_stream(stream);
    break;
  }
  close_bridge(let_go);
  close_bridge(made);
  pthread_setcancelstate(cancel_state, nullptr);
  errno = scan_errno;
  return result;
}

}  // namespace qvn
