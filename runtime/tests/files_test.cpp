// Sandboxed files on real files in a temporary sandbox: the path rule at every call, reads, writes and
// seeks through the handles, directories, listing, format, and symlinks that point out of the sandbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "qvn_harness.h"
#include "runtime_state.h"
#include "saves.h"

namespace {

namespace fs = std::filesystem;
using qvn_test::ConsoleHarness;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string read_all(const char* path) {
  FILE* f = qvn_file_open(path, "rb");
  if (f == nullptr) return "<refused>";
  char buf[256];
  const size_t n = qvn_file_read(buf, 1, sizeof buf, f);
  qvn_file_close(f);
  return std::string(buf, n);
}

bool write_all(const char* path, const char* mode, const std::string& text) {
  FILE* f = qvn_file_open(path, mode);
  if (f == nullptr) return false;
  const size_t n = qvn_file_write(text.data(), 1, text.size(), f);
  qvn_file_close(f);
  return n == text.size();
}

std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(e.path(), dir).string());
  return names;
}

// A directory beside the sandbox that the cartridge must never reach.
struct Outside {
  fs::path dir;
  explicit Outside(const ConsoleHarness& h) : dir(h.sandbox() + ".outside") {
    fs::create_directories(dir);
    write_file(dir / "secret", "keep");
  }
  ~Outside() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

TEST(Files, EveryCallRefusesPathsTheRuleRefuses) {
  ConsoleHarness h;
  write_file(fs::path(h.sandbox()) / "ok", "x");
  // The rule itself is tabled with the binding; here each call must apply it and leave no trace.
  for (const char* bad : {"notes..txt", "../escape", "C:save", "/etc/x", "\\x", "sub/../../x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(qvn_file_open(bad, "wb"), nullptr);
    EXPECT_FALSE(qvn_file_mkdir(bad));
    EXPECT_FALSE(qvn_file_remove(bad));
    EXPECT_FALSE(qvn_file_rename("ok", bad));
    EXPECT_FALSE(qvn_file_rename(bad, "ok2"));
    char names[4][256];
    EXPECT_EQ(qvn_file_list(bad, names, 4), 0);
  }
  EXPECT_EQ(qvn_file_open(nullptr, "rb"), nullptr);
  EXPECT_FALSE(qvn_file_mkdir(nullptr));
  EXPECT_FALSE(qvn_file_remove(nullptr));
  EXPECT_EQ(tree(h.sandbox()), std::set<std::string>{"ok"});
  EXPECT_FALSE(fs::exists(fs::path(h.sandbox()).parent_path() / "escape"));
}

TEST(Files, AcceptedPathsLandInsideTheSandbox) {
  ConsoleHarness h;
  ASSERT_TRUE(qvn_file_mkdir("sub/dir"));
  for (const char* good : {"save.dat", "sub/dir/save.dat", "ab:not-a-drive", "back\\slash", ".hidden", "./dot"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(write_all(good, "wb", good));
    EXPECT_EQ(read_file(fs::path(h.sandbox()) / good), good);
  }
}

TEST(Files, JoinedPathLimitHolds) {
  ConsoleHarness h;
  // Nested directories of 200-character names up to a file whose joined path is exactly 2,047 long.
  const size_t rel_len = 2047 - h.sandbox().size() - 1;
  std::string dirs;
  while (rel_len - dirs.size() > 250) dirs += std::string(200, 'd') + "/";
  ASSERT_TRUE(qvn_file_mkdir(dirs.c_str()));
  const std::string longest = dirs + std::string(rel_len - dirs.size(), 'f');
  EXPECT_TRUE(write_all(longest.c_str(), "wb", "edge"));
  EXPECT_EQ(read_all(longest.c_str()), "edge");
  EXPECT_EQ(qvn_file_open((longest + "g").c_str(), "wb"), nullptr);
  EXPECT_FALSE(fs::exists(fs::path(h.sandbox()) / (longest + "g")));
}

TEST(Files, HandlesReadWriteSeekAndAppend) {
  ConsoleHarness h;
  ASSERT_TRUE(write_all("f.bin", "wb", "0123456789"));
  // Update mode: seek into the middle, overwrite, and read the size back from the end.
  FILE* f = qvn_file_open("f.bin", "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseek(f, 4, SEEK_SET), 0);
  EXPECT_EQ(qvn_file_write("ab", 1, 2, f), 2u);
  ASSERT_EQ(fseek(f, 0, SEEK_END), 0);
  EXPECT_EQ(ftell(f), 10);
  rewind(f);
  uint16_t pairs[5];
  EXPECT_EQ(qvn_file_read(pairs, 2, 5, f), 5u);
  EXPECT_EQ(qvn_file_read(pairs, 2, 5, f), 0u);  // at the end
  qvn_file_close(f);
  EXPECT_EQ(read_all("f.bin"), "0123ab6789");

  EXPECT_TRUE(write_all("f.bin", "ab", "++"));
  EXPECT_EQ(read_all("f.bin"), "0123ab6789++");
  // Items, not bytes: 12 bytes hold two whole 5-byte items.
  f = qvn_file_open("f.bin", "rb");
  char items[3][5];
  EXPECT_EQ(qvn_file_read(items, 5, 3, f), 2u);
  qvn_file_close(f);
  EXPECT_TRUE(write_all("f.bin", "wb", "new"));
  EXPECT_EQ(read_all("f.bin"), "new");
}

TEST(Files, OpenModesAndNullHandles) {
  ConsoleHarness h;
  EXPECT_EQ(qvn_file_open("missing", "rb"), nullptr);
  EXPECT_EQ(qvn_file_open("missing", "r+b"), nullptr);
  EXPECT_EQ(qvn_file_open("f", "qb"), nullptr);
  EXPECT_EQ(qvn_file_open("f", nullptr), nullptr);
  EXPECT_TRUE(write_all("f", "wxb", "once"));
  EXPECT_EQ(qvn_file_open("f", "wxb"), nullptr);  // exclusive: it exists now
  EXPECT_EQ(read_all("f"), "once");
  EXPECT_EQ(tree(h.sandbox()), std::set<std::string>{"f"});

  // A write through a failed open does nothing, so callers may skip the check.
  char buf[4] = {};
  EXPECT_EQ(qvn_file_write("abc", 1, 3, nullptr), 0u);
  EXPECT_EQ(qvn_file_read(buf, 1, 3, nullptr), 0u);
  qvn_file_close(nullptr);
}

// A file opened with "w" is written beside the old one and takes its place only at a close that found
// every step done; a failure leaves the old file whole, removes the temporary and is reported.
TEST(Files, AWholeWriteReplacesTheOldFileOnlyWhenItAllSucceeded) {
  ConsoleHarness h;
  const fs::path root(h.sandbox());
  write_file(root / "save.dat", "the old, good save");
  fs::permissions(root / "save.dat", fs::perms::owner_read | fs::perms::owner_write);
  FILE* f = qvn_file_open("save.dat", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(qvn_file_write("new", 1, 3, f), 3u);
  EXPECT_EQ(read_file(root / "save.dat"), "the old, good save");  // untouched until the close
  EXPECT_TRUE(qvn_file_close_checked(f));
  EXPECT_EQ(read_file(root / "save.dat"), "new");
  EXPECT_EQ(tree(root), std::set<std::string>{"save.dat"});
  EXPECT_EQ(fs::status(root / "save.dat").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The disk takes nothing, a part, all but one byte: every one fails, in the write or in the flush.
  const std::string longer(5000, 'x');
  for (const uint64_t room : {uint64_t{0}, uint64_t{2}, uint64_t{4096}, uint64_t{longer.size() - 1}}) {
    bool closed = true;
    {
      qvn_test::FileSizeLimit full(room);
      f = qvn_file_open("save.dat", "wb");
      ASSERT_NE(f, nullptr);
      qvn_file_write(longer.data(), 1, longer.size(), f);
      closed = qvn_file_close_checked(f);
    }
    EXPECT_FALSE(closed) << room;
    EXPECT_EQ(read_file(root / "save.dat"), "new") << room;
    EXPECT_EQ(tree(root), std::set<std::string>{"save.dat"}) << room;
  }
  // The unchecked close drops a failed write the same way.
  {
    qvn_test::FileSizeLimit full(0);
    f = qvn_file_open("save.dat", "wb");
    qvn_file_write(longer.data(), 1, longer.size(), f);
    qvn_file_close(f);
  }
  EXPECT_EQ(read_file(root / "save.dat"), "new");
  EXPECT_EQ(tree(root), std::set<std::string>{"save.dat"});

  // A read-only handle closes well; a null one reports nothing closed.
  f = qvn_file_open("save.dat", "rb");
  EXPECT_TRUE(qvn_file_close_checked(f));
  EXPECT_FALSE(qvn_file_close_checked(nullptr));
}

// The handle is a plain FILE*: a cartridge may close it with the C library's fclose, and the save lands
// all the same. The C library hands the freed stream's address to the next open; that file is its own.
TEST(Files, AWholeWriteLandsHoweverItsStreamIsClosed) {
  ConsoleHarness h;
  const fs::path root(h.sandbox());
  struct Closer {
    const char* name;
    bool (*close)(FILE*);
  };
  const Closer closers[] = {
      {"fclose", [](FILE* f) { return fclose(f) == 0; }},
      {"qvn_file_close", [](FILE* f) { return qvn_file_close(f), true; }},
      {"qvn_file_close_checked", qvn_file_close_checked},
  };
  for (const Closer& c : closers) {
    write_file(root / "save.dat", "old");
    FILE* f = qvn_file_open("save.dat", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(qvn_file_write(c.name, 1, strlen(c.name), f), strlen(c.name));
    EXPECT_TRUE(c.close(f)) << c.name;
    EXPECT_EQ(read_file(root / "save.dat"), c.name);
    EXPECT_EQ(tree(root), std::set<std::string>{"save.dat"}) << c.name;

    FILE* next = qvn_file_open("other.dat", "wb");
    ASSERT_NE(next, nullptr);
    qvn_file_write("other", 1, 5, next);
    EXPECT_TRUE(qvn_file_close_checked(next)) << c.name;
    EXPECT_EQ(read_file(root / "save.dat"), c.name);
    EXPECT_EQ(read_file(root / "other.dat"), "other");
    fs::remove(root / "other.dat");
  }
}

// A transfer the runtime refuses counts as a failed one: the checked close (or the C library's) reports
// it, and a whole write then leaves the old file as it was.
TEST(Files, ARefusedTransferFailsTheClose) {
  ConsoleHarness h;
  const fs::path root(h.sandbox());
  write_file(root / "save.dat", "old");
  char buf[8] = {};
  FILE* f = qvn_file_open("save.dat", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(qvn_file_write("new", 1, 3, f), 3u);
  EXPECT_EQ(qvn_file_write(buf, SIZE_MAX, 2, f), 0u);
  EXPECT_FALSE(qvn_file_close_checked(f));
  EXPECT_EQ(read_file(root / "save.dat"), "old");

  f = qvn_file_open("save.dat", "wb");
  EXPECT_EQ(qvn_file_write(nullptr, 1, 3, f), 0u);
  EXPECT_NE(fclose(f), 0);
  EXPECT_EQ(read_file(root / "save.dat"), "old");
  EXPECT_EQ(tree(root), std::set<std::string>{"save.dat"});

  f = qvn_file_open("save.dat", "rb");
  EXPECT_EQ(qvn_file_read(nullptr, 1, 3, f), 0u);
  EXPECT_FALSE(qvn_file_close_checked(f));
  // Nothing asked for is nothing refused.
  f = qvn_file_open("save.dat", "rb");
  EXPECT_EQ(qvn_file_read(nullptr, 1, 0, f), 0u);
  EXPECT_TRUE(qvn_file_close_checked(f));
}

// Whether the folder's file system keeps unnamed files, asked of the file system itself; a run that stands
// in for one without them says no.
bool has_unnamed_files(const fs::path& dir) {
  if (qvn_test::unnamed_files_missing()) return false;
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Both ways a save is kept until its commit: the unnamed file of file systems that have one, and the
// locked named temporary of the others.
class SaveMethods : public testing::TestWithParam<qvn::SaveMethod> {
 protected:
  // Whether the copy is unnamed here. Where the sandbox's file system has no unnamed files, the unnamed
  // method takes the named one, and the test checks that instead.
  bool unnamed(const ConsoleHarness& h) const {
    if (GetParam() != qvn::SaveMethod::kUnnamedWhereSupported) return false;
    if (has_unnamed_files(h.sandbox())) return true;
    RecordProperty("method", "named: the temporary folder has no unnamed files");
    std::printf("note: %s has no unnamed files; the save goes through the named method\n", h.sandbox().c_str());
    return false;
  }
};

// A child that begins a save, writes it, says so through a pipe and waits to be told to close it (the
// answer on the second pipe: 'c' closes, anything else ends the child where it stands).
struct SavingChild {
  pid_t pid = -1;
  int said = -1;
  int tell = -1;

  SavingChild(qvn::SaveMethod method, const char* name, const std::string& text) {
    int up[2];
    int down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      close(up[0]);
      close(down[1]);
      qvn::set_save_method(method);
      FILE* f = qvn_file_open(name, "wb");
      const bool wrote = f != nullptr && qvn_file_write(text.data(), 1, text.size(), f) == text.size() && fflush(f) == 0;
      char c = wrote ? 'w' : 'f';
      if (write(up[1], &c, 1) != 1 || read(down[0], &c, 1) != 1 || c != 'c') _exit(3);
      _exit(qvn_file_close_checked(f) ? 0 : 1);
    }
    close(up[1]);
    close(down[0]);
    said = up[0];
    tell = down[1];
  }
  bool wrote() const {
    char c = 0;
    return read(said, &c, 1) == 1 && c == 'w';
  }
  // The child's exit status once told `c`, or -1 when it was killed.
  int finish(char c) {
    if (write(tell, &c, 1) != 1) return -2;
    return wait_for_end();
  }
  // Killed, the child reads nothing more: nothing is written to it, or the write would meet a closed pipe.
  int kill_now() {
    kill(pid, SIGKILL);
    return wait_for_end();
  }
  int wait_for_end() {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -2;
    close(said);
    close(tell);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// A writer killed mid-save, or one that ends without closing its file, leaves the old save whole. Its
// copy was unnamed and is gone with it; or it is a named temporary, which the next start (or the next save in
// that folder) removes, and nothing else with it.
TEST_P(SaveMethods, AWriterThatDiesMidSaveLeavesTheOldSaveWholeAndNoFileBehind) {
  ConsoleHarness h;
  qvn::set_save_method(GetParam());
  const fs::path root(h.sandbox());
  const bool unnamed_copy = unnamed(h);
  write_file(root / "save.dat", "old");
  for (const bool killed : {true, false}) {
    SavingChild child(GetParam(), "save.dat", "unfinished");
    ASSERT_TRUE(child.wrote());
    if (!unnamed_copy) {
      EXPECT_EQ(tree(root).size(), 2u);  // the save and its copy, locked
    }
    EXPECT_EQ(killed ? child.kill_now() : child.finish('e'), killed ? -1 : 3);
    EXPECT_EQ(read_file(root / "save.dat"), "old");
    std::set<std::string> left = tree(root);
    left.erase("save.dat");
    if (unnamed_copy) {
      EXPECT_TRUE(left.empty());
      continue;
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(qvn::is_save_temporary_name(left.begin()->c_str())) << *left.begin();
    EXPECT_EQ(read_file(root / *left.begin()), "unfinished");
    // The next start removes it, and nothing else with it (the next save here would too).
    h.attach();
    EXPECT_EQ(tree(root), (std::set<std::string>{"save.dat"}));
    EXPECT_TRUE(write_all("other.dat", "wb", "x"));
    EXPECT_EQ(tree(root), (std::set<std::string>{"other.dat", "save.dat"}));
    fs::remove(root / "other.dat");
  }
}

// Another program saving in the same folder while this one starts and saves: neither loses its save.
TEST_P(SaveMethods, ASecondProgramSavingMeanwhileKeepsItsSave) {
  ConsoleHarness h;
  qvn::set_save_method(GetParam());
  const fs::path root(h.sandbox());
  write_file(root / "save.dat", "old");
  SavingChild child(GetParam(), "save.dat", "the other program's save");
  ASSERT_TRUE(child.wrote());
  h.attach();
  qvn::set_save_method(GetParam());
  EXPECT_TRUE(write_all("mine.dat", "wb", "this program's save"));
  EXPECT_EQ(child.finish('c'), 0);
  EXPECT_EQ(read_file(root / "save.dat"), "the other program's save");
  EXPECT_EQ(read_file(root / "mine.dat"), "this program's save");
  EXPECT_EQ(tree(root), (std::set<std::string>{"mine.dat", "save.dat"}));
}

// Runs `child` in a forked child, which ends with its answer; whether it ended with true.
template <typename Child>
bool in_a_forked_child(Child child) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(child() ? 0 : 1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A forked child that closes the save it inherited only flushes its own copy of the stream (here empty)
// and leaves the save to the program that opened it: the old file stays until that program's close, which
// then commits exactly what it wrote, and nothing else is left.
TEST_P(SaveMethods, AForkedChildsCloseLeavesTheSaveToItsOpener) {
  ConsoleHarness h;
  qvn::set_save_method(GetParam());
  const fs::path root(h.sandbox());
  const size_t copies = unnamed(h) ? 0 : 1;
  for (const bool checked : {false, true}) {
    SCOPED_TRACE(checked ? "qvn_file_close_checked" : "fclose");
    write_file(root / "save.dat", "old");
    FILE* f = qvn_file_open("save.dat", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(qvn_file_write("first;", 1, 6, f), 6u);
    ASSERT_EQ(fflush(f), 0);
    EXPECT_TRUE(in_a_forked_child([&] { return checked ? qvn_file_close_checked(f) : fclose(f) == 0; }));
    EXPECT_EQ(read_file(root / "save.dat"), "old");
    EXPECT_EQ(tree(root).size(), 1 + copies);
    EXPECT_EQ(qvn_file_write("second", 1, 6, f), 6u);
    EXPECT_TRUE(qvn_file_close_checked(f));
    EXPECT_EQ(read_file(root / "save.dat"), "first;second");
    EXPECT_EQ(tree(root), std::set<std::string>{"save.dat"});
  }
}

// A forked child's copy of a save never reaches the save's file. What it holds in its buffer when it
// calls exit() after the opener committed is dropped; what it writes, flushes and seeks before the
// commit is dropped too, its close says so, and the opener's save lands as the opener wrote it.
TEST_P(SaveMethods, AForkedChildsCopyNeverReachesTheSave) {
  ConsoleHarness h;
  qvn::set_save_method(GetParam());
  const fs::path root(h.sandbox());
  for (const bool before_commit : {false, true}) {
    SCOPED_TRACE(before_commit ? "the child writes, seeks and closes before the commit" : "the child exits after");
    write_file(root / "save.dat", "old");
    FILE* f = qvn_file_open("save.dat", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(qvn_file_write("SAVE-1", 1, 6, f), 6u);  // still in the stream's buffer, and so in the child's
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char c = 0;
      if (before_commit) {
        const bool wrote = qvn_file_write("junk-from-the-child", 1, 19, f) == 19u;
        const bool flushed = fflush(f) == 0;  // dropped: said as a failed transfer
        fseek(f, 2, SEEK_SET);
        _exit(wrote && !flushed && !qvn_file_close_checked(f) ? 0 : 1);
      }
      if (read(go[0], &c, 1) != 1) _exit(2);
      exit(0);  // the C library flushes every stream
    }
    close(go[0]);
    const auto child_ended_well = [pid] {
      int status = 0;
      return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    if (before_commit) {
      EXPECT_TRUE(child_ended_well());
      EXPECT_EQ(qvn_file_write(";second", 1, 7, f), 7u);
      EXPECT_TRUE(qvn_file_close_checked(f));
      EXPECT_EQ(read_file(root / "save.dat"), "SAVE-1;second");
    } else {
      EXPECT_TRUE(qvn_file_close_checked(f));
      EXPECT_EQ(read_file(root / "save.dat"), "SAVE-1");
      EXPECT_EQ(write(go[1], "g", 1), 1);
      EXPECT_TRUE(child_ended_well());
      EXPECT_EQ(read_file(root / "save.dat"), "SAVE-1");
    }
    close(go[1]);
    EXPECT_EQ(tree(root), std::set<std::string>{"save.dat"});
  }
}

// What a forked child's calls on a save it did not open give: each one that would reach the file is
// refused, with the result the C library gives for a failed transfer, and what the child wrote is dropped.
struct ForkedCall {
  const char* name;
  bool (*child)(FILE* f);  // true when every result was as said; may end the child itself
};

const ForkedCall kForkedCalls[] = {
    {"a write, then its flush",
     [](FILE* f) {
       const bool buffered = qvn_file_write("junk", 1, 4, f) == 4u;
       errno = 0;
       const bool refused = fflush(f) == EOF && ferror(f) != 0 && errno == EBADF;
       return buffered && refused && !qvn_file_close_checked(f);
     }},
    {"a write, then the child's exit",
     [](FILE* f) {
       qvn_file_write("junk", 1, 4, f);
       exit(0);  // the C library flushes every stream
       return false;
     }},
    {"a seek and a tell",
     [](FILE* f) {
       errno = 0;
       const bool refused = fseek(f, 0, SEEK_SET) == -1 && errno == EBADF && ftell(f) == -1;
       return refused && !qvn_file_close_checked(f);
     }},
    {"a read",
     [](FILE* f) {
       char buf[4];
       const bool refused = fread(buf, 1, sizeof buf, f) == 0u && ferror(f) != 0;
       return refused && fclose(f) != 0;
     }},
    {"a write, then fclose", [](FILE* f) { return fputs("junk", f) >= 0 && fclose(f) != 0; }},
    {"a close alone", [](FILE* f) { return qvn_file_close_checked(f); }},
};

// A forked child's write, flush, seek, read and close on a save the parent opened are refused and what it
// wrote is dropped; its close commits nothing and is false once anything was refused. The parent's save
// lands as the parent wrote it.
TEST_P(SaveMethods, AForkedChildsCallsOnASaveItDidNotOpenAreRefused) {
  ConsoleHarness h;
  qvn::set_save_method(GetParam());
  const fs::path root(h.sandbox());
  for (const ForkedCall& call : kForkedCalls) {
    SCOPED_TRACE(call.name);
    write_file(root / "save.dat", "old");
    FILE* f = qvn_file_open("save.dat", "w+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(qvn_file_write("SAVE-1", 1, 6, f), 6u);
    ASSERT_EQ(fflush(f), 0);
    EXPECT_TRUE(in_a_forked_child([&] { return call.child(f); }));
    EXPECT_EQ(read_file(root / "save.dat"), "old");
    EXPECT_EQ(qvn_file_write(";second", 1, 7, f), 7u);
    EXPECT_TRUE(qvn_file_close_checked(f));
    EXPECT_EQ(read_file(root / "save.dat"), "SAVE-1;second");
    EXPECT_EQ(tree(root), std::set<std::string>{"save.dat"});
  }
}

// A save that freopen took over is let go at the next runtime call: its copy goes, with its descriptor
// and its temporary name, and the old save stays.
TEST_P(SaveMethods, ASaveFreopenTookIsLetGoAtTheNextCall) {
  ConsoleHarness h;
  qvn::set_save_method(GetParam());
  const fs::path root(h.sandbox());
  write_file(root / "save.dat", "old");
  write_file(root / "other", "other");
  const size_t before = open_descriptors();
  FILE* f = qvn_file_open("save.dat", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(qvn_file_write("new", 1, 3, f), 3u);
  FILE* g = freopen((root / "other").c_str(), "rb", f);
  ASSERT_EQ(g, f);
  qvn_input_begin_frame();
  EXPECT_EQ(tree(root), (std::set<std::string>{"other", "save.dat"}));
  EXPECT_EQ(open_descriptors(), before + 1);  // the stream's own, now the C library's
  char buf[8] = {};
  EXPECT_EQ(fread(buf, 1, sizeof buf, g), 5u);
  fclose(g);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(read_file(root / "save.dat"), "old");
}

// Saves this program writes at once in one folder: the second one's clean-up leaves the first one's copy.
TEST_P(SaveMethods, SavesOpenAtOnceInOneFolderAllLand) {
  ConsoleHarness h;
  qvn::set_save_method(GetParam());
  const fs::path root(h.sandbox());
  FILE* first = qvn_file_open("a.dat", "wb");
  ASSERT_NE(first, nullptr);
  qvn_file_write("first", 1, 5, first);
  ASSERT_EQ(fflush(first), 0);
  EXPECT_TRUE(write_all("b.dat", "wb", "second"));
  EXPECT_TRUE(qvn_file_close_checked(first));
  EXPECT_EQ(read_file(root / "a.dat"), "first");
  EXPECT_EQ(read_file(root / "b.dat"), "second");
  EXPECT_EQ(tree(root), (std::set<std::string>{"a.dat", "b.dat"}));
}

// What the clean-up meets in a folder it saves in: only an abandoned copy of the runtime's own goes. A
// user's files and the cartridge's own files named like temporaries stay, and so does anything by a
// temporary's name that is not a lone regular file.
TEST(Files, TheCleanUpRemovesOnlyAbandonedCopiesOfItsOwn) {
  ConsoleHarness h;
  qvn::set_save_method(qvn::SaveMethod::kNamedTemporary);
  const Outside outside(h);
  const fs::path root(h.sandbox());
  const std::string own = qvn::save_temporary_name("save.dat", 0x0123abcd);
  const std::string other = qvn::save_temporary_name("x", 0xcafebabe);
  ASSERT_TRUE(qvn::is_save_temporary_name(own.c_str()));
  write_file(root / own, "abandoned");
  write_file(root / "music" / other, "abandoned, in a folder no save is written in");
  // A user's files, earlier versions' temporaries and the cartridge's own, by every old pattern.
  write_file(root / ".notes.deadbeef.tmp", "the user's");
  write_file(root / ".save.dat.0123abcd.tmp", "an earlier version's");
  write_file(root / "music" / ".tune.mod.cafebabe.tmp", "the user's");
  EXPECT_TRUE(write_all(".cart.0a0b0c0d.tmp", "wb", "the cartridge's"));
  EXPECT_TRUE(write_all(".log.01020304.tmp", "ab", "the cartridge's"));
  // By a temporary's name: a link to a file, a link to a folder, a second link of a user's file, a pipe, a
  // folder.
  const std::string names[] = {qvn::save_temporary_name("a", 1), qvn::save_temporary_name("b", 2),
                               qvn::save_temporary_name("c", 3), qvn::save_temporary_name("d", 4),
                               qvn::save_temporary_name("e", 5)};
  fs::create_symlink(outside.dir / "secret", root / names[0]);
  fs::create_directory_symlink(outside.dir, root / names[1]);
  write_file(root / "linked", "the user's");
  fs::create_hard_link(root / "linked", root / names[2]);
  ASSERT_EQ(mkfifo((root / names[3]).c_str(), 0666), 0);
  fs::create_directory(root / names[4]);
  write_file(root / names[4] / "inside", "x");

  std::set<std::string> before = tree(root);
  EXPECT_TRUE(write_all("save.dat", "wb", "saved"));
  before.insert("save.dat");
  before.erase(own);
  EXPECT_EQ(tree(root), before);
  EXPECT_EQ(read_file(root / "linked"), "the user's");
  EXPECT_EQ(tree(outside.dir), std::set<std::string>{"secret"});
}

INSTANTIATE_TEST_SUITE_P(Methods, SaveMethods,
                         testing::Values(qvn::SaveMethod::kUnnamedWhereSupported, qvn::SaveMethod::kNamedTemporary),
                         [](const auto& info) {
                           return info.param == qvn::SaveMethod::kNamedTemporary ? "Named" : "Unnamed";
                         });

// A whole write commits a complete new file: while it is open, no other write of that name opens (its
// data would be lost at the commit), and while a file is written in place, no whole write of it opens.
TEST(Files, AWholeWriteAndAWriteInPlaceOfOneNameNeverMeet) {
  ConsoleHarness h;
  const fs::path root(h.sandbox());
  write_file(root / "log.txt", "old;");
  FILE* whole = qvn_file_open("log.txt", "wb");
  ASSERT_NE(whole, nullptr);
  for (const char* mode : {"ab", "r+b", "wb", "a+b"}) EXPECT_EQ(qvn_file_open("log.txt", mode), nullptr) << mode;
  FILE* reader = qvn_file_open("log.txt", "rb");  // reading the old file is fine
  ASSERT_NE(reader, nullptr);
  qvn_file_close(reader);
  EXPECT_TRUE(write_all("./log.txt.other", "ab", "elsewhere"));
  qvn_file_write("new;", 1, 4, whole);
  EXPECT_TRUE(qvn_file_close_checked(whole));
  EXPECT_EQ(read_file(root / "log.txt"), "new;");

  FILE* append = qvn_file_open("log.txt", "ab");
  ASSERT_NE(append, nullptr);
  FILE* second = qvn_file_open("log.txt", "ab");  // two appends share the file as they would anywhere
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(qvn_file_open("log.txt", "wb"), nullptr);
  qvn_file_write("more;", 1, 5, append);
  EXPECT_TRUE(qvn_file_close_checked(append));
  EXPECT_TRUE(qvn_file_close_checked(second));
  EXPECT_TRUE(write_all("log.txt", "wb", "replaced"));
  EXPECT_EQ(read_file(root / "log.txt"), "replaced");
}

// Only a regular file is replaced; a pipe is neither replaced nor waited on.
TEST(Files, APipeOrADirectoryInASavesPlaceIsRefusedAtOnce) {
  ConsoleHarness h;
  const fs::path root(h.sandbox());
  ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0666), 0);
  fs::create_directory(root / "dir");
  EXPECT_EQ(qvn_file_open("pipe", "wb"), nullptr);
  EXPECT_EQ(qvn_file_open("dir", "wb"), nullptr);
  // Reading a pipe that no one writes returns at once with nothing, instead of hanging the game.
  EXPECT_EQ(read_all("pipe"), "");
  EXPECT_TRUE(fs::is_fifo(root / "pipe"));
  EXPECT_EQ(tree(root), (std::set<std::string>{"dir", "pipe"}));
}

TEST(Files, ItemCountsThatWrapAreRefused) {
  ConsoleHarness h;
  ASSERT_TRUE(write_all("f", "wb", "0123456789"));
  FILE* f = qvn_file_open("f", "r+b");
  ASSERT_NE(f, nullptr);
  // 2^32 + 1 items of 2^32 bytes wrap to 2^32 bytes: the stream would read what is there and report
  // every item read.
  char buf[16] = {};
  const size_t big = size_t{1} << 32;
  EXPECT_EQ(qvn_file_read(buf, big, big + 1, f), 0u);
  EXPECT_EQ(qvn_file_write(buf, big, big + 1, f), 0u);
  EXPECT_EQ(ftell(f), 0);
  EXPECT_EQ(qvn_file_read(buf, 1, 0, f), 0u);
  EXPECT_EQ(qvn_file_read(buf, 0, 7, f), 0u);
  qvn_file_close(f);
}

TEST(Files, MakeDirectoryCreatesMissingParents) {
  ConsoleHarness h;
  EXPECT_TRUE(qvn_file_mkdir("a/b/c/"));
  EXPECT_EQ(tree(h.sandbox()), (std::set<std::string>{"a", "a/b", "a/b/c"}));
  EXPECT_FALSE(qvn_file_mkdir("a/b/c/"));  // exists
  EXPECT_FALSE(qvn_file_mkdir(""));        // the root exists
  EXPECT_TRUE(qvn_file_mkdir("a/d"));
  // A file in the way of a parent: the last creation fails.
  write_file(fs::path(h.sandbox()) / "file", "x");
  EXPECT_FALSE(qvn_file_mkdir("file/x"));
  // The root itself is made again when it is gone, as the host named it.
  fs::remove_all(h.sandbox());
  EXPECT_TRUE(qvn_file_mkdir("music"));
  EXPECT_TRUE(fs::is_directory(fs::path(h.sandbox()) / "music"));
}

TEST(Files, RemoveTakesFilesAndEmptyDirectoriesButNeverTheRoot) {
  ConsoleHarness h;
  const fs::path root(h.sandbox());
  write_file(root / "f", "x");
  write_file(root / "full/g", "x");
  fs::create_directories(root / "empty");
  EXPECT_TRUE(qvn_file_remove("f"));
  EXPECT_TRUE(qvn_file_remove("empty/"));
  EXPECT_FALSE(qvn_file_remove("full"));
  EXPECT_FALSE(qvn_file_remove("missing"));
  EXPECT_FALSE(qvn_file_remove("full/g/"));  // a file named as a directory
  EXPECT_EQ(tree(root), (std::set<std::string>{"full", "full/g"}));
  fs::remove_all(root / "full");
  EXPECT_FALSE(qvn_file_remove(""));
  EXPECT_FALSE(qvn_file_remove("."));
  EXPECT_TRUE(fs::is_directory(root));
}

TEST(Files, RenameMovesInsideTheSandbox) {
  ConsoleHarness h;
  const fs::path root(h.sandbox());
  write_file(root / "old", "data");
  ASSERT_TRUE(qvn_file_mkdir("sub"));
  EXPECT_TRUE(qvn_file_rename("old", "sub/new"));
  EXPECT_EQ(read_file(root / "sub/new"), "data");
  EXPECT_FALSE(qvn_file_rename("old", "again"));  // gone
  EXPECT_FALSE(qvn_file_rename("sub/new", ""));   // onto the root
  EXPECT_FALSE(qvn_file_rename("", "moved"));
  EXPECT_EQ(tree(root), (std::set<std::string>{"sub", "sub/new"}));
}

TEST(Files, ListStopsAtMaxAndCoversTheRoot) {
  ConsoleHarness h;
  const fs::path root(h.sandbox());
  for (const char* n : {"a", "b", "c", "d"}) write_file(root / n, "x");
  fs::create_directories(root / "dir");
  write_file(root / "dir/inner", "x");

  char names[8][256];
  EXPECT_EQ(qvn_file_list(".", names, 2), 2);
  for (const char* dir : {"", "."}) {
    const int32_t n = qvn_file_list(dir, names, 8);
    ASSERT_EQ(n, 5);
    std::set<std::string> got(names, names + n);
    EXPECT_EQ(got, (std::set<std::string>{"a", "b", "c", "d", "dir"}));
  }
  ASSERT_EQ(qvn_file_list("dir", names, 8), 1);
  EXPECT_STREQ(names[0], "inner");
  EXPECT_EQ(qvn_file_list("missing", names, 8), 0);
  EXPECT_EQ(qvn_file_list("a", names, 8), 0);  // a file
  EXPECT_EQ(qvn_file_list(nullptr, names, 8), 0);
  EXPECT_EQ(qvn_file_list(".", names, 0), 0);
  EXPECT_EQ(qvn_file_list(".", names, -1), 0);
}

TEST(Files, FormatEmptiesTheRootAndFollowsNoLink) {
  ConsoleHarness h;
  const Outside outside(h);
  const fs::path root(h.sandbox());
  write_file(root / "top", "x");
  write_file(root / "deep/er/file", "x");
  fs::create_directories(root / "deep/empty");
  fs::create_directory_symlink(outside.dir, root / "link_dir");
  fs::create_symlink(outside.dir / "secret", root / "link_file");
  qvn_file_format();
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(fs::is_empty(root));
  // The links went; what they pointed at did not.
  EXPECT_EQ(read_file(outside.dir / "secret"), "keep");
  qvn_file_format();  // nothing left to do
  EXPECT_TRUE(fs::is_directory(root));
}

TEST(Files, AnUnsetRootOpensNothing) {
  ConsoleHarness h(false);
  qvn_host_attach(h.base());
  // No root from the host: nothing may resolve against the file system's own root.
  EXPECT_EQ(qvn_file_open("tmp/x", "wb"), nullptr);
  EXPECT_FALSE(qvn_file_mkdir("tmp/qvn_unset_root_probe"));
  char names[2][256];
  EXPECT_EQ(qvn_file_list("", names, 2), 0);
  EXPECT_FALSE(fs::exists("/tmp/qvn_unset_root_probe"));
}

// Symlinks left in the user directory, under both ways of resolving paths below the root.
class SandboxLinks : public testing::TestWithParam<qvn::BeneathWalk> {};

// Links a cartridge path meets: a file directly in the root, or anything below a folder of the root.
TEST_P(SandboxLinks, NoCallLeavesTheSandboxThroughALink) {
  ConsoleHarness h;
  qvn::set_beneath_walk(GetParam());
  const Outside outside(h);
  const fs::path root(h.sandbox());
  fs::create_directories(root / "sub");
  fs::create_directory_symlink(outside.dir, root / "sub" / "out");
  fs::create_symlink(outside.dir / "secret", root / "secret_link");
  fs::create_symlink(outside.dir / "planted", root / "dangling");
  fs::create_symlink("/etc/passwd", root / "absolute");

  EXPECT_EQ(read_all("sub/out/secret"), "<refused>");
  EXPECT_EQ(read_all("secret_link"), "<refused>");
  EXPECT_EQ(read_all("absolute"), "<refused>");
  EXPECT_FALSE(write_all("sub/out/new", "wb", "x"));
  EXPECT_FALSE(write_all("sub/out/new", "ab", "x"));
  EXPECT_FALSE(write_all("secret_link", "wb", "x"));
  EXPECT_FALSE(write_all("secret_link", "ab", "x"));
  EXPECT_FALSE(write_all("dangling", "wb", "x"));
  EXPECT_FALSE(qvn_file_mkdir("sub/out/newdir"));
  EXPECT_FALSE(qvn_file_remove("sub/out/secret"));
  EXPECT_FALSE(qvn_file_rename("sub/out/secret", "stolen"));
  EXPECT_FALSE(qvn_file_rename("stolen", "sub/out/planted"));
  char names[4][256];
  EXPECT_EQ(qvn_file_list("sub/out", names, 4), 0);
  EXPECT_EQ(tree(outside.dir), std::set<std::string>{"secret"});
  EXPECT_EQ(read_file(outside.dir / "secret"), "keep");

  // Removing or renaming a link acts on the link itself.
  EXPECT_TRUE(qvn_file_remove("secret_link"));
  EXPECT_TRUE(qvn_file_rename("sub/out", "sub/renamed_link"));
  EXPECT_TRUE(fs::is_symlink(root / "sub" / "renamed_link"));
  EXPECT_EQ(read_file(outside.dir / "secret"), "keep");
}

// A folder directly in the user directory may be a link the user made (a music folder kept on another
// disk): it lists, opens and saves as a folder of the sandbox. Every link below it is still refused, and
// a link of the cartridge's own folder below the root too.
TEST_P(SandboxLinks, AFolderTheUserLinkedIntoTheRootIsFollowedAndNothingBelowIt) {
  ConsoleHarness h;
  qvn::set_beneath_walk(GetParam());
  const Outside outside(h);
  const fs::path root(h.sandbox());
  write_file(outside.dir / "songs" / "tune.mod", "song");
  write_file(outside.dir / "elsewhere" / "x.mod", "not this one");
  fs::create_directory_symlink(outside.dir / "songs", root / "music");
  fs::create_directory_symlink(outside.dir / "elsewhere", outside.dir / "songs" / "deeper");
  fs::create_symlink(outside.dir / "secret", outside.dir / "songs" / "secret.mod");

  char names[8][256];
  const int32_t n = qvn_file_list("music", names, 8);
  EXPECT_EQ(std::set<std::string>(names, names + n), (std::set<std::string>{"deeper", "secret.mod", "tune.mod"}));
  EXPECT_EQ(read_all("music/tune.mod"), "song");
  EXPECT_TRUE(write_all("music/new.mod", "wb", "saved"));
  EXPECT_EQ(read_file(outside.dir / "songs" / "new.mod"), "saved");
  EXPECT_EQ(read_all("music/secret.mod"), "<refused>");
  EXPECT_EQ(read_all("music/deeper/x.mod"), "<refused>");
  EXPECT_EQ(qvn_file_list("music/deeper", names, 8), 0);
  EXPECT_FALSE(write_all("music/deeper/y.mod", "wb", "x"));

  write_file(root / "real" / "save", "inside");
  fs::create_directory_symlink("../real", root / "real" / "alias");
  EXPECT_EQ(read_all("real/alias/save"), "<refused>");
  EXPECT_EQ(read_all("real/save"), "inside");
  // Formatting removes the link, never what it leads to.
  qvn_file_format();
  EXPECT_TRUE(fs::is_empty(root));
  EXPECT_EQ(read_file(outside.dir / "songs" / "tune.mod"), "song");
}

INSTANTIATE_TEST_SUITE_P(Walks, SandboxLinks,
                         testing::Values(qvn::BeneathWalk::kKernel, qvn::BeneathWalk::kNoSymlinks),
                         [](const auto& info) {
                           return info.param == qvn::BeneathWalk::kKernel ? "Kernel" : "NoSymlinks";
                         });

}  // namespace
