// The processes the player and its supervisor start: each keeps only the descriptors it is given.
#include "platform/process_start.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <cctype>
#include <set>

#include "platform/error_dialog.h"
#include "platform/opener.h"
#include "platform_test_support.h"

extern char** environ;

namespace quarn::platform {
namespace {

using namespace quarn::testing;

// Whether `code` calls one of the C library's ways to start a process.
bool starts_a_process(const std::string& code) {
  static const char* const kCalls[] = {"fork",    "vfork",   "posix_spawn", "posix_spawnp", "execl",  "execlp",
                                       "execle",  "execv",   "execvp",      "execvpe",      "execve", "fexecve",
                                       "popen",   "system",  "clone",       "clone3",       "daemon"};
  const auto in_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  for (const std::string call : kCalls) {
    for (std::size_t at = code.find(call); at != std::string::npos; at = code.find(call, at + 1)) {
      std::size_t after = at + call.size();
      while (after < code.size() && code[after] == ' ') ++after;
      if ((at == 0 || !in_name(code[at - 1])) && after < code.size() && code[after] == '(') return true;
    }
  }
  return false;
}

// Every start of a process in the player's code (the game, its libraries of our own, the supervisor) is made
// in one file, where each keeps only what it is given: a call that starts one anywhere else would bypass it.
TEST(ProcessStart, EveryStartInTheCodeGoesThroughOneFile) {
  EXPECT_TRUE(starts_a_process("  const pid_t pid = ::fork();"));
  EXPECT_TRUE(starts_a_process("if (posix_spawnp (&pid, name"));
  EXPECT_FALSE(starts_a_process("fork_keeping(kept); pthread_atfork(a); start_window_system(x); posix_spawnattr_init(&a)"));
  const fs::path root = QUARN_SOURCE_ROOT;
  std::vector<std::string> found;
  std::size_t files = 0;
  for (const char* folder : {"player/src", "quarn_core", "runtime/src", "runtime/include", "cart/src", "trevmor"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const fs::path& path = entry.path();
      const std::string extension = path.extension().string();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h" && extension != ".c")) continue;
      if (path.string().find("/tests/") != std::string::npos) continue;
      ++files;
      std::ifstream in(path);
      int number = 0;
      for (std::string line; std::getline(in, line);) {
        ++number;
        if (starts_a_process(line.substr(0, line.find("//"))) && path.filename() != "process_start.cpp") {
          found.push_back(path.lexically_relative(root).string() + ":" + std::to_string(number) + ": " + line);
        }
      }
    }
  }
  EXPECT_GT(files, 100u) << "the sources were not found under " << root;
  std::string listed;
  for (const std::string& line : found) listed += "  " + line + "\n";
  EXPECT_TRUE(found.empty()) << "processes started outside platform/process_start.cpp:\n" << listed;
}

// A pipe whose reading end this process keeps, both ends above the numbers a program is given here.
struct Pipe {
  Pipe() {
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    for (int& fd : ends) {
      const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 30);
      ::close(fd);
      fd = high;
    }
  }
  ~Pipe() {
    for (const int fd : ends) {
      if (fd >= 0) ::close(fd);
    }
  }
  // Moves the writing end to the number `fd`.
  void write_at(int fd) {
    EXPECT_EQ(::dup3(ends[1], fd, O_CLOEXEC), fd);
    ::close(ends[1]);
    ends[1] = fd;
  }
  // What came once every writing end has gone.
  std::string read_all() {
    ::close(std::exchange(ends[1], -1));
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    return got;
  }
  int ends[2] = {-1, -1};
};

// A started program has each descriptor it is given under the number it is given it (also when two given
// swap their numbers on the way), its standard input as this process's, and nothing else: not a descriptor
// this process had open and inheritable, not one that is close-on-exec.
TEST(ProcessStart, AProgramHasWhatItIsGivenUnderItsNumbersAndNothingElse) {
  Pipe listing, three, four;
  // Above what this process may have inherited from whatever started it.
  constexpr int kThree = 23, kFour = 24;
  for (const int fd : {kThree, kFour}) ASSERT_EQ(::fcntl(fd, F_GETFD), -1) << fd << " is in use here";
  // Each under the other's number: placing one must not overwrite the other.
  three.write_at(kFour);
  four.write_at(kThree);
  int inheritable[2];
  ASSERT_EQ(::pipe(inheritable), 0);
  std::vector<int> given(kFour + 1, -1);
  given[STDIN_FILENO] = STDIN_FILENO;
  given[STDOUT_FILENO] = listing.ends[1];
  given[STDERR_FILENO] = STDERR_FILENO;
  given[kThree] = three.ends[1];
  given[kFour] = four.ends[1];
  const Started started = start_program("/bin/sh",
                                        {"sh", "-c",
                                         "for f in /proc/$$/fd/*; do [ -e \"$f\" ] && echo \"${f##*/}\"; done; "
                                         "echo three > /proc/self/fd/23; echo four > /proc/self/fd/24"},
                                        {"PATH=/usr/bin:/bin"}, given);
  ::close(inheritable[0]);
  ::close(inheritable[1]);
  ASSERT_GT(started.pid, 0) << started.error;
  const std::string listed = listing.read_all();
  int status = 0;
  ASSERT_EQ(::waitpid(started.pid, &status, 0), started.pid);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(listed, "0\n1\n2\n23\n24\n");
  EXPECT_EQ(three.read_all(), "three\n");
  EXPECT_EQ(four.read_all(), "four\n");
}

// The desktop's programs, the dialog and the opener, keep this process's standard streams and nothing else,
// not a descriptor it had open and inheritable (as one handed on by whatever launched it).
TEST(ProcessStart, TheDesktopsProgramsKeepOnlyTheStandardStreams) {
  struct Kind {
    const char* program;
    std::function<void(const fs::path& folder)> start;
  };
  const Kind kinds[] = {
      {"zenity", [](const fs::path& report) { show_error_dialog("szorbix", "unexpected exit", report.string()); }},
      {"xdg-open", [](const fs::path& folder) { EXPECT_EQ(open_with_desktop(folder.string()), std::nullopt); }},
  };
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.program);
    ScratchDir scratch, records;
    // Lists its descriptors as it starts, each number on a line of its own (through a shell of its own, which
    // does not hold the script open).
    const fs::path listed = records.path() / "listed";
    fs::create_directories(scratch.path() / "bin");
    write_file(scratch.path() / "bin" / kind.program,
               "#!/bin/sh\nexec /bin/sh -c 'for f in /proc/$$/fd/*; do [ -e \"$f\" ] && echo \"${f##*/}\" >> \"$0.part\"; "
               "done; /bin/mv \"$0.part\" \"$0\"' '" + listed.string() + "'\n");
    fs::permissions(scratch.path() / "bin" / kind.program, fs::perms::owner_all);
    ::setenv("PATH", (scratch.path() / "bin").c_str(), 1);
    int inheritable[2];
    ASSERT_EQ(::pipe(inheritable), 0);
    kind.start(scratch.path());
    EXPECT_TRUE(eventually([&] { return fs::exists(listed); })) << "it did not run";
    ::close(inheritable[0]);
    ::close(inheritable[1]);
    EXPECT_EQ(read_file(listed), "0\n1\n2\n");
  }
  ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace quarn::platform
