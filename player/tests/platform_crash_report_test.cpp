#include "platform/crash_report.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "platform_test_support.h"

namespace quarn::platform {
namespace {

using namespace quarn::testing;

const ExitReport kExit101{"exit code 101", "unexpected exit"};

TEST(FindLastStage, Table) {
  struct Case {
    std::string log;
    const char* stage;
  };
  const Case cases[] = {
      {"", "unknown"},
      {"# header\nplain output\n", "unknown"},
      {"[quarn:stage] player_start\n[quarn:stage] window_initializing\nthread 'main' failed\n",
       "window_initializing"},
      {"[quarn:stage] running\n[quarn:stage]    \n", "unknown"},  // a blank last stage hides earlier ones
      {"[quarn:stage] running\n[quarn:stage] \n", "unknown"},
      {"[quarn:stage] cart_init  \t\r\n", "cart_init"},
      {"[quarn:stage] \xE3\x80\x80" "assets_loaded\xC2\xA0\n", "assets_loaded"},  // Unicode blanks trimmed
      {"[quarn:stage] running", "running"},                                       // no final line end
      {"[quarn:stage]running\n", "unknown"},                                      // prefix needs its space
      {" [quarn:stage] running\n", "unknown"},
      {"[quarn:stage] shutdown\n\n\n", "shutdown"},
      {"[quarn:stage] running\n\xFF\xFE\n", "unknown"},  // not UTF-8
      {"[quarn:stage] running\n\xED\xA0\x80\n", "unknown"},  // a surrogate is not UTF-8 either
      {"[quarn:stage] caf\xC3\xA9\n", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_last_stage(c.log), c.stage) << c.log;
    // The report reads the log in pieces of 64 KiB: the same answer with every case split across pieces.
    ScratchDir user;
    const fs::path log = user.path() / "session.log";
    const std::string padding(65536 - 7, 'x');
    write_file(log, padding + "\n" + c.log);
    const Fallible<fs::path> report = write_crash_report(user.path(), log, 1, kExit101);
    ASSERT_TRUE(report) << report.error;
    const std::string text = read_file(*report.value);
    EXPECT_EQ(text.substr(0, padding.size() + 1 + c.log.size()), padding + "\n" + c.log);
    EXPECT_TRUE(text.ends_with(std::string("last_stage: ") + c.stage + "\n")) << c.log;
  }
}

TEST(CrashReportName, CompactTimeAndProcessId) {
  const std::chrono::system_clock::time_point time{std::chrono::seconds(1796942887)};
  EXPECT_EQ(crash_report_name(time, 48213), "crash-20261210T224807Z-48213.log");
}

// Files named like reports of successive seconds, oldest first, with the given sizes.
std::vector<fs::path> make_reports(const fs::path& dir, const std::vector<std::uintmax_t>& sizes) {
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto time = std::chrono::system_clock::time_point{std::chrono::seconds(1796942000 + i)};
    paths.push_back(dir / crash_report_name(time, 100));
    write_file(paths.back(), "");
    fs::resize_file(paths.back(), sizes[i]);
  }
  return paths;
}

std::vector<bool> survivors(const std::vector<fs::path>& paths) {
  std::vector<bool> alive;
  for (const fs::path& path : paths) alive.push_back(fs::exists(path));
  return alive;
}

TEST(PruneCrashReports, RetentionTable) {
  constexpr std::uintmax_t KiB = 1024, MiB = 1024 * KiB;
  struct Case {
    const char* what;
    std::vector<std::uintmax_t> sizes;  // oldest first
    std::vector<bool> kept;
  };
  const Case cases[] = {
      {"13 small reports keep the 10 newest", std::vector<std::uintmax_t>(13, KiB),
       {false, false, false, true, true, true, true, true, true, true, true, true, true}},
      {"a 6 MiB newest report stays alone", {KiB, KiB, 6 * MiB}, {false, false, true}},
      {"exactly 5 MiB in total stays", {KiB, 5 * MiB - 2 * KiB, KiB}, {true, true, true}},
      {"one byte over 5 MiB drops the older", {KiB, 5 * MiB - KiB, KiB + 1}, {false, false, true}},
      {"a big old report goes, newer small ones stay", {KiB, 5 * MiB, KiB, KiB}, {false, false, true, true}},
      {"a single report stays", {KiB}, {true}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::vector<fs::path> paths = make_reports(dir.path(), c.sizes);
    prune_crash_reports(dir.path());
    EXPECT_EQ(survivors(paths), c.kept) << c.what;
  }
}

TEST(PruneCrashReports, LeavesOtherFilesAlone) {
  ScratchDir dir;
  const std::vector<fs::path> reports = make_reports(dir.path(), std::vector<std::uintmax_t>(12, 1024));
  const char* others[] = {"crash.log", "crash-a.txt", "notes.log", "crash-log", "zz-crash-1.log"};
  for (const char* name : others) write_file(dir.path() / name, std::string(6 * 1024 * 1024, 'x'));
  fs::create_symlink(dir.path() / "missing", dir.path() / "crash-dangling.log");  // unreadable: skipped
  prune_crash_reports(dir.path());
  for (const char* name : others) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
  EXPECT_TRUE(fs::is_symlink(dir.path() / "crash-dangling.log"));
  EXPECT_FALSE(fs::exists(reports[1]));
  EXPECT_TRUE(fs::exists(reports[2]));

  prune_crash_reports(dir.path() / "no such folder");  // never fails
}

TEST(WriteCrashReport, CopiesTheLogAndAddsTheOutcome) {
  ScratchDir user;
  const fs::path log = user.path() / "session.log";
  write_file(log, "# header\n[quarn:stage] player_start\n[quarn:stage] window_initializing\npanic here\n");

  const Fallible<fs::path> report = write_crash_report(user.path(), log, 4242, kExit101);
  ASSERT_TRUE(report) << report.error;
  EXPECT_EQ(report.value->parent_path(), user.path() / "logs" / "crashes");
  const std::string name = report.value->filename().string();
  EXPECT_TRUE(name.starts_with("crash-") && name.ends_with("Z-4242.log")) << name;
  EXPECT_EQ(read_file(*report.value), read_file(log) +
                                          "outcome_category: unexpected exit\n"
                                          "outcome_detail: exit code 101\n"
                                          "last_stage: window_initializing\n");
}

TEST(WriteCrashReport, OutcomeContinuesAnUnendedLastLine) {
  ScratchDir user;
  const fs::path log = user.path() / "session.log";
  write_file(log, "no stages, no line end");
  const Fallible<fs::path> report =
      write_crash_report(user.path(), log, 7, {"signal 11 (SIGSEGV)", "process terminated by signal"});
  ASSERT_TRUE(report) << report.error;
  EXPECT_EQ(read_file(*report.value),
            "no stages, no line endoutcome_category: process terminated by signal\n"
            "outcome_detail: signal 11 (SIGSEGV)\nlast_stage: unknown\n");
}

// A child that printed a huge log: the report is copied piece by piece as the log is read, never holding the
// log whole. Here the log comes through a pipe, part by part, and each part must reach the report before the
// next one is written.
TEST(WriteCrashReport, TheLogIsCopiedPieceByPiece) {
  ScratchDir user;
  const fs::path log = user.path() / "session.log";
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  constexpr std::size_t kPiece = 64;
  Fallible<fs::path> report = Fallible<fs::path>::fail("not written");
  // Made under its name from the start, so that the copy can be watched as it grows; the copy is the same.
  std::thread writer([&] { report = write_crash_report(user.path(), log, 8, kExit101, kPiece, false); });
  const int pipe = ::open(log.c_str(), O_WRONLY);
  ASSERT_GE(pipe, 0);

  // The copy of the report so far, once it holds `size` bytes (or after a hang).
  const auto report_reaching = [&](std::size_t size) {
    std::string text;
    eventually([&] {
      const std::vector<fs::path> reports = files_in(user.path() / "logs" / "crashes");
      if (!reports.empty()) text = read_file(reports[0]);
      return text.size() >= size;
    });
    return text;
  };
  std::string written;
  const std::string parts[] = {"# header\n" + std::string(1000, 'x') + "\n", "[quarn:stage] run",  // split stage line
                               "ning\n" + std::string(3 * kPiece + 5, 'y'), "\nlast words, no line end"};
  bool followed = true;
  for (const std::string& part : parts) {
    followed = followed && write_all(pipe, part);
    written += part;
    followed = followed && report_reaching(written.size()) == written;
  }
  ::close(pipe);
  writer.join();
  EXPECT_TRUE(followed) << "the report did not follow the log";
  ASSERT_TRUE(report) << report.error;
  EXPECT_EQ(read_file(*report.value), written +
                                          "outcome_category: unexpected exit\noutcome_detail: exit code 101\n"
                                          "last_stage: running\n");
}

TEST(WriteCrashReport, FailuresAreReturned) {
  {
    ScratchDir user;  // "crashes" cannot be created
    fs::create_directories(user.path() / "logs");
    write_file(user.path() / "logs" / "crashes", "a file");
    write_file(user.path() / "session.log", "log\n");
    EXPECT_FALSE(write_crash_report(user.path(), user.path() / "session.log", 1, kExit101));
  }
  {
    ScratchDir user;  // the log is missing
    EXPECT_FALSE(write_crash_report(user.path(), user.path() / "gone.log", 1, kExit101));
  }
}

// The crash path with a fake zenity first on PATH and a session log holding one stage line.
class ReportCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    install_recording_program(user.path() / "bin", "zenity", records.path());
    ASSERT_EQ(::setenv("PATH", (user.path() / "bin").c_str(), 1), 0);
    Fallible<SessionLog> opened = open_session_log(user.path(), "native_player");
    ASSERT_TRUE(opened) << opened.error;
    ASSERT_TRUE(write_all(opened.value->fd(), "[quarn:stage] cart_init\n"));
    log.emplace(std::move(*opened.value));
  }
  ScratchDir user;
  ScratchDir records;
  std::optional<SessionLog> log;
  const fs::path final_log = user.path() / "logs" / "host-latest.log";
};

TEST_F(ReportCrash, FinishesTheLogWritesTheReportAndShowsTheDialog) {
  report_crash(user.path(), std::move(*log), 99, kExit101);
  EXPECT_TRUE(fs::exists(final_log));
  EXPECT_FALSE(fs::exists(user.path() / "logs" / "host-latest.log.tmp"));
  const std::vector<fs::path> reports = files_in(user.path() / "logs" / "crashes");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(read_file(reports[0]), read_file(final_log) +
                                       "outcome_category: unexpected exit\noutcome_detail: exit code 101\n"
                                       "last_stage: cart_init\n");
  EXPECT_EQ(recorded_calls(records.path(), "zenity"),
            Calls{expected_zenity_call("unexpected exit", reports[0].string())});
}

TEST_F(ReportCrash, DialogNamesTheLogWhenNoReportCanBeWritten) {
  write_file(user.path() / "logs" / "crashes", "a file in the way");
  report_crash(user.path(), std::move(*log), 5, kExit101);
  EXPECT_EQ(recorded_calls(records.path(), "zenity"),
            Calls{expected_zenity_call("unexpected exit", final_log.string())});
}

TEST(WriteCrashReport, DoesNotFollowALinkAtTheReportName) {
  for (const bool unnamed_first : {true, false}) {
    ScratchDir user;
    const fs::path crashes = user.path() / "logs" / "crashes";
    fs::create_directories(crashes);
    write_file(user.path() / "session.log", "log\n");
    write_file(user.path() / "victim", "keep me");
    // Every report name the call could take for pid 3, however long a busy machine keeps it from running.
    const auto now = std::chrono::system_clock::now();
    for (int s = 0; s < std::chrono::seconds(kHangBound).count(); ++s) {
      fs::create_symlink(user.path() / "victim", crashes / crash_report_name(now + std::chrono::seconds(s), 3));
    }
    EXPECT_FALSE(write_crash_report(user.path(), user.path() / "session.log", 3, kExit101, kCrashLogPiece,
                                    unnamed_first));
    EXPECT_EQ(read_file(user.path() / "victim"), "keep me");
  }
}

// Runs `body` in a child process whose files may grow to `limit` bytes only, as on a nearly full disk, and
// returns its exit status.
int under_file_size_limit(rlim_t limit, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
    const rlimit limited{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &limited);
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A report that cannot be written whole (here a file-size limit of 100 KiB) leaves nothing behind to fill the
// disk, the older reports are still pruned, and the next run still writes its log.
TEST(WriteCrashReport, AReportThatCannotBeWrittenWholeLeavesNothing) {
  constexpr rlim_t kLimit = 100 * 1024;
  const struct {
    const char* what;
    std::size_t log_size;
    bool unnamed_first;
  } cases[] = {
      {"the copy fails midway", 2 * kLimit, true},
      {"the copy fails midway, without unnamed files", 2 * kLimit, false},
      {"the outcome cannot be appended", kLimit, true},
      {"the outcome cannot be appended, without unnamed files", kLimit, false},
  };
  for (const auto& c : cases) {
    ScratchDir user;
    const fs::path crashes = user.path() / "logs" / "crashes";
    fs::create_directories(crashes);
    const std::vector<fs::path> older = make_reports(crashes, std::vector<std::uintmax_t>(12, 1024));
    const fs::path log = user.path() / "session.log";
    write_file(log, "[quarn:stage] running\n" + std::string(c.log_size - 23, 'x') + "\n");
    ASSERT_EQ(fs::file_size(log), c.log_size);

    const int status = under_file_size_limit(kLimit, [&] {
      if (write_crash_report(user.path(), log, 77, kExit101, kCrashLogPiece, c.unnamed_first)) return 1;
      Fallible<SessionLog> next = open_session_log(user.path(), "native_player");
      if (!next || !write_all(next.value->fd(), "[quarn:stage] player_start\n")) return 2;
      return finish_session_log(std::move(*next.value)) ? 0 : 3;
    });
    EXPECT_EQ(status, 0) << c.what;
    const std::vector<fs::path> left = files_in(crashes);
    EXPECT_EQ(std::set<fs::path>(left.begin(), left.end()), std::set<fs::path>(older.begin() + 2, older.end()))
        << c.what;
    EXPECT_TRUE(read_file(user.path() / "logs" / "host-latest.log").ends_with("\n\n[quarn:stage] player_start\n"))
        << c.what;
  }
}

}  // namespace
}  // namespace quarn::platform
