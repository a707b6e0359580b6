// The stream a cartridge gets from `qvn_file_open`, call by call against a stream from the C library's
// fopen on a file of its own doing the same: every row must give the same results and leave the same file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "qvn_harness.h"

namespace {

namespace fs = std::filesystem;
using qvn_test::ConsoleHarness;

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a row saw, as text: every result in order.
struct Seen {
  std::string text;
  template <typename T>
  Seen& operator<<(const T& v) {
    text += std::to_string(v) + ";";
    return *this;
  }
  Seen& operator<<(const std::string& v) {
    text += "'" + v + "';";
    return *this;
  }
};

std::string rest_of(FILE* f) {
  std::string out;
  for (int c; (c = fgetc(f)) != EOF;) out += char(c);
  return out;
}

long size_by_descriptor(FILE* f) {
  struct stat st;
  return fileno(f) >= 0 && fstat(fileno(f), &st) == 0 ? long(st.st_size) : -1;
}

struct Row {
  const char* name;
  const char* mode;
  // Runs the calls on the stream; `other` is a file beside it holding "other". Returns the stream to
  // close (freopen may give none).
  std::function<FILE*(FILE*, Seen&, const std::string& other)> calls;
  bool same_file_after = true;
};

const Row kRows[] = {
    {"ftell at open, r", "rb", [](FILE* f, Seen& s, auto&) { return s << ftell(f), f; }},
    {"ftell at open, r+", "r+b", [](FILE* f, Seen& s, auto&) { return s << ftell(f), f; }},
    {"ftell at open, w", "wb", [](FILE* f, Seen& s, auto&) { return s << ftell(f), f; }},
    {"ftell at open, w+", "w+b", [](FILE* f, Seen& s, auto&) { return s << ftell(f), f; }},
    {"ftell at open, a", "ab", [](FILE* f, Seen& s, auto&) { return s << ftell(f), f; }},
    {"ftell at open, a+", "a+b", [](FILE* f, Seen& s, auto&) { return s << ftell(f), f; }},
    {"ftell after writing, a", "ab",
     [](FILE* f, Seen& s, auto&) { return s << fputs("++", f) << ftell(f) << fflush(f) << ftell(f), f; }},
    {"ftell after writing, a+", "a+b",
     [](FILE* f, Seen& s, auto&) { return s << fputs("++", f) << ftell(f) << rest_of(f) << ftell(f), f; }},
    {"fseek and ftell, r", "rb",
     [](FILE* f, Seen& s, auto&) {
       s << fseek(f, 3, SEEK_SET) << ftell(f) << fgetc(f) << fseek(f, -2, SEEK_END) << rest_of(f);
       return s << fseek(f, -4, SEEK_CUR) << ftell(f) << fseek(f, -100, SEEK_SET) << ftell(f), f;
     }},
    {"fseek past the end, w+", "w+b",
     [](FILE* f, Seen& s, auto&) {
       s << fputs("ab", f) << fseek(f, 4, SEEK_END) << fputc('z', f) << ftell(f);
       return rewind(f), s << fgetc(f) << fgetc(f) << fgetc(f), f;
     }},
    {"fflush", "wb",
     [](FILE* f, Seen& s, auto&) {
       return s << fputs("hello", f) << size_by_descriptor(f) << fflush(f) << size_by_descriptor(f), f;
     }},
    {"fileno, fstat and fsync", "r+b",
     [](FILE* f, Seen& s, auto&) {
       s << (fileno(f) >= 0) << size_by_descriptor(f) << fputs("12345678", f) << fflush(f);
       return s << fsync(fileno(f)) << size_by_descriptor(f), f;
     }},
    {"fsync a new file", "wb",
     [](FILE* f, Seen& s, auto&) { return s << fputs("x", f) << fflush(f) << fsync(fileno(f)), f; }},
    {"freopen without a name, r", "rb",
     [](FILE* f, Seen& s, auto&) {
       s << fgetc(f);
       FILE* g = freopen(nullptr, "rb", f);
       return s << (g == f) << rest_of(g), g;
     }},
    {"freopen without a name, r+ to a", "r+b",
     [](FILE* f, Seen& s, auto&) {
       s << fputs("AB", f);
       FILE* g = freopen(nullptr, "ab", f);
       return s << (g == f) << fputs("!", g) << ftell(g), g;
     }},
    {"freopen without a name, w to r", "w+b",
     [](FILE* f, Seen& s, auto&) {
       s << fputs("written", f);
       FILE* g = freopen(nullptr, "rb", f);
       return s << (g == f) << rest_of(g), g;
     },
     false},
    {"freopen with a path", "r+b",
     [](FILE* f, Seen& s, const std::string& other) {
       s << fputs("AB", f);
       FILE* g = freopen(other.c_str(), "rb", f);
       return s << (g == f) << rest_of(g), g;
     }},
    {"freopen with a path, from w", "wb",
     [](FILE* f, Seen& s, const std::string& other) {
       s << fputs("AB", f);
       FILE* g = freopen(other.c_str(), "rb", f);
       return s << (g == f) << rest_of(g), g;
     },
     false},
    {"freopen of a missing file", "rb",
     [](FILE* f, Seen& s, const std::string& other) {
       s << (freopen((other + ".missing").c_str(), "rb", f) == nullptr);
       return f;  // closed, but still to be freed: the C library's fclose does that
     }},
    {"fgetc, ungetc and fgets", "rb",
     [](FILE* f, Seen& s, auto&) {
       char line[8] = {};
       s << fgetc(f) << ungetc('Q', f) << ftell(f) << (fgets(line, sizeof line, f) != nullptr);
       return s << std::string(line) << ftell(f), f;
     }},
    {"fprintf", "w+b",
     [](FILE* f, Seen& s, auto&) {
       s << fprintf(f, "%d-%s", 42, "x") << ftell(f);
       return rewind(f), s << rest_of(f), f;
     }},
    {"fgetpos and fsetpos", "r+b",
     [](FILE* f, Seen& s, auto&) {
       fpos_t at;
       s << fgetc(f) << fgetpos(f, &at) << rest_of(f) << fsetpos(f, &at) << fputc('#', f) << ftell(f);
       return f;
     }},
    {"setvbuf unbuffered", "wb",
     [](FILE* f, Seen& s, auto&) {
       return s << setvbuf(f, nullptr, _IONBF, 0) << fputs("now", f) << size_by_descriptor(f), f;
     }},
    {"end of file, error and clearerr", "rb",
     [](FILE* f, Seen& s, auto&) {
       s << rest_of(f) << feof(f) << ferror(f);
       clearerr(f);
       return s << feof(f) << fputc('x', f) << (ferror(f) != 0), f;
     }},
    {"reading a write-only stream", "ab",
     [](FILE* f, Seen& s, auto&) { return s << fgetc(f) << (ferror(f) != 0), f; }},
    {"fwrite, seek back and fread", "w+b",
     [](FILE* f, Seen& s, auto&) {
       char back[4] = {};
       s << fwrite("wxyz", 1, 4, f) << fseek(f, 1, SEEK_SET) << fread(back, 1, 3, f);
       return s << std::string(back, 3) << feof(f), f;
     }},
};

TEST(FileStreams, EveryCallBehavesAsOnAStreamFromFopen) {
  ConsoleHarness h;
  const fs::path root(h.sandbox());
  const fs::path plain_dir = root.string() + ".plain";
  fs::create_directories(plain_dir);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    write_file(root / "f", "0123456789");
    write_file(plain_dir / "f", "0123456789");
    write_file(root / "other", "other");
    Seen plain;
    Seen ours;
    FILE* p = fopen((plain_dir / "f").c_str(), row.mode);
    FILE* q = qvn_file_open("f", row.mode);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    FILE* p_left = row.calls(p, plain, (root / "other").string());
    FILE* q_left = row.calls(q, ours, (root / "other").string());
    EXPECT_EQ(ours.text, plain.text);
    if (p_left != nullptr) fclose(p_left);
    if (q_left != nullptr) fclose(q_left);
    if (row.same_file_after) {
      EXPECT_EQ(read_file(root / "f"), read_file(plain_dir / "f"));
    } else {
      // The stream went to the C library before its commit: the old file stays.
      EXPECT_EQ(read_file(root / "f"), "0123456789");
    }
    EXPECT_EQ(read_file(root / "other"), "other");
  }
  // Every file the rows handed over is let go: the name opens for a whole write again, and nothing but
  // the rows' files is in the sandbox.
  FILE* again = qvn_file_open("f", "wb");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(qvn_file_close_checked(again));
  EXPECT_EQ(read_file(root / "f"), "");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root)) ++entries;
  EXPECT_EQ(entries, 2);
  fs::remove_all(plain_dir);
}

// The C library takes no wide characters on the streams the runtime makes, so the runtime refuses every
// wide-character call on them (each one, in every language mode: wide_calls_test), and a stream's close
// reports it, whichever close it is; a stream that freopen took is the C library's own.
TEST(FileStreams, WideCharacterCallsFailOnTheRuntimesStreamsAndKeepTheOldFile) {
  ConsoleHarness h;
  const fs::path root(h.sandbox());
  const fs::path plain_dir = root.string() + ".plain";
  fs::create_directories(plain_dir);
  write_file(root / "f", "0123456789");
  // The C library's fclose reports it as the checked close does.
  FILE* q = qvn_file_open("f", "wb");
  ASSERT_NE(q, nullptr);
  EXPECT_LT(fputws(L"lost", q), 0);
  EXPECT_NE(fclose(q), 0);
  EXPECT_EQ(read_file(root / "f"), "0123456789");

  // A stream that freopen took is the C library's own from then on, and takes wide characters.
  q = qvn_file_open("f", "wb");
  ASSERT_NE(q, nullptr);
  FILE* g = freopen((plain_dir / "g").c_str(), "wb", q);
  ASSERT_EQ(g, q);
  EXPECT_EQ(fwprintf(g, L"%ls", L"wide"), 4);
  EXPECT_EQ(fclose(g), 0);
  EXPECT_EQ(read_file(plain_dir / "g"), "wide");
  EXPECT_EQ(read_file(root / "f"), "0123456789");
  fs::remove_all(plain_dir);
}

}  // namespace
