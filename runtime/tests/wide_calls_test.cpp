// The runtime's wide-character calls in whatever program links them: every call in every language mode,
// before the runtime's initialisers ran, and beside a fork while another thread makes them.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "qvn_harness.h"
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
// it writes its text or reads its value, on a runtime stream it fails, sets the stream's error flag, and
// the checked close says false and keeps the old file.
TEST(WideCalls, EveryCallInEveryLanguageModeWorksOnAPlainStreamAndIsRefusedOnARuntimeStream) {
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
