// The runtime's wide-character calls in whatever program links them: every call in every language mode,
// before the runtime's initialisers ran, and beside a fork while another thread makes them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "qvn_harness.h"
#include "runtime_state.h"
#include "wide_routes.h"

namespace {

namespace fs = std::filesystem;

// Long enough that only a hang reaches it.
constexpr int kHangMilliseconds = 120'000;

// Waits for a child's end within the bound; -2 when it hung (it is then killed), -1 when a signal ended it.
int wait_for_child(pid_t pid) {
  const int handle = int(syscall(SYS_pidfd_open, pid, 0));
  if (handle >= 0) {
    pollfd end{handle, POLLIN, 0};
    const int ready = poll(&end, 1, kHangMilliseconds);
    close(handle);
    if (ready != 1) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -2;
    }
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -3;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct RouteMode {
  const char* name;
  const QvnWideRoute* (*routes)(size_t* count);
};
#define QVN_ROUTE_MODE(mode) {#mode, qvn_wide_routes_##mode},
const RouteMode kRouteModes[] = {QVN_WIDE_ROUTE_MODES(QVN_ROUTE_MODE)};
#undef QVN_ROUTE_MODE

// Makes a route's call on the stream, which stands in for stdout or stdin during the call where the route
// reaches it so.
bool call_route(const QvnWideRoute& route, FILE* stream) {
  if (route.reaches == 'f') return route.call(stream);
  FILE*& standard = route.reaches == 'o' ? stdout : stdin;
  FILE* const saved = standard;
  standard = stream;
  const bool done = route.call(stream);
  standard = saved;
  return done;
}

// Each wide-character call, as each language mode and fortify level compiles it (plain, C99 scanf and
// fortified names), given a stream or reaching it as the program's stdout or stdin: on a stream from fopen
// it writes its text or reads its value. On a runtime stream open for reading in any way a scanf call reads
// its value too, leaves the stream just past it for the byte calls that follow, and the checked close says
// true; every other call fails, sets the stream's error flag, and the checked close says false and keeps
// the old file.
TEST(WideCalls, EveryCallInEveryLanguageModeWorksOnAPlainStreamAndOnARuntimeStreamScansOrIsRefused) {
  qvn_test::ConsoleHarness h;
  const fs::path root(h.sandbox());
  const fs::path plain = root.string() + ".plain";
  fs::create_directories(plain);
  for (const RouteMode& mode : kRouteModes) {
    size_t count = 0;
    const QvnWideRoute* routes = mode.routes(&count);
    for (size_t i = 0; i < count; ++i) {
      const QvnWideRoute& route = routes[i];
      const char* reaches = route.reaches == 'o' ? "made stdout" : route.reaches == 'i' ? "made stdin" : "given";
      SCOPED_TRACE(std::string(mode.name) + ": " + route.name + " on the stream " + reaches);
      const char* open_mode = route.written != nullptr ? "wb" : "rb";
      write_file(plain / "f", QVN_WIDE_ROUTE_INPUT);
      write_file(root / "f", QVN_WIDE_ROUTE_INPUT);

      FILE* p = fopen((plain / "f").c_str(), open_mode);
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(call_route(route, p));
      EXPECT_EQ(ferror(p), 0);
      EXPECT_EQ(fclose(p), 0);
      EXPECT_EQ(read_file(plain / "f"), route.written != nullptr ? route.written : QVN_WIDE_ROUTE_INPUT);

      if (route.next != 0) {
        // "w+" reads what it wrote once it is back at the start.
        for (const char* read_mode : {"rb", "r+b", "a+b", "w+b"}) {
          SCOPED_TRACE(std::string("opened ") + read_mode);
          FILE* q = qvn_file_open("f", read_mode);
          ASSERT_NE(q, nullptr);
          if (read_mode[0] == 'w') {
            ASSERT_GE(fputs(QVN_WIDE_ROUTE_INPUT, q), 0);
            rewind(q);
          }
          EXPECT_TRUE(call_route(route, q));
          EXPECT_EQ(ferror(q), 0);
          EXPECT_EQ(fgetc(q), route.next);
          char rest[16] = {};
          EXPECT_EQ(std::string(rest, fread(rest, 1, sizeof rest, q)), strchr(QVN_WIDE_ROUTE_INPUT, route.next) + 1);
          EXPECT_TRUE(qvn_file_close_checked(q));
          EXPECT_EQ(read_file(root / "f"), QVN_WIDE_ROUTE_INPUT);
        }
        continue;
      }
      FILE* q = qvn_file_open("f", open_mode);
      ASSERT_NE(q, nullptr);
      errno = 0;
      EXPECT_FALSE(call_route(route, q));
      EXPECT_EQ(errno, EOPNOTSUPP);
      EXPECT_NE(ferror(q), 0);
      EXPECT_FALSE(qvn_file_close_checked(q));
      EXPECT_EQ(read_file(root / "f"), QVN_WIDE_ROUTE_INPUT);
    }
  }
  // fwide is no transfer: it says the runtime stream is byte-oriented and leaves it as it was.
  FILE* q = qvn_file_open("f", "wb");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(fwide(q, 1), -1);
  EXPECT_EQ(ferror(q), 0);
  EXPECT_GE(fputs("bytes", q), 0);
  EXPECT_TRUE(qvn_file_close_checked(q));
  EXPECT_EQ(read_file(root / "f"), "bytes");
  fs::remove_all(plain);
}

// What one scan left: its return, what it read, errno, the stream's flags and its position after.
struct ScanOutcome {
  int result = 0;
  int number = -1;
  std::wstring word;
  int error_number = 0;
  bool at_end = false;
  bool failed = false;
  long position = -1;
};

bool operator==(const ScanOutcome& a, const ScanOutcome& b) {
  return a.result == b.result && a.number == b.number && a.word == b.word && a.error_number == b.error_number &&
         a.at_end == b.at_end && a.failed == b.failed && a.position == b.position;
}

std::ostream& operator<<(std::ostream& out, const ScanOutcome& o) {
  std::string word;
  for (wchar_t c : o.word) word += c < 0x80 ? char(c) : '?';
  return out << "{returned " << o.result << ", number " << o.number << ", word \"" << word << "\" ("
             << o.word.size() << " characters), errno " << o.error_number << ", end " << o.at_end << ", error "
             << o.failed << ", at " << o.position << "}";
}

// A scan with a number and a word to fill, as the format asks (%d before %ls).
ScanOutcome scan(FILE* stream, const wchar_t* format) {
  ScanOutcome o;
  wchar_t word[64] = {};
  errno = EINTR;  // left as it stands unless the scan fails
  const wchar_t* const number_at = wcsstr(format, L"%d");
  const wchar_t* const word_at = wcsstr(format, L"%ls") != nullptr ? wcsstr(format, L"%ls") : wcsstr(format, L"%lc");
  const bool word_first = word_at != nullptr && (number_at == nullptr || word_at < number_at);
  o.result = word_first ? fwscanf(stream, format, word, &o.number) : fwscanf(stream, format, &o.number, word);
  o.error_number = errno;
  o.word = word;
  o.at_end = feof(stream) != 0;
  o.failed = ferror(stream) != 0;
  o.position = ftell(stream);
  return o;
}

// A locale whose multibyte characters include some that decode to two wide ones: built from the system's
// locale sources into a folder of the test's own, once, and found there through LOCPATH. The folder goes
// with the process.
const char* big5hkscs_locale() {
  static const struct Folder {
    fs::path dir = fs::temp_directory_path() / ("qvn-locales-" + std::to_string(getpid()));
    ~Folder() { fs::remove_all(dir); }
  } folder;
  static const std::string name = [] {
    const fs::path& dir = folder.dir;
    fs::create_directories(dir);
    const std::string command = "localedef -i zh_HK -f BIG5-HKSCS " + (dir / "zh_HK.BIG5-HKSCS").string() +
                                " >/dev/null 2>&1";
    const int status = system(command.c_str());
    // localedef says 1 for warnings about the sources, with the locale made all the same.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::string();
    setenv("LOCPATH", dir.c_str(), 1);
    return std::string("zh_HK.BIG5-HKSCS");
  }();
  return name.c_str();
}

// The scans on a runtime stream give what they give on the C library's own stream of the same bytes under
// a UTF-8 locale: numbers and multibyte words, a matching failure that takes nothing, the end of the file,
// an invalid sequence, a character cut by the end, a half character that is all that is left, bytes pushed
// back (in place of the file's, at the start with nothing read, after a rewind, two at once, one a failed
// match leaves), a character given back across the stream's buffer, a save longer than any buffer, an
// unbuffered stream (with a byte pushed back too), a stream open only for writing; and under BIG5-HKSCS,
// characters that decode to two wide ones left by a scan, read through, taken half, and met where a scan's
// decoding stops. The runtime stream then reads on with byte calls from just past the scan, and its
// checked close says true unless the scan failed. A character of two wide ones ends a decoded stretch
// wherever a stretch ends (its 16th character, the end of the stream's buffer, the file's end): a scan
// there leaves it whole, takes its first, or fails before it.
TEST(WideCalls, AScanOnARuntimeStreamReadsAsOnTheCLibrarysOwnStream) {
  struct Case {
    const char* name;
    std::string bytes;
    const wchar_t* format;
    const char* mode = "rb";
    int read_first = 0;         // bytes read first
    bool rewind_first = false;  // then back to the start
    std::string pushed = "";    // then pushed back with ungetc, to be read in this order
    bool big5hkscs = false;     // under BIG5-HKSCS, else UTF-8
    bool unbuffered = false;    // the runtime stream made unbuffered first
    size_t buffer = 0;          // else the runtime stream given a buffer of this size first
  };
  // The C library's own stream takes no wide call once a byte call made it byte-oriented, and meets bytes
  // pushed back before a wide call with a crash: it reads a file holding the bytes as the runtime stream
  // gives them, the pushed-back ones in place of those read.
  const std::string long_word(3 * 8192 + 1, 'z');
  const std::string long_text = std::string(5000, ' ') + "\xc3\xa9" + long_word + " 77 tail";
  // BIG5-HKSCS: 0x88 0x62 decodes to two wide characters, 0xa4 0x40 to one. The first 16 characters
  // decoded end with the pair; 61 characters in 62 bytes leave the pair as the last two bytes of 64, the
  // 14th and 15th characters of the last stretch decoded from that buffer, and of a default one (8,192 bytes)
  // with 8189 characters before it.
  const std::string pair = "\x88\x62";
  const std::string ends_16 = "abcdefghijklmn" + pair + " 7 q";
  const std::string ends_64 = "\xa4\x40" + std::string(60, 'a') + pair + " 7 q";
  const std::string ends_8192 = "\xa4\x40" + std::string(8188, 'a') + pair + " 7 q";
  const Case cases[] = {
      {"a number and the rest", "12 34", L"%d"},
      {"a number up to the end", "12", L"%d"},
      {"a matching failure", "abc", L"%d"},
      {"an empty file", "", L"%d"},
      {"blanks to the end", "  \n ", L"%d"},
      {"UTF-8 words", "h\xc3\xa9llo w\xc3\xb6rld", L"%ls"},
      {"UTF-8 word up to the end", "7 w\xc3\xb6rld", L"%d %ls"},
      {"a literal and a failed one", "x=5;y", L"x=%d;z"},
      {"an invalid sequence", "12\xff 3", L"%d %ls"},
      {"a character cut by the end", "12 w\xc3", L"%d %ls"},
      {"a pushed-back byte", "A5 6", L"%d", "rb", 1, false, "7"},
      {"a pushed-back byte not taken", "A5 6", L"x%d", "rb", 1, false, "7"},
      {"a byte pushed back at the start, nothing read", "123 x", L"%d", "rb", 0, false, "9"},
      {"a byte pushed back after a rewind", "123 x", L"%d", "rb", 2, true, "9"},
      {"a byte pushed back at the start and a failed match", "123 x", L"%d", "rb", 0, false, "a"},
      {"two bytes pushed back", "123 x", L"%d", "rb", 0, false, "98"},
      {"a character given back across the stream's buffer", std::string(8191, 'x') + "\xc3\xa9 rest", L"%*[x]"},
      {"a long save", long_text, L"%*ls %d"},
      {"a stream open only to append", "12 34", L"%d", "ab"},
      {"a save being written", "12 34", L"%d", "wb"},
      {"a half character all that is left", "12 \xc3", L"%d", "rb", 3},
      {"BIG5-HKSCS: a character of two wide ones left", "12\x88\x62 x", L"%d", "rb", 0, false, "", true},
      {"BIG5-HKSCS: a word through one", "ab\x88\x62 x", L"%ls", "rb", 0, false, "", true},
      {"BIG5-HKSCS: the first of its two taken", "12\x88\x62 x", L"%d%lc", "rb", 0, false, "", true},
      {"BIG5-HKSCS: one left where a scan stops decoding", std::string(31, 'a') + "\x88\x62 x", L"%*[a]%d", "rb", 0,
       false, "", true},
      {"BIG5-HKSCS: one read through where a scan stops decoding", std::string(31, 'a') + "\x88\x62 x",
       L"%*[a]%ls", "rb", 0, false, "", true},
      {"BIG5-HKSCS: a pair the 15th and 16th characters, a number failed before it", ends_16, L"%*13lc%d", "rb", 0,
       false, "", true},
      {"BIG5-HKSCS: a pair the 15th and 16th characters, left whole", ends_16, L"%*14lc%d", "rb", 0, false, "",
       true},
      {"BIG5-HKSCS: a pair the 15th and 16th characters, its first taken", ends_16, L"%*14lc%lc", "rb", 0, false,
       "", true},
      {"BIG5-HKSCS: a pair the 16th and 17th characters, left whole", "abcdefghijklmno" + pair + " 7 q",
       L"%*15lc%d", "rb", 0, false, "", true},
      {"BIG5-HKSCS: a pair the 16th and 17th characters, its first taken", "abcdefghijklmno" + pair + " 7 q",
       L"%*15lc%lc", "rb", 0, false, "", true},
      {"BIG5-HKSCS: a pair at the end of the buffer, left whole", ends_64, L"%*61lc%d", "rb", 0, false, "", true,
       false, 64},
      {"BIG5-HKSCS: a pair at the end of the buffer, its first taken", ends_64, L"%*61lc%lc", "rb", 0, false, "",
       true, false, 64},
      {"BIG5-HKSCS: a pair at the end of a default buffer, left whole", ends_8192, L"%*8189lc%d", "rb", 0, false,
       "", true},
      {"BIG5-HKSCS: a pair at the end of a default buffer, its first taken", ends_8192, L"%*8189lc%lc", "rb", 0,
       false, "", true},
      {"BIG5-HKSCS: a pair at the file's end, left whole", "abc" + pair, L"%*3lc%d", "rb", 0, false, "", true},
      {"BIG5-HKSCS: a pair at the file's end, its first taken", "abc" + pair, L"%*3lc%lc", "rb", 0, false, "",
       true},
      {"BIG5-HKSCS: a pair at the file's end, read through", "abc" + pair, L"%*3lc%ls", "rb", 0, false, "", true},
      {"an unbuffered stream", "12 w\xc3\xb6rld 34", L"%d %ls", "rb", 0, false, "", false, true},
      {"an unbuffered stream with a byte pushed back", "5 w\xc3\xb6rld 34", L"%d %ls", "rb", 0, false, "1", false,
       true},
  };
  qvn_test::ConsoleHarness h;
  const fs::path root(h.sandbox());
  const fs::path plain = root.string() + ".plain";
  fs::create_directories(plain);
  const std::string locale = setlocale(LC_CTYPE, nullptr);
  const char* big5hkscs = big5hkscs_locale();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(setlocale(LC_CTYPE, c.big5hkscs ? big5hkscs : "C.UTF-8"), nullptr)
        << "no " << (c.big5hkscs ? "BIG5-HKSCS locale (localedef and the locales package)" : "C.UTF-8 locale");
    const std::string given = c.pushed + c.bytes.substr(c.rewind_first ? 0 : size_t(c.read_first));
    // The runtime stream's positions count the file's bytes: pushed-back bytes beyond those read stand
    // before its start.
    const long added = long(given.size()) - long(c.bytes.size());
    write_file(plain / "f", given);
    write_file(root / "f", c.bytes);
    FILE* p = fopen((plain / "f").c_str(), c.mode[0] == 'r' ? "r" : c.mode[0] == 'a' ? "a" : "w");
    FILE* q = qvn_file_open("f", c.mode);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    std::vector<char> buffer(c.buffer);
    if (c.unbuffered) {
      ASSERT_EQ(setvbuf(q, nullptr, _IONBF, 0), 0);
    } else if (c.buffer > 0) {
      ASSERT_EQ(setvbuf(q, buffer.data(), _IOFBF, buffer.size()), 0);
    }
    for (int i = 0; i < c.read_first; ++i) EXPECT_NE(fgetc(q), EOF);
    if (c.rewind_first) rewind(q);
    for (size_t i = c.pushed.size(); i-- > 0;) EXPECT_EQ(ungetc(c.pushed[i], q), (unsigned char)c.pushed[i]);
    ScanOutcome expected = scan(p, c.format);
    const ScanOutcome got = scan(q, c.format);
    const long taken = expected.position;
    if (expected.position >= 0) expected.position -= added;
    EXPECT_EQ(got, expected);
    fclose(p);
    // The next byte calls read on from the scan's end, bytes pushed back and not taken first.
    if (!got.failed && c.mode[0] == 'r' && taken >= 0) {
      std::string rest(given.size() + 1, '\0');
      rest.resize(fread(rest.data(), 1, rest.size(), q));
      EXPECT_EQ(rest, given.substr(size_t(taken)));
      EXPECT_NE(feof(q), 0);
    }
    EXPECT_EQ(qvn_file_close_checked(q), !got.failed);
    EXPECT_EQ(read_file(root / "f"), c.mode[0] == 'w' ? "" : c.bytes);
  }
  setlocale(LC_CTYPE, locale.c_str());

  // A scan takes no descriptor: with none left it reads as ever, its pushed-back byte first.
  write_file(root / "f", "A5 6");
  FILE* q = qvn_file_open("f", "rb");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(fgetc(q), 'A');
  EXPECT_EQ(ungetc('7', q), '7');
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  rlimit none = files;
  none.rlim_cur = rlim_t(lowest_free);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  int number = 0;
  errno = 0;
  const int result = fwscanf(q, L"%d", &number);
  const int error_number = errno;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(number, 75);
  EXPECT_EQ(error_number, 0);
  EXPECT_EQ(ferror(q), 0);
  EXPECT_EQ(ftell(q), 2);
  EXPECT_EQ(fgetc(q), ' ');
  EXPECT_EQ(fgetc(q), '6');
  EXPECT_TRUE(qvn_file_close_checked(q));

  // A pipe in the file's place, which could keep the scan waiting for bytes it does not need, is refused.
  ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0666), 0);
  q = qvn_file_open("pipe", "rb");
  ASSERT_NE(q, nullptr);
  errno = 0;
  EXPECT_EQ(fwscanf(q, L"%d", &number), EOF);
  EXPECT_EQ(errno, EOPNOTSUPP);
  EXPECT_NE(ferror(q), 0);
  EXPECT_FALSE(qvn_file_close_checked(q));
  fs::remove_all(plain);
}

// A folder of the test's own seen through qvn_grow_fs at `mount`, where a file named "<name>.<n>" answers
// the first read of each open with at most its first n bytes and every later read from the whole file, as
// a save that grew between two reads. The mount goes with this, also when a test failed: the file system
// ends as its input ends, and the mount point is unmounted lazily after it.
class GrowingFiles {
 public:
  GrowingFiles(const fs::path& backing, const fs::path& mount) : mount_(mount) {
#ifdef QVN_GROW_FS
    fs::create_directories(backing);
    fs::create_directories(mount);
    if (!fs::exists("/dev/fuse")) {
      why_not_ = "this machine has no /dev/fuse";
      return;
    }
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
      why_not_ = "no pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char exe[] = QVN_GROW_FS;
    std::string from = backing.string();
    std::string at = mount.string();
    char* argv[] = {exe, from.data(), at.data(), nullptr};
    if (posix_spawn(&server_, exe, &actions, nullptr, argv, environ) != 0) server_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    input_ = input[1];
    std::string said;
    for (char c; read(output[0], &c, 1) == 1 && c != '\n';) said += c;
    close(output[0]);
    if (said != "ready") why_not_ = said.empty() ? "qvn_grow_fs ended without a word" : said;
#else
    (void)backing;
    why_not_ = "built without libfuse3";
#endif
  }
  ~GrowingFiles() {
    if (input_ >= 0) close(input_);
    if (server_ > 0) wait_for_child(server_);
    const std::string unmount = "fusermount3 -u -z " + mount_.string() + " >/dev/null 2>&1";
    (void)!system(unmount.c_str());
  }
  GrowingFiles(const GrowingFiles&) = delete;
  GrowingFiles& operator=(const GrowingFiles&) = delete;

  // Empty when mounted, else why not.
  const std::string& why_not() const { return why_not_; }

 private:
  fs::path mount_;
  std::string why_not_;
  pid_t server_ = -1;
  int input_ = -1;
};

// A save that grows between two reads of one character: the scan's first read of it ends inside the
// character, and by its next read the save holds the rest. The scan reads the character whole, as the
// C library's own stream does on the same file, and gives what a scan of the whole save gives on the
// C library's stream: result, values, flags and, on the runtime stream, its position; byte calls then read
// on from just past the scan. For each character of each multibyte length (UTF-8's two, three and four
// bytes, BIG5-HKSCS's two, one of them two wide characters) cut after each of its bytes but the last,
// read first or after whole characters, and a scan that fails before it, takes it, or reads through it.
TEST(WideCalls, AScanWhoseReadEndsInsideACharacterOfAGrowingSaveReadsItWhole) {
  qvn_test::ConsoleHarness h;
  const fs::path root(h.sandbox());
  const fs::path plain = root.string() + ".plain";
  fs::create_directories(plain);
  GrowingFiles growing(plain / "backing", root / "growing");
  if (!growing.why_not().empty()) GTEST_SKIP() << "cannot mount a file system of the test's own: " << growing.why_not();
  const std::string locale = setlocale(LC_CTYPE, nullptr);
  const char* big5hkscs = big5hkscs_locale();
  const struct {
    const char* locale;
    std::string character;
  } characters[] = {{"C.UTF-8", "\xc3\xa9"},
                    {"C.UTF-8", "\xe2\x82\xac"},
                    {"C.UTF-8", "\xf0\x9d\x84\x9e"},
                    {big5hkscs, "\xa4\x40"},
                    {big5hkscs, "\x88\x62"}};
  const struct {
    std::string before;
    std::wstring skip;
  } befores[] = {{"", L""}, {"ab ", L"%*2lc "}};
  const wchar_t* const formats[] = {L"%d", L"%lc%d", L"%ls"};
  int file = 0;
  for (const auto& c : characters) {
    ASSERT_NE(setlocale(LC_CTYPE, c.locale), nullptr) << "no " << c.locale << " locale";
    for (size_t cut = 1; cut < c.character.size(); ++cut) {
      for (const auto& b : befores) {
        for (const wchar_t* f : formats) {
          const std::wstring format = b.skip + f;
          const std::string text = b.before + c.character + " 7 x";
          const std::string name = "save" + std::to_string(++file) + "." + std::to_string(b.before.size() + cut);
          SCOPED_TRACE(std::string(c.locale) + ", " + name + ", " + std::to_string(c.character.size()) +
                       " bytes cut after " + std::to_string(cut) + ", format " +
                       std::string(format.begin(), format.end()));
          write_file(plain / "whole", text);
          write_file(plain / "backing" / name, text);
          FILE* whole = fopen((plain / "whole").c_str(), "r");
          FILE* theirs = fopen((root / "growing" / name).c_str(), "r");
          FILE* ours = qvn_file_open(("growing/" + name).c_str(), "rb");
          ASSERT_NE(whole, nullptr);
          ASSERT_NE(theirs, nullptr);
          ASSERT_NE(ours, nullptr);
          const ScanOutcome expected = scan(whole, format.c_str());
          ScanOutcome on_theirs = scan(theirs, format.c_str());
          const ScanOutcome got = scan(ours, format.c_str());
          fclose(whole);
          fclose(theirs);
          // The C library's own stream reads the character whole too (its position it counts from bytes
          // of its buffer that begin inside the character, and is not compared).
          on_theirs.position = expected.position;
          EXPECT_EQ(on_theirs, expected);
          EXPECT_EQ(got, expected);
          if (!got.failed && expected.position >= 0) {
            std::string rest(text.size() + 1, '\0');
            rest.resize(fread(rest.data(), 1, rest.size(), ours));
            EXPECT_EQ(rest, text.substr(size_t(expected.position)));
          }
          EXPECT_EQ(qvn_file_close_checked(ours), !expected.failed);
        }
      }
    }
  }
  setlocale(LC_CTYPE, locale.c_str());
}

// A scan on a large save reads it only a little past what it takes, however much follows, and holds no
// copy of the rest: the file's own offset, which the runtime stream's descriptor shares, shows how far the
// file was read. The bound is a few of the stream's buffers.
TEST(WideCalls, AScanOnALargeSaveReadsOnlyALittlePastWhatItTakes) {
  constexpr off_t kReadAhead = 128 << 10;
  qvn_test::ConsoleHarness h;
  const fs::path root(h.sandbox());
  const std::string blanks(1 << 20, ' ');
  {
    std::ofstream out(root / "big", std::ios::binary);
    out << "12 " << blanks << "77 ";
    const std::string filler(1 << 20, 'z');
    for (int i = 0; i < 32; ++i) out << filler;
  }
  FILE* q = qvn_file_open("big", "rb");
  ASSERT_NE(q, nullptr);
  int first = 0;
  int second = 0;
  EXPECT_EQ(fwscanf(q, L"%d", &first), 1);
  const off_t after_first = lseek(fileno(q), 0, SEEK_CUR);
  EXPECT_EQ(fwscanf(q, L"%d", &second), 1);
  const off_t after_second = lseek(fileno(q), 0, SEEK_CUR);
  EXPECT_EQ(first, 12);
  EXPECT_EQ(second, 77);
  EXPECT_LT(after_first, 2 + kReadAhead);
  EXPECT_LT(after_second, off_t(3 + blanks.size() + 2) + kReadAhead);
  EXPECT_EQ(ftell(q), long(3 + blanks.size() + 2));
  EXPECT_EQ(fgetc(q), ' ');
  EXPECT_EQ(fgetc(q), 'z');
  EXPECT_TRUE(qvn_file_close_checked(q));
}

// The entries of a folder of /proc/self: the process's descriptors or threads.
size_t count_entries(const char* folder) {
  return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Where a descriptor's open file stands, as the kernel tells it.
long file_offset(int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string key;
  long value = -1;
  while (info >> key >> value) {
    if (key == "pos:") return value;
  }
  return -1;
}

// A thread cancelled while its scan reads the middle of a long save: the scan ends whole (it reaches no
// cancellation point), the cancellation acts at the thread's next point after it, and nothing is left
// behind: the process has the descriptors and threads it had, the stream's lock is free, and the stream
// reads on from just past the scan. A scan that fails midway (an invalid sequence) leaves nothing either.
TEST(WideCalls, AScanCancelledMidwayLeavesNoDescriptorThreadOrLockBehind) {
  constexpr int kCancellations = 4;
  constexpr size_t kLetters = 16 << 20;
  qvn_test::ConsoleHarness h;
  const std::string locale = setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  // A thread first: a sanitizer starts a helper thread of its own with a program's first one.
  std::thread([] {}).join();
  for (const bool invalid : {false, true}) {
    SCOPED_TRACE(invalid ? "a scan that fails" : "a scan that succeeds");
    write_file(fs::path(h.sandbox()) / "long", std::string(kLetters, 'a') + (invalid ? "\xff" : "") + " 42 tail");
    for (int i = 0; i < kCancellations; ++i) {
      const size_t descriptors = count_entries("/proc/self/fd");
      const size_t threads = count_entries("/proc/self/task");
      FILE* q = qvn_file_open("long", "rb");
      ASSERT_NE(q, nullptr);
      struct Scanner {
        FILE* stream;
        std::atomic<bool> started{false};
        int result = -2;
        int number = -1;
        int error_number = 0;
      } scanner{q};
      pthread_t thread;
      ASSERT_EQ(pthread_create(
                    &thread, nullptr,
                    [](void* arg) -> void* {
                      auto& s = *static_cast<Scanner*>(arg);
                      s.started = true;
                      errno = 0;
                      s.result = fwscanf(s.stream, L"%*[a]%d", &s.number);
                      s.error_number = errno;
                      pthread_testcancel();
                      return nullptr;
                    },
                    &scanner),
                0);
      // Cancelled once the scan has read into the letters and not yet past them.
      const auto hang = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMilliseconds);
      long at = 0;
      while ((!scanner.started || (at = file_offset(fileno(q))) <= 0) && std::chrono::steady_clock::now() < hang) {
        std::this_thread::yield();
      }
      EXPECT_GT(at, 0);
      EXPECT_LT(at, long(kLetters)) << "the scan was through the letters before the cancellation";
      ASSERT_EQ(pthread_cancel(thread), 0);
      void* ended = nullptr;
      ASSERT_EQ(pthread_join(thread, &ended), 0);
      EXPECT_EQ(ended, PTHREAD_CANCELED);
      EXPECT_EQ(scanner.result, invalid ? EOF : 1);
      EXPECT_EQ(scanner.number, invalid ? -1 : 42);
      EXPECT_EQ(scanner.error_number, invalid ? EILSEQ : 0);
      EXPECT_EQ(ftrylockfile(q), 0) << "the scan left the stream locked";
      funlockfile(q);
      EXPECT_EQ(ferror(q) != 0, invalid);
      EXPECT_EQ(fgetc(q), invalid ? 0xff : ' ');
      EXPECT_EQ(qvn_file_close_checked(q), !invalid);
      EXPECT_EQ(count_entries("/proc/self/fd"), descriptors);
      EXPECT_EQ(count_entries("/proc/self/task"), threads);
    }
  }
  setlocale(LC_CTYPE, locale.c_str());
}

// Program threads scanning one runtime stream at once take each number whole and once: a scan holds the
// stream for its whole call, what it gives back included.
TEST(WideCalls, ScansFromManyThreadsOnOneRuntimeStreamTakeEachNumberOnce) {
  constexpr int kNumbers = 2000;
  constexpr int kThreads = 8;
  qvn_test::ConsoleHarness h;
  std::string text;
  for (int i = 0; i < kNumbers; ++i) text += std::to_string(i) + (i % 7 == 0 ? "\n" : " ");
  write_file(fs::path(h.sandbox()) / "numbers", text);
  FILE* q = qvn_file_open("numbers", "rb");
  ASSERT_NE(q, nullptr);
  std::vector<std::vector<int>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; fwscanf(q, L"%d", &n) == 1;) taken[size_t(t)].push_back(n);
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<int> all;
  for (const std::vector<int>& some : taken) all.insert(all.end(), some.begin(), some.end());
  std::sort(all.begin(), all.end());
  std::vector<int> expected(kNumbers);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(all, expected);
  EXPECT_NE(feof(q), 0);
  EXPECT_TRUE(qvn_file_close_checked(q));
}

// Scans beside a flush of every stream (fflush(NULL)) on another thread, again and again: the first scan
// of each stream and the first after each change of the encoding make the C library's stream the scans
// run on, which the C library links into its list of streams while the flush holds that list and waits
// for each stream's lock; each stream's first scan also checks the C library's layout anew, on streams of
// the check's own. Every scan reads its numbers and the flushes go on; the rows run in a child, whose end
// is waited for with a bound only a hang reaches.
TEST(WideCalls, ScansBesideAFlushOfEveryStreamOnAnotherThreadNeverHang) {
  constexpr int kStreams = 300;
  qvn_test::ConsoleHarness h;
  write_file(fs::path(h.sandbox()) / "numbers", "12 34");
  const char* big5hkscs = big5hkscs_locale();
  ASSERT_NE(*big5hkscs, '\0') << "no BIG5-HKSCS locale (localedef and the locales package)";
  // Three encodings by turns: every third scan a stream's first, the others its first after a change.
  const char* const locales[] = {"C.UTF-8", "C", big5hkscs};
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    std::atomic<bool> stop{false};
    std::atomic<long> flushes{0};
    std::thread flusher([&] {
      while (!stop.load()) {
        fflush(nullptr);
        flushes.fetch_add(1);
      }
    });
    bool read_all = true;
    FILE* q = nullptr;
    for (int i = 0; i < kStreams * 3; ++i) {
      if (i % 3 == 0) {
        if (q != nullptr) read_all = qvn_file_close_checked(q) && read_all;
        q = qvn_file_open("numbers", "rb");
        if (q == nullptr) _exit(3);
        // The check of the C library's layout, made before a process's first scan, is made again too.
        qvn::set_library_layout_fault(qvn::LibraryLayoutFault::kNone);
      }
      if (setlocale(LC_CTYPE, locales[i % 3]) == nullptr) _exit(4);
      rewind(q);
      int first = 0;
      int second = 0;
      read_all = fwscanf(q, L"%d %d", &first, &second) == 2 && first == 12 && second == 34 && read_all;
    }
    read_all = qvn_file_close_checked(q) && read_all;
    // The flushes went on beside the scans.
    const long seen = flushes.load();
    while (flushes.load() < seen + 2) std::this_thread::yield();
    stop = true;
    flusher.join();
    _exit(read_all ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_for_child(pid), 0) << "-2: the scans hung beside the flushes; 1: a scan read amiss";
}

// Where the C library's layout differs from the one the scans rely on (another version, or a record laid
// out otherwise, made so by a test seam), a scan on a runtime stream returns EOF with errno EOPNOTSUPP
// and touches nothing: the stream reads on from where it was, its flags clear, its checked close true.
// The refusal is said on one line, once. Scans on the C library's own streams go on, and those on runtime
// streams work again once the check finds the layout as expected.
TEST(WideCalls, AScanIsRefusedWhereTheCLibrarysLayoutDiffers) {
  const struct {
    qvn::LibraryLayoutFault fault;
    const char* said;
  } faults[] = {{qvn::LibraryLayoutFault::kVersion, "the C library is glibc 2.99, not 2.36"},
                {qvn::LibraryLayoutFault::kWideRecord, "the wide record's buffer and get area are not where expected"}};
  qvn_test::ConsoleHarness h;
  const fs::path root(h.sandbox());
  write_file(root / "f", "12 34");
  for (const auto& f : faults) {
    SCOPED_TRACE(f.said);
    qvn::set_library_layout_fault(f.fault);
    FILE* q = qvn_file_open("f", "rb");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(fgetc(q), '1');
    testing::internal::CaptureStdout();
    for (int i = 0; i < 2; ++i) {
      int number = -1;
      errno = 0;
      EXPECT_EQ(fwscanf(q, L"%d", &number), EOF);
      EXPECT_EQ(errno, EOPNOTSUPP);
      EXPECT_EQ(number, -1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("[ERROR] fwscanf on the runtime's files is refused: the C library's streams are not as "
                          "the scans expect (") +
                  f.said + "); each such scan returns EOF with errno EOPNOTSUPP\n");
    EXPECT_EQ(ferror(q), 0);
    EXPECT_EQ(feof(q), 0);
    EXPECT_EQ(ftell(q), 1);
    EXPECT_EQ(fgetc(q), '2');
    EXPECT_TRUE(qvn_file_close_checked(q));
    FILE* p = fopen((root / "f").c_str(), "r");
    ASSERT_NE(p, nullptr);
    int number = -1;
    EXPECT_EQ(fwscanf(p, L"%d", &number), 1);
    EXPECT_EQ(number, 12);
    fclose(p);
  }
  qvn::set_library_layout_fault(qvn::LibraryLayoutFault::kNone);
  testing::internal::CaptureStdout();
  FILE* q = qvn_file_open("f", "rb");
  ASSERT_NE(q, nullptr);
  int number = -1;
  EXPECT_EQ(fwscanf(q, L"%d", &number), 1);
  EXPECT_EQ(number, 12);
  EXPECT_TRUE(qvn_file_close_checked(q));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A child forked while another thread scans a runtime stream holds a copy of the stream and of what its
// scans run on for as long as it lives: the scans go on all the same while every child waits.
TEST(WideCalls, ChildrenForkedDuringScansHoldNoScanUp) {
  constexpr int kForks = 20;
  constexpr long kScansAfter = 100;
  qvn_test::ConsoleHarness h;
  std::string text;
  for (int i = 0; i < 100; ++i) text += std::to_string(i) + " ";
  write_file(fs::path(h.sandbox()) / "numbers", text);
  FILE* q = qvn_file_open("numbers", "rb");
  ASSERT_NE(q, nullptr);
  std::atomic<long> scans{0};
  std::atomic<bool> stop{false};
  std::thread scanner([&] {
    for (int n = 0; !stop.load();) {
      if (fwscanf(q, L"%d", &n) != 1) rewind(q);
      scans.fetch_add(1);
    }
  });
  // Whether `count` more scans come, within a bound only a hang reaches.
  const auto scans_go_on = [&](long count) {
    const long seen = scans.load();
    const auto hang = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMilliseconds);
    while (scans.load() < seen + count && std::chrono::steady_clock::now() < hang) std::this_thread::yield();
    return scans.load() >= seen + count;
  };
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  bool went_on = true;
  for (int i = 0; i < kForks && went_on; ++i) {
    // A fork in the middle of the scans: some came since the last one.
    went_on = scans_go_on(2);
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      char c;
      _exit(read(gate[0], &c, 1) == 0 ? 0 : 1);  // waits for the test's end
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  EXPECT_TRUE(went_on && scans_go_on(kScansAfter)) << "the scans stopped while the children lived";
  stop = true;
  close(gate[1]);
  scanner.join();
  close(gate[0]);
  for (pid_t pid : children) EXPECT_EQ(wait_for_child(pid), 0);
  EXPECT_TRUE(qvn_file_close_checked(q));
}

// In a forked child, its copy of a save being written reads nothing: a scan there fails as a read does
// (EOF, errno EBADF, the error flag), and the parent scans its save and commits it as it wrote it.
TEST(WideCalls, AScanInAForkedChildOnACopyOfASaveFailsAsAReadDoes) {
  qvn_test::ConsoleHarness h;
  FILE* q = qvn_file_open("save", "w+b");
  ASSERT_NE(q, nullptr);
  ASSERT_GE(fputs("12 34", q), 0);
  rewind(q);
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    int number = -1;
    errno = 0;
    const bool failed = fwscanf(q, L"%d", &number) == EOF && errno == EBADF && number == -1;
    _exit(failed && ferror(q) != 0 && feof(q) == 0 ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_for_child(pid), 0);
  int number = -1;
  EXPECT_EQ(fwscanf(q, L"%d", &number), 1);
  EXPECT_EQ(number, 12);
  EXPECT_TRUE(qvn_file_close_checked(q));
  EXPECT_EQ(read_file(fs::path(h.sandbox()) / "save"), "12 34");
}

// Written from a C constructor and a C++ global before any of the runtime's initialisers ran, then from
// main, which also sees a runtime stream refuse wide text.
TEST(WideCalls, AProgramWritingWideTextBeforeTheRuntimeStartsRunsWhole) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char exe[] = QVN_EARLY_WIDE_PROGRAM;
  char* argv[] = {exe, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(out[0]);
  EXPECT_EQ(wait_for_child(pid), 0) << text;
  EXPECT_EQ(text,
            "C constructor: fputws\n"
            "C constructor: fwprintf 1\n"
            "C++ global: wcerr 2\n"
            "main: a runtime stream refused wide text\n");
}

// Forks while another thread writes wide text to its own file, again and again: every child makes runtime
// file calls (a save, wide text on a runtime stream and on a plain one) and ends. (The other thread makes
// no calls that allocate much: the AddressSanitizer build's allocator is not made ready for a fork, so a
// fork amid its allocations can hang a child whatever the runtime does.)
TEST(WideCalls, AForkWhileAnotherThreadMakesWideCallsLeavesEveryChildFree) {
  constexpr int kForks = 300;
  qvn_test::ConsoleHarness h;
  const fs::path plain = h.sandbox() + ".wide";
  FILE* theirs = fopen(plain.c_str(), "w");
  ASSERT_NE(theirs, nullptr);
  FILE* ours = qvn_file_open("kept.dat", "ab");
  ASSERT_NE(ours, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::thread writer([&] {
    for (long i = 0; !stop.load(); ++i) {
      fwprintf(theirs, L"%ld\n", i);
      fputwc(L'x', ours);  // refused, on a runtime stream
      if (i % 1000 == 0) rewind(theirs);
      calls.fetch_add(1);
    }
  });
  int hung = 0;
  int failed = 0;
  for (int i = 0; i < kForks; ++i) {
    // A fork in the middle of the writer's calls: some came since the last one.
    for (const long seen = calls.load(); calls.load() < seen + 2;) std::this_thread::yield();
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
      FILE* save = qvn_file_open("child.dat", "wb");
      bool ok = save != nullptr && qvn_file_write("child", 1, 5, save) == 5u && fputws(L"no", save) < 0;
      ok = save != nullptr && !qvn_file_close_checked(save) && ok;
      FILE* own = fopen((plain.string() + ".child").c_str(), "w");
      ok = own != nullptr && fputws(L"wide", own) >= 0 && fclose(own) == 0 && ok;
      _exit(ok ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    const int status = wait_for_child(pid);
    hung += status == -2;
    failed += status != 0 && status != -2;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(hung, 0) << "children that never ended, of " << kForks;
  EXPECT_EQ(failed, 0) << "children whose calls failed, of " << kForks;
  EXPECT_GT(calls.load(), long(kForks));
  fclose(theirs);
  EXPECT_FALSE(qvn_file_close_checked(ours));
  fs::remove(plain);
  fs::remove(plain.string() + ".child");
}

}  // namespace
