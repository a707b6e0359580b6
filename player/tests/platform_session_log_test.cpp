#include "platform/session_log.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <thread>

#include "platform/stage_log.h"
#include "platform_test_support.h"

namespace quarn::platform {
namespace {

using namespace quarn::testing;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(UtcTimeFormats, CalendarTable) {
  struct Case {
    std::int64_t seconds;
    const char* iso;
    const char* compact;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z", "19700101T000000Z"},
      {-86400 * 400, "1970-01-01T00:00:00Z", "19700101T000000Z"},  // clock before 1970
      {951782400, "2000-02-29T00:00:00Z", "20000229T000000Z"},     // leap day of a 400-year leap year
      {1709164800, "2024-02-29T00:00:00Z", "20240229T000000Z"},
      {1735689599, "2024-12-31T23:59:59Z", "20241231T235959Z"},
      {1735689600, "2025-01-01T00:00:00Z", "20250101T000000Z"},
      {4107542400, "2100-03-01T00:00:00Z", "21000301T000000Z"},  // 2100 is no leap year
      {1796942887, "2026-12-10T22:48:07Z", "20261210T224807Z"},
  };
  for (const Case& c : cases) {
    const system_clock::time_point time{seconds(c.seconds)};
    EXPECT_EQ(format_utc_timestamp(time), c.iso) << c.seconds;
    EXPECT_EQ(format_utc_compact(time), c.compact) << c.seconds;
  }
}

TEST(SessionLog, HeaderThenFinishReplacesThePreviousLog) {
  ScratchDir user;
  fs::create_directories(user.path() / "logs");
  write_file(user.path() / "logs" / "host-latest.log", "previous run\n");
  write_file(user.path() / "logs" / "host-latest.log.tmp", std::string(5000, 'x'));  // aborted earlier run

  Fallible<SessionLog> log = open_session_log(user.path(), "native_player");
  ASSERT_TRUE(log) << log.error;
  EXPECT_EQ(log.value->temporary_path(), user.path() / "logs" / "host-latest.log.tmp");
  EXPECT_EQ(read_file(user.path() / "logs" / "host-latest.log"), "previous run\n");
  ASSERT_TRUE(write_all(log.value->fd(), "child output\n"));

  const Fallible<fs::path> final_path = finish_session_log(std::move(*log.value));
  ASSERT_TRUE(final_path) << final_path.error;
  EXPECT_EQ(*final_path.value, user.path() / "logs" / "host-latest.log");
  EXPECT_FALSE(fs::exists(user.path() / "logs" / "host-latest.log.tmp"));

  const std::vector<std::string> lines = lines_of(read_file(*final_path.value));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "# Quarn host session log");
  EXPECT_EQ(lines[1], "schema_version: 1");
  ASSERT_TRUE(lines[2].starts_with("timestamp_utc: "));
  EXPECT_EQ(lines[2].size(), std::string("timestamp_utc: 2026-12-10T22:48:07Z").size());
  EXPECT_EQ(lines[3], "project: szorbix");
  EXPECT_EQ(lines[4], "runtime: native_player");
  EXPECT_EQ(lines[5], "os: linux");
  EXPECT_EQ(lines[6], "arch: x86_64");
  EXPECT_EQ(lines[7], "profile: release");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "child output");
}

TEST(SessionLog, CreatesTheLogsFolderWithItsParents) {
  ScratchDir scratch;
  const fs::path user = scratch.path() / "a" / "b";
  Fallible<SessionLog> log = open_session_log(user, "native_player");
  ASSERT_TRUE(log) << log.error;
  EXPECT_TRUE(fs::is_regular_file(user / "logs" / "host-latest.log.tmp"));
}

TEST(SessionLog, RefusesWhatItCannotSafelyCreate) {
  {
    ScratchDir user;  // a file where the folder should be
    write_file(user.path() / "logs", "not a folder");
    const Fallible<SessionLog> log = open_session_log(user.path(), "native_player");
    EXPECT_FALSE(log);
    EXPECT_FALSE(log.error.empty());
  }
  {
    ScratchDir user;  // a planted link must not redirect the log onto another file
    fs::create_directories(user.path() / "logs");
    write_file(user.path() / "victim", "keep me");
    fs::create_symlink(user.path() / "victim", user.path() / "logs" / "host-latest.log.tmp");
    // The link itself goes and a fresh log takes its name; what it pointed at is untouched.
    EXPECT_TRUE(open_session_log(user.path(), "native_player"));
    EXPECT_FALSE(fs::is_symlink(user.path() / "logs" / "host-latest.log.tmp"));
    EXPECT_EQ(read_file(user.path() / "victim"), "keep me");
  }
}

TEST(SessionLog, FailedRenameKeepsTheTemporaryLog) {
  ScratchDir user;
  Fallible<SessionLog> log = open_session_log(user.path(), "native_player");
  ASSERT_TRUE(log);
  fs::create_directories(user.path() / "logs" / "host-latest.log" / "occupied");  // a folder in the way
  const Fallible<fs::path> finished = finish_session_log(std::move(*log.value));
  EXPECT_FALSE(finished);
  EXPECT_TRUE(fs::is_regular_file(user.path() / "logs" / "host-latest.log.tmp"));
}

}  // namespace
}  // namespace quarn::platform

namespace quarn::platform {
namespace {

void on_interrupt(int) {}

// Whether the thread `tid` of this process waits in a write to standard error with no signal pending.
bool blocked_writing_stderr(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::istringstream call(read_file(task + "/syscall"));
  long number = -1;
  std::string fd;
  call >> number >> fd;
  const std::string status = read_file(task + "/status");
  const std::size_t pending = status.find("\nSigPnd:\t");
  const bool none_pending = pending != std::string::npos &&
                            status.compare(pending + 9, 16, std::string(16, '0')) == 0;
  return number == SYS_write && fd == "0x2" && none_pending;
}

// A signal that arrives while standard error is full must not lose the line that was being written.
TEST(StandardError, WriteResumesAfterAnInterruption) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(ends[1], STDERR_FILENO);
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  const std::string filler(1 << 16, 'x');
  std::size_t filled = 0;
  while (true) {
    const ssize_t n = ::write(ends[1], filler.data(), filler.size());
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::fcntl(ends[1], F_SETFL, 0);  // full: the next write blocks
  struct sigaction action {};
  action.sa_handler = on_interrupt;  // no SA_RESTART: the blocked write ends with EINTR
  struct sigaction previous {};
  ::sigaction(SIGUSR1, &action, &previous);

  const pthread_t writer = ::pthread_self();
  const pid_t writer_tid = ::gettid();
  std::string received;
  std::thread reader([&] {
    // The signal comes while the write waits, and the reading starts once the write waits again.
    eventually([&] { return blocked_writing_stderr(writer_tid); });
    ::pthread_kill(writer, SIGUSR1);
    eventually([&] { return blocked_writing_stderr(writer_tid); });
    char buffer[4096];
    while (received.size() < filled + 6) {
      const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  write_stderr("hello\n");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(received.size(), filled + 6);
  EXPECT_EQ(received.substr(filled), "hello\n");
}

}  // namespace
}  // namespace quarn::platform
