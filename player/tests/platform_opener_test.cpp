// The desktop opener with a fake xdg-open first on PATH that records its argument vector.
#include "platform/opener.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>

#include "platform/player_module_check.h"
#include "platform/program_signals.h"
#include "platform/terminal.h"
#include "platform_test_support.h"

namespace quarn::platform {
namespace {

using namespace quarn::testing;

class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ASSERT_EQ(::setenv("PATH", bin.c_str(), 1), 0);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // The opener is not waited for: wait for the children's records.
  Calls calls_after_start(size_t expected) {
    Calls calls;
    eventually([&] {
      calls = recorded_calls(records.path(), "xdg-open");
      bool complete = calls.size() >= expected;
      for (const auto& call : calls) complete = complete && call.size() >= 2;
      return complete;
    });
    return calls;
  }

  ScratchDir scratch;
  ScratchDir records;
  const fs::path bin = scratch.path() / "bin";
  std::string saved_path_;
};

TEST_F(Opener, PathReachesTheOpenerAsOneUnchangedArgument) {
  install_recording_program(bin, "xdg-open", records.path());
  const std::string paths[] = {(scratch.path() / "saves").string(),
                               (scratch.path() / "a b/$(touch pwned); `id` 'q' \"d\" *|&>x\n\xC3\xA9").string()};
  for (const std::string& path : paths) {
    fs::create_directories(path);
    fs::remove_all(records.path());
    fs::create_directories(records.path());
    ASSERT_EQ(open_with_desktop(path), std::nullopt);
    EXPECT_EQ(calls_after_start(1), (Calls{{"xdg-open", path}}));
  }
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(Opener, EveryRequestStartsItsOwnOpener) {
  install_recording_program(bin, "xdg-open", records.path());
  const std::string folder = records.path().string();
  ASSERT_EQ(open_with_desktop(folder), std::nullopt);
  ASSERT_EQ(open_with_desktop(folder), std::nullopt);
  EXPECT_EQ(calls_after_start(2), (Calls{{"xdg-open", folder}, {"xdg-open", folder}}));
}

// The opener here runs until the test lets it end: a call that waited for it could not return before that.
TEST_F(Opener, ReturnsBeforeTheOpenerEnds) {
  const fs::path release = scratch.path() / "release";
  const fs::path ended = scratch.path() / "ended";
  fs::create_directories(bin);
  write_file(bin / "xdg-open", "#!/bin/sh\ni=0\nwhile [ ! -e '" + release.string() + "' ] && [ $i -lt 6000 ]; do\n" +
                                   "  /bin/sleep 0.1; i=$((i + 1))\ndone\n: > '" + ended.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  auto call = std::async(std::launch::async, [&] { return open_with_desktop(scratch.path().string()); });
  const bool returned = call.wait_for(kHangBound) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the call waited for the opener";
  EXPECT_FALSE(fs::exists(ended));
  write_file(release, "");
  EXPECT_EQ(call.get(), std::nullopt);
  EXPECT_TRUE(eventually([&] { return fs::exists(ended); }));
}

TEST_F(Opener, MissingOrNotExecutableOpenerIsAnErrorAndPrintsNothing) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto missing = open_with_desktop(scratch.path().string());
  fs::create_directories(bin);
  write_file(bin / "xdg-open", "#!/bin/sh\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_read);
  const auto not_executable = open_with_desktop(scratch.path().string());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::strerror(ENOENT));
  EXPECT_TRUE(not_executable.has_value());
}

TEST_F(Opener, OnlyARealFolderIsHandedToTheOpener) {
  install_recording_program(bin, "xdg-open", records.path());
  const fs::path user = scratch.path() / "user";
  fs::create_directories(user);
  write_file(user / "notes.txt", "hello");
  write_file(user / "run.desktop", "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
  fs::create_directory_symlink("/etc", user / "etc");
  fs::create_directory_symlink(user, user / "self");
  const std::pair<std::string, int> refused[] = {{"notes.txt", ENOTDIR}, {"run.desktop", ENOTDIR},
                                                 {"etc", ENOTDIR},       {"self", ENOTDIR},
                                                 {"missing", ENOENT}};
  for (const auto& [name, error] : refused) {
    EXPECT_EQ(open_with_desktop((user / name).string()), std::optional<std::string>(std::strerror(error))) << name;
  }
  ASSERT_EQ(open_with_desktop(user.string()), std::nullopt);
  // Only the folder's opener ever ran.
  EXPECT_EQ(calls_after_start(1), (Calls{{"xdg-open", user.string()}}));
}

// In the supervised child, what the game starts is no child of the supervisor: the opener's program gets
// neither the supervision markers nor the copy of the terminal the child was handed, nor its report's
// descriptor, nor any QUARN_ name (the session log's, the game's own settings).
TEST_F(Opener, ALaunchedProgramGetsNeitherTheMarkersNorTheTerminal) {
  install_inspecting_program(bin, "xdg-open", records.path());
  const int copy = ::fcntl(STDERR_FILENO, F_DUPFD, 10);  // inheritable, as the supervisor hands it on
  ASSERT_GE(copy, 10);
  const int report = ::fcntl(STDERR_FILENO, F_DUPFD, 10);
  ASSERT_GE(report, 10);
  ::setenv("QUARN_SUPERVISED", "1", 1);
  ::setenv(kTerminalFdVariable, std::to_string(copy).c_str(), 1);
  ::setenv(kModuleReportVariable, std::to_string(report).c_str(), 1);
  ::setenv("QUARN_SESSION_LOG", "/somewhere/host-latest.log.tmp", 1);
  ::setenv("QUARN_ENTROPY_SEED", "7", 1);
  claim_terminal();
  EXPECT_EQ(std::getenv("QUARN_SESSION_LOG"), nullptr);
  EXPECT_EQ(std::getenv("QUARN_SUPERVISED"), nullptr);
  EXPECT_EQ(std::getenv(kTerminalFdVariable), nullptr);
  EXPECT_EQ(::fcntl(copy, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);  // kept by the child itself

  ASSERT_EQ(open_with_desktop(scratch.path().string()), std::nullopt);
  const fs::path fds = records.path() / "xdg-open.fds";
  eventually([&] { return read_file(fds).find("\n") != std::string::npos; });
  const std::string env = read_file(records.path() / "xdg-open.env");
  ASSERT_FALSE(env.empty()) << "the opener did not run";
  EXPECT_EQ(env.find("QUARN_"), std::string::npos) << env;
  EXPECT_NE(std::getenv("QUARN_ENTROPY_SEED"), nullptr);  // the game's own process still reads it
  ::unsetenv("QUARN_ENTROPY_SEED");
  const std::vector<std::string> open = descriptors_of(fds);
  ASSERT_FALSE(open.empty());
  EXPECT_EQ(std::count(open.begin(), open.end(), std::to_string(copy)), 0);
  EXPECT_EQ(std::count(open.begin(), open.end(), std::to_string(report)), 0);
}

// The opener starts with the signals as the player began with them, whatever the player changed for itself
// since: the file-size limit's SIGXFSZ it ignores, and a signal it ignores or blocks on the thread that starts
// the opener, go back; a signal ignored when the player began (nohup's SIGHUP) stays ignored. The rows are
// what the executable hands the player module of the process's start.
TEST_F(Opener, TheOpenerGetsTheSignalsThePlayerBeganWith) {
  install_inspecting_program(bin, "xdg-open", records.path());
  const auto bit = [](int signal) { return 1ULL << (signal - 1); };
  struct sigaction xfsz_before {}, hup_before {}, usr2_before {};
  ::sigaction(SIGXFSZ, nullptr, &xfsz_before);
  ::sigaction(SIGHUP, nullptr, &hup_before);
  ::sigaction(SIGUSR2, nullptr, &usr2_before);
  for (const unsigned long long ignored_at_start : {0ULL, bit(SIGHUP)}) {
    SCOPED_TRACE(ignored_at_start);
    fs::remove_all(records.path());
    fs::create_directories(records.path());
    char handed[64];
    std::snprintf(handed, sizeof handed, "%llx:0", ignored_at_start);
    ::setenv(kSignalsAtStartVariable, handed, 1);
    take_signals_at_start();
    EXPECT_EQ(std::getenv(kSignalsAtStartVariable), nullptr);
    // What the player does for itself.
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGUSR2, SIG_IGN);
    sigset_t blocked, before;
    ::sigemptyset(&blocked);
    for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGCHLD}) ::sigaddset(&blocked, signal);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
    const std::optional<std::string> error = open_with_desktop(scratch.path().string());
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGXFSZ, &xfsz_before, nullptr);
    ::sigaction(SIGHUP, &hup_before, nullptr);
    ::sigaction(SIGUSR2, &usr2_before, nullptr);
    ASSERT_EQ(error, std::nullopt);
    const fs::path fds = records.path() / "xdg-open.fds";
    ASSERT_TRUE(eventually([&] { return read_file(fds).find("\n") != std::string::npos; })) << "the opener did not run";
    const std::string signals = read_file(records.path() / "xdg-open.sig");
    EXPECT_EQ(ordinary_signals(signals, "SigIgn"), ignored_at_start) << signals;
    EXPECT_EQ(ordinary_signals(signals, "SigBlk"), 0ULL) << signals;
  }
  take_signals_at_start();  // as this process is now
}

}  // namespace
}  // namespace quarn::platform
