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
// decoded; the record's table of wide calls is the one the library's own file streams have.
#include <langinfo.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "runtime_state.h"

extern "C" {
int _IO_switch_to_get_mode(FILE* stream);
void _IO_doallocbuf(FILE* stream);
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
constexpr int kNoCancellation = 0x0002;     // (second flags) reads are no cancellation point
constexpr int kUserWideBuffer = 0x0008;     // (second flags) the wide buffer is not the stream's to free
constexpr off64_t kPositionUnknown = -1;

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

// Lets the C library's stream go without closing the runtime stream's descriptor: a stream with no
// descriptor is closed as already closed, and frees only itself and its conversion.
void close_bridge(ScanBridge* b) {
  if (b == nullptr) return;
  const int caller_errno = errno;
  if (b->file != nullptr) {
    b->file->_fileno = -1;
    b->file->_IO_buf_base = b->file->_IO_buf_end = nullptr;
    fclose(b->file);
  }
  delete b;
  errno = caller_errno;
}

// The bridge for a stream read through `fd`, decoding by the calling thread's LC_CTYPE; null (errno
// saying why) where the C library cannot make one.
ScanBridge* open_bridge(int fd, const char* codeset) {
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
  static const auto unlink_stream = library_call<void (*)(FILE*)>("_IO_un_link");
  if (unlink_stream != nullptr) unlink_stream(b->file);
  __fsetlocking(b->file, FSETLOCKING_BYCALLER);
  if (fwide(b->file, 1) != 1) {
    close_bridge(b.release());
    errno = EILSEQ;
    return nullptr;
  }
  b->wide = reinterpret_cast<LibraryWideRecord*>(b->file->_wide_data);
  b->file->_flags |= kUserBuffer;
  b->file->_flags2 |= kNoCancellation | kUserWideBuffer;
  b->wide->buf_base = b->chars;
  b->wide->buf_end = b->chars + kDecodedChars;
  return b.release();
}

// The byte where the decoded characters from number `from_char` on begin, among the bytes [from, to)
// that the last stretch decoded into `count` characters from the conversion state `state`; null when
// those bytes do not decode so (a stretch begun with bytes no longer in the buffer).
const char* char_start(Measure measure, const char* from, const char* to, mbstate_t state, size_t count,
                       size_t from_char) {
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
        const auto lead = static_cast<unsigned char>(*p);
        p += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        break;
      }
      case Measure::kDecoder: {
        // A character that decodes to two wide ones (BIG5-HKSCS) gives its second from the state,
        // reading no byte.
        wchar_t c = 0;
        const size_t n = mbrtowc(&c, p, size_t(to - p), &state);
        if (n == size_t(-1) || n == size_t(-2)) return nullptr;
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

// The bridge for the stream as its reader decodes now: the one it has, or a new one where the encoding
// changed since it was made (a call of setlocale or uselocale between scans).
ScanBridge* bridge_for(const ScanSource& source) {
  const char* codeset = nl_langinfo(CODESET);
  ScanBridge*& b = *source.bridge;
  if (b != nullptr && b->codeset == codeset) return b;
  close_bridge(b);
  b = open_bridge(source.fd, codeset);
  return b;
}

}  // namespace

void drop_scan_bridge(ScanBridge* bridge) { close_bridge(bridge); }

// The scan, with the stream's lock held. Its flags and errno are set as the C library's scan sets them on
// its own stream.
static int scan_held_stream(FILE* stream, Scan scan, const wchar_t* format, va_list list, int caller_errno) {
  const ScanSource source = scan_source(stream);
  // As the C library's own scan says of a stream not open for reading, touching nothing.
  if (!source.reads) {
    errno = EBADF;
    return EOF;
  }
  if (!source.seekable) {
    refuse_wide_call(stream);
    return EOF;
  }
  ScanBridge* b = bridge_for(source);
  if (b == nullptr) {
    mark_error(stream);
    return EOF;
  }
  // A stream that has written last, or not read yet, is made ready to read, as any read would.
  if ((stream->_flags & kCurrentlyPutting) != 0 && _IO_switch_to_get_mode(stream) == EOF) return EOF;
  if (stream->_IO_buf_base == nullptr) _IO_doallocbuf(stream);
  // The end the stream met stays its end, as on the C library's own stream, until clearerr or a seek.
  const bool ended_before = feof_unlocked(stream) != 0;
  FILE* file = b->file;
  LibraryWideRecord* wide = b->wide;
  file->_fileno = source.fd;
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
  const char* untaken = file->_IO_read_ptr;
  if (wide->read_ptr < wide->read_end) {
    untaken = char_start(b->measure, file->_IO_read_base, file->_IO_read_ptr, wide->last_state,
                         size_t(wide->read_end - wide->read_base), size_t(wide->read_ptr - wide->read_base));
    if (untaken == nullptr) {
      untaken = file->_IO_read_ptr;
      failed = true;
    }
  }
  // What the stream held when the scan began counts as one read of the file, as the C library's own
  // stream reads it: a half character that was all of it, and all that is left, is an invalid sequence.
  if (at_end && !failed && !ended_before && held > 0 && size_t(file->_IO_read_end - untaken) == held) {
    mbstate_t fresh{};
    wchar_t c = 0;
    if (mbrtowc(&c, untaken, held, &fresh) == size_t(-2)) {
      untaken = file->_IO_read_end;
      at_end = false;
      failed = true;
      scan_errno = EILSEQ;
    }
  }
  if (lent) {
    stream->_IO_read_base = stream->_IO_buf_base;
    stream->_IO_read_ptr = const_cast<char*>(untaken);
    stream->_IO_read_end = file->_IO_read_end;
    stream->_IO_write_base = stream->_IO_write_ptr = stream->_IO_write_end = stream->_IO_buf_base;
  } else if (!give_back(stream, untaken, file->_IO_read_end)) {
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

// The scan holds the stream's lock for the whole call and reaches no cancellation point: a cancellation
// asked for meanwhile acts at the next point after the call.
int scan_runtime_stream(FILE* stream, Scan scan, const wchar_t* format, va_list list) {
  const int caller_errno = errno;
  int cancel_state = PTHREAD_CANCEL_ENABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
  lock_stream(stream);
  const int result = scan_held_stream(stream, scan, format, list, caller_errno);
  const int scan_errno = errno;
  unlock_stream(stream);
  pthread_setcancelstate(cancel_state, nullptr);
  errno = scan_errno;
  return result;
}

}  // namespace qvn
