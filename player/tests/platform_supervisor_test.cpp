#include "platform/supervisor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fatal_error.h"
#include "platform/folder_lock.h"
#include "platform/output_relay.h"
#include "platform/session_log.h"
#include "platform/player_module_check.h"
#include "platform/terminal.h"
#include "platform_test_support.h"
#include "run_processes.h"

extern char** environ;

namespace quarn::platform {
namespace {

using namespace quarn::testing;

TEST(ClassifyExit, ExitTable) {
  struct Case {
    int status;
    const char* detail;  // nullptr: a clean exit, no report
    const char* category;
  };
  const Case cases[] = {
      {0, nullptr, nullptr},
      {1 << 8, "exit code 1", "unexpected exit"},
      {3 << 8, "exit code 3", "unexpected exit"},
      {101 << 8, "exit code 101", "unexpected exit"},
      {255 << 8, "exit code 255", "unexpected exit"},
      {4, "signal 4 (SIGILL)", "process terminated by signal"},
      {6, "signal 6 (SIGABRT)", "process terminated by signal"},
      {8, "signal 8 (SIGFPE)", "process terminated by signal"},
      {11, "signal 11 (SIGSEGV)", "process terminated by signal"},
      {11 | 0x80, "signal 11 (SIGSEGV)", "process terminated by signal"},  // with a core dump
      {9, "signal 9", "process terminated by signal"},
      {15, "signal 15", "process terminated by signal"},
      {(19 << 8) | 0x7F, "exit code -1", "unexpected exit"},  // stopped: no exit status
  };
  for (const Case& c : cases) {
    const std::optional<ExitReport> report = classify_exit(c.status);
    if (c.detail == nullptr) {
      EXPECT_FALSE(report) << c.status;
      continue;
    }
    ASSERT_TRUE(report) << c.status;
    EXPECT_EQ(report->detail, c.detail);
    EXPECT_EQ(report->category, c.category);
  }
}

TEST(EnvironmentWith, AdditionsReplaceInheritedEntries) {
  const char* inherited[] = {"PATH=/bin", "QUARN_SUPERVISED=0", "QUARN_SUPERVISED_NOT=x", "EMPTY=", nullptr};
  EXPECT_EQ(environment_with(inherited, {"QUARN_SUPERVISED=1", "QUARN_SESSION_LOG=/l"}),
            (std::vector<std::string>{"PATH=/bin", "QUARN_SUPERVISED_NOT=x", "EMPTY=", "QUARN_SUPERVISED=1",
                                      "QUARN_SESSION_LOG=/l"}));
}

// The tests' walks of folders (the records of fake programs, a process's threads and descriptors in /proc as
// the run's end looks for what is left) never throw: a folder that stays is walked whole, one that cannot be
// opened gives nothing, one removed during the walk (a folder of a run, a process's folder in /proc as it is
// reaped) gives what was seen before, and a step of the walk that fails (here its descriptor made to name
// something else), which a plain walk throws on, ends the walk there.
TEST(FolderWalk, AFolderThatGoesAwayOrFailsDuringTheWalkEndsItWithoutThrowing) {
  ScratchDir scratch;
  const auto three_files = [&](const char* folder) {
    const fs::path dir = scratch.path() / folder;
    fs::create_directories(dir);
    for (const char* name : {"a", "b", "c"}) write_file(dir / name, name);
    return dir;
  };
  const auto remove = [](const fs::path& dir) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  };
  // Makes the walk's open descriptor of `dir` name /dev/null, so that the walk's next step fails.
  const auto break_the_walk_of = [](const fs::path& dir) {
    std::error_code error;
    for (fs::directory_iterator fd("/proc/self/fd", error), end; !error && fd != end; fd.increment(error)) {
      std::error_code reading;
      if (fs::read_symlink(fd->path(), reading) != dir) continue;
      const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ::dup2(nothing, std::stoi(fd->path().filename().string()));
      ::close(nothing);
    }
  };
  // Walks `dir`, doing `act` at its first entry: how many entries it saw. The walk must not throw.
  const auto walk_acting_at_first = [](const fs::path& dir, const std::function<void()>& act) {
    size_t seen = 0;
    EXPECT_NO_THROW(for_each_entry(dir, [&](const fs::directory_entry&) {
      if (++seen == 1) act();
    }));
    return seen;
  };
  EXPECT_EQ(files_in(three_files("stays")).size(), 3u) << "a folder that stays";
  EXPECT_TRUE(files_in(scratch.path() / "none").empty()) << "a folder that cannot be opened";
  const fs::path removed = three_files("removed");
  EXPECT_GE(walk_acting_at_first(removed, [&] { remove(removed); }), 1u) << "a folder removed during the walk";
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  EXPECT_GE(walk_acting_at_first("/proc/" + std::to_string(child) + "/fd",
                                 [&] {
                                   ::kill(child, SIGKILL);
                                   (void)wait_for_child(child);
                                 }),
            1u)
      << "a process's descriptors in /proc, the process reaped during the walk";
  {
    const fs::path dir = three_files("failing");
    EXPECT_GE(walk_acting_at_first(dir, [&] { break_the_walk_of(dir); }), 1u) << "a step that fails";
    // The same plain walk throws: the case is the one meant.
    EXPECT_THROW(for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      (void)entry;
      break_the_walk_of(dir);
    }, fs::filesystem_error);
  }
}

// run_supervised_child with a small shell script as the child, a fresh user directory and a fake zenity.
struct SupervisedRun {
  SupervisedRun() {
    install_recording_program(user.path() / "bin", "zenity", records.path());
    EXPECT_EQ(::setenv("PATH", (user.path() / "bin").c_str(), 1), 0);
  }
  // The next test of the process finds its programs again.
  ~SupervisedRun() { ::setenv("PATH", saved_path.c_str(), 1); }
  SupervisedRun(const SupervisedRun&) = delete;
  SupervisedRun& operator=(const SupervisedRun&) = delete;

  // Runs the program as the child; true when the log was handed back.
  bool run(ChildCommand command) {
    Fallible<SessionLog> log = open_session_log(user.path(), "native_player");
    EXPECT_TRUE(log) << log.error;
    if (!log) return false;
    handed_back = run_supervised_child(user.path(), std::move(*log.value), std::move(command)).handed_back;
    return handed_back.has_value();
  }
  bool run_script(const std::string& script) { return run({"/bin/sh", {"sh", "-c", script}, ""}); }

  std::string final_log() const { return read_file(user.path() / "logs" / "host-latest.log"); }
  std::vector<fs::path> crash_reports() const { return files_in(user.path() / "logs" / "crashes"); }
  Calls dialogs() const { return recorded_calls(records.path(), "zenity"); }

  ScratchDir user;
  ScratchDir records;
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  std::optional<SessionLog> handed_back;
};

TEST(SupervisedChild, CleanExitLeavesTheLogAndNoReport) {
  SupervisedRun s;
  EXPECT_FALSE(s.run_script("echo out1; echo err1 >&2; echo out2; echo \"[$QUARN_SUPERVISED][$QUARN_SESSION_LOG]\" >&2"));
  const std::vector<std::string> lines = lines_of(s.final_log());
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "# Quarn host session log");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "out1");
  EXPECT_EQ(lines[10], "err1");
  EXPECT_EQ(lines[11], "out2");
  EXPECT_EQ(lines[12], "[1][" + (s.user.path() / "logs" / "host-latest.log.tmp").string() + "]");
  EXPECT_FALSE(fs::exists(s.user.path() / "logs" / "host-latest.log.tmp"));
  EXPECT_TRUE(s.crash_reports().empty());
  EXPECT_TRUE(s.dialogs().empty());
}

TEST(SupervisedChild, FailuresGiveOneReportAndOneDialog) {
  struct Case {
    const char* script;
    const char* detail;
    const char* category;
    const char* stage;
  };
  const Case cases[] = {
      {"echo '[quarn:stage] cart_init' >&2; exit 3", "exit code 3", "unexpected exit", "cart_init"},
      {"echo '[quarn:stage] running' >&2; kill -9 $$", "signal 9", "process terminated by signal", "running"},
      {"kill -11 $$", "signal 11 (SIGSEGV)", "process terminated by signal", "unknown"},
  };
  for (const Case& c : cases) {
    SupervisedRun s;
    EXPECT_FALSE(s.run_script(c.script));
    const std::vector<fs::path> reports = s.crash_reports();
    ASSERT_EQ(reports.size(), 1u) << c.script;
    EXPECT_EQ(read_file(reports[0]), s.final_log() + "outcome_category: " + c.category + "\noutcome_detail: " +
                                         c.detail + "\nlast_stage: " + c.stage + "\n");
    EXPECT_EQ(s.dialogs(), Calls{expected_zenity_call(c.category, reports[0].string())});
  }
}

// A failed run is one the child said it failed (its cartridge could not be loaded) and ended with the failed
// run's status: no crash report, and the supervisor ends with that status. The same status from a child that
// said nothing of the kind is a crash like any other.
TEST(SupervisedChild, AFailedRunIsToldByWhatTheChildSaid) {
  const std::string ok = std::string("printf '") + kModuleLoaded + "' >&3; ";
  const std::string said = std::string("printf '\\n") + kReportCartridgeNotLoaded + "' >&3; ";
  const struct {
    std::string script;
    bool crash;
    int status;
  } cases[] = {
      {ok + "exit 2", true, 0},
      {ok + said + "exit 2", false, kFailedRunStatus},
      {ok + said + "kill -11 $$", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    SupervisedRun s;
    Fallible<SessionLog> log = open_session_log(s.user.path(), "native_player");
    ASSERT_TRUE(log) << log.error;
    const ChildRun run =
        run_supervised_child(s.user.path(), std::move(*log.value), {"/bin/sh", {"sh", "-c", c.script}, "module.so"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(s.crash_reports().size(), c.crash ? 1u : 0u);
    EXPECT_EQ(s.dialogs().size(), c.crash ? 1u : 0u);
  }
}

// The child's output goes into the log through the supervisor, so the child never waits on the log's disk:
// here the log is a pipe nobody reads yet, and the child's writes, far more than any pipe holds, all go
// through; once the log's disk answers, every byte is there in the order written.
TEST(OutputRelay, TheChildNeverWaitsOnTheLogsDisk) {
  int log[2];
  ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);
  OutputRelay relay(log[1]);
  ASSERT_TRUE(relay.ok());
  const int child = ::fcntl(relay.child_end(), F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(child, 0);
  relay.start();
  std::string written;
  for (int line = 0; written.size() < 8 * 1024 * 1024; ++line) written += "line " + std::to_string(line) + "\n";
  ASSERT_TRUE(write_all(child, written));  // a child held by the log's disk never gets past this
  ::close(child);
  relay.child_ended();
  std::string logged;
  std::thread disk([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(log[0], buffer, sizeof buffer)) > 0;) logged.append(buffer, static_cast<size_t>(n));
  });
  EXPECT_TRUE(eventually([&] { return relay.wait_written(std::chrono::milliseconds(100)); }));
  ::close(log[1]);
  disk.join();
  ::close(log[0]);
  EXPECT_EQ(logged.size(), written.size());
  EXPECT_TRUE(logged == written);
}

// Whether `logged` is `written` with gaps: each line of the log is a whole line of what was written, in
// order (or the head of one cut by a write the log did not take, right before a gap), and each gap is a line
// of its own, right where the bytes it counts are missing, after which the log goes on at a line's start.
// `gaps` counts the gaps.
::testing::AssertionResult is_written_with_gaps(const std::string& written, const std::string& logged, size_t& gaps) {
  const std::string head = "[quarn] ";
  const std::string said = " bytes of the game's output were lost here: ";
  const std::vector<std::string> lines = lines_of(logged);
  if (!logged.empty() && logged.back() != '\n') return ::testing::AssertionFailure() << "the log ends mid-line";
  size_t at = 0;
  gaps = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t count_end = line.find(said);
    if (line.starts_with(head) && count_end != std::string::npos) {
      at += std::stoull(line.substr(head.size(), count_end - head.size()));
      if (at > written.size() || (at > 0 && written[at - 1] != '\n')) {
        return ::testing::AssertionFailure() << "gap " << gaps << " does not end at a line's end (at " << at << ")";
      }
      ++gaps;
      continue;
    }
    if (written.compare(at, line.size() + 1, line + "\n") == 0) {
      at += line.size() + 1;
      continue;
    }
    const bool cut_before_gap = i + 1 < lines.size() && lines[i + 1].starts_with(head) &&
                                written.compare(at, line.size(), line) == 0;
    if (!cut_before_gap) return ::testing::AssertionFailure() << "line " << i << " is not what was written: " << line;
    at += line.size();
  }
  if (at != written.size()) return ::testing::AssertionFailure() << "the log stops at byte " << at << " of " << written.size();
  return ::testing::AssertionSuccess();
}

// Numbered lines of varied length, `bytes` of them or a little more.
std::string numbered_lines(const std::string& word, size_t bytes) {
  std::string text;
  for (size_t line = 0; text.size() < bytes; ++line) {
    text += word + " " + std::to_string(line) + std::string(line % 97, '.') + "\n";
  }
  return text;
}

// Reads what is in the (non-blocking) pipe now.
std::string drain(int fd) {
  std::string got;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
  return got;
}

// The log's disk takes nothing for a while (a full disk: each write fails), then answers again. What the
// failed writes lost is said where it was lost, in whole lines, and the log goes on with what comes after.
TEST(OutputRelay, ALogThatFailsForAWhileSaysWhatWasLostAndGoesOn) {
  int log[2];
  ASSERT_EQ(::pipe2(log, O_CLOEXEC | O_NONBLOCK), 0);  // full, its writes fail at once
  (void)::fcntl(log[1], F_SETPIPE_SZ, 4096);
  OutputRelay relay(log[1]);
  ASSERT_TRUE(relay.ok());
  const int child = ::fcntl(relay.child_end(), F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(child, 0);
  relay.start();
  std::string written = numbered_lines("before", 256 * 1024);
  ASSERT_TRUE(write_all(child, written));
  ASSERT_TRUE(eventually([&] { return relay.lost() > 0; }));
  // The disk answers again: the log's writes wait for it instead of failing, and it takes them all.
  ASSERT_EQ(::fcntl(log[1], F_SETFL, 0), 0);
  ASSERT_EQ(::fcntl(log[0], F_SETFL, 0), 0);
  std::string logged;
  std::thread disk([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(log[0], buffer, sizeof buffer)) > 0;) logged.append(buffer, static_cast<size_t>(n));
  });
  const std::string after = numbered_lines("after", 16 * 1024);
  written += after;
  ASSERT_TRUE(write_all(child, after));
  ::close(child);
  relay.child_ended();
  EXPECT_TRUE(eventually([&] { return relay.wait_written(std::chrono::milliseconds(100)); }));
  ::close(log[1]);
  disk.join();
  ::close(log[0]);
  size_t gaps = 0;
  EXPECT_TRUE(is_written_with_gaps(written, logged, gaps));
  EXPECT_GE(gaps, 1u);
  EXPECT_NE(logged.find("the session log could not be written ("), std::string::npos) << logged.substr(0, 2000);
  EXPECT_TRUE(logged.ends_with(after.substr(after.rfind('\n', after.size() - 2) + 1))) << "the log did not go on";
  EXPECT_NE(logged.find(after.substr(0, after.find('\n') + 1)), std::string::npos) << "the log did not go on";
}

// The log's disk does not keep up and the output held for it reaches its bound: whole lines are dropped from
// there until there is room again, and the log says how many bytes are missing right where they are.
TEST(OutputRelay, AtTheBoundWholeLinesAreDroppedAndTheGapIsSaidWhereItIs) {
  int log[2];
  ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);  // nobody reads it yet: the writer waits
  constexpr size_t kBound = 64 * 1024;
  OutputRelay relay(log[1], kBound);
  ASSERT_TRUE(relay.ok());
  const int child = ::fcntl(relay.child_end(), F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(child, 0);
  relay.start();
  std::string written = numbered_lines("early", 2 * 1024 * 1024);
  ASSERT_TRUE(write_all(child, written));
  ASSERT_TRUE(eventually([&] { return relay.lost() > 0; }));
  std::string logged;
  std::atomic<bool> reading{true};
  std::thread disk([&] {
    ::fcntl(log[0], F_SETFL, O_NONBLOCK);
    while (reading.load()) {
      const std::string got = drain(log[0]);
      if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      logged += got;
    }
    logged += drain(log[0]);
  });
  const std::string late = numbered_lines("late", 256 * 1024);
  written += late;
  ASSERT_TRUE(write_all(child, late));
  ::close(child);
  relay.child_ended();
  EXPECT_TRUE(eventually([&] { return relay.wait_written(std::chrono::milliseconds(100)); }));
  reading.store(false);
  disk.join();
  ::close(log[1]);
  ::close(log[0]);
  size_t gaps = 0;
  EXPECT_TRUE(is_written_with_gaps(written, logged, gaps));
  EXPECT_GE(gaps, 1u);
  EXPECT_NE(logged.find("the session log's disk did not keep up.\n"), std::string::npos);
  EXPECT_EQ(logged.find("could not be written"), std::string::npos);
}

// A child that said it let go of the run is waited for no longer than a bound: a thread of it held by a disk
// may keep it from ending for good. Its lines are in the finished log, and its status is the one it said.
TEST(SupervisedChild, AChildThatLetGoIsNotWaitedFor) {
  SupervisedRun s;
  Fallible<SessionLog> log = open_session_log(s.user.path(), "native_player");
  ASSERT_TRUE(log) << log.error;
  const std::string script = std::string("printf '") + kModuleLoaded + "' >&3; echo \"child $$\"; echo last words; " +
                             "printf '\\n" + kReportLetGo + "0\\n' >&3; exec /bin/sleep 600";
  const ChildRun run =
      run_supervised_child(s.user.path(), std::move(*log.value), {"/bin/sh", {"sh", "-c", script}, "module.so"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.steps_finished);
  const std::string logged = s.final_log();
  EXPECT_NE(logged.find("last words\n"), std::string::npos) << logged;
  EXPECT_TRUE(s.crash_reports().empty());
  const std::size_t at = logged.find("child ");
  ASSERT_NE(at, std::string::npos) << logged;
  const pid_t child = static_cast<pid_t>(std::stol(logged.substr(at + 6)));
  EXPECT_EQ(::kill(child, SIGKILL), 0) << "the child ended after all";
  (void)wait_for_child(child);
}

TEST(SupervisedChild, AChildThatCannotStartHandsTheLogBack) {
  SupervisedRun s;
  ASSERT_TRUE(s.run({"/no/such/program", {"program"}, ""}));
  EXPECT_GE(s.handed_back->fd(), 0);
  EXPECT_TRUE(fs::exists(s.user.path() / "logs" / "host-latest.log.tmp"));
  EXPECT_FALSE(fs::exists(s.user.path() / "logs" / "host-latest.log"));
}

// The supervision markers and the copy of the terminal go to the supervised child alone: neither the
// supervisor's own environment nor the dialog it shows has them.
TEST(SupervisedChild, OnlyTheChildGetsTheMarkersAndTheTerminal) {
  SupervisedRun s;
  install_inspecting_program(s.user.path() / "bin", "zenity", s.records.path());
  ::setenv(kTerminalFdVariable, "99", 1);  // inherited from elsewhere: it names nothing here
  hand_terminal_to_child();
  const int terminal = terminal_for_child();
  ASSERT_GE(terminal, 10);
  EXPECT_EQ(std::getenv(kTerminalFdVariable), nullptr);
  ASSERT_EQ(hold_user_folder(s.user.path(), true), FolderHold::Held);
  const int lock = folder_lock_for_child();
  ASSERT_GE(lock, 10);
  EXPECT_FALSE(s.run_script("echo \"[$QUARN_SUPERVISED][$QUARN_TERMINAL_FD][$QUARN_FOLDER_LOCK_FD]\"; "
                            "[ -e /proc/$$/fd/$QUARN_TERMINAL_FD ] && echo open; "
                            "[ -e /proc/$$/fd/$QUARN_FOLDER_LOCK_FD ] && echo held; exit 3"));
  close_terminal_copy();
  const std::string log = s.final_log();
  EXPECT_NE(log.find("[1][10][11]\nopen\nheld\n"), std::string::npos) << log;

  const std::string env = read_file(s.records.path() / "zenity.env");
  ASSERT_FALSE(env.empty()) << "no dialog showed";
  EXPECT_EQ(env.find("QUARN_SUPERVISED="), std::string::npos) << env;
  EXPECT_EQ(env.find("QUARN_TERMINAL_FD="), std::string::npos) << env;
  EXPECT_EQ(env.find("QUARN_FOLDER_LOCK_FD="), std::string::npos) << env;
  const std::vector<std::string> fds = descriptors_of(s.records.path() / "zenity.fds");
  EXPECT_EQ(std::count(fds.begin(), fds.end(), std::to_string(terminal)), 0);
  EXPECT_EQ(std::count(fds.begin(), fds.end(), std::to_string(lock)), 0);
}

// This process's standard error, which the supervisor's keeper copies the game's lines for the terminal onto,
// made a pipe that is full (a terminal that takes nothing, as on a held disk) while it lives: a keeper is
// held in that copy, and answers late, until the terminal is let go.
class HeldTerminal {
 public:
  HeldTerminal() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    reader_ = ends[0];
    (void)::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    // Filled without waiting, then made to wait again, as a terminal's writer does.
    (void)::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, '.');
    for (ssize_t n; (n = ::write(ends[1], block.data(), block.size())) > 0;) filled_ += static_cast<size_t>(n);
    (void)::fcntl(ends[1], F_SETFL, 0);
    (void)::fcntl(reader_, F_SETFL, O_NONBLOCK);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
  }
  ~HeldTerminal() {
    restore();
    let_go();
    ::close(reader_);
  }
  HeldTerminal(const HeldTerminal&) = delete;
  HeldTerminal& operator=(const HeldTerminal&) = delete;

  bool ok() const { return reader_ >= 0 && filled_ > 0 && saved_ >= 0; }
  // This process's standard error as it was.
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(std::exchange(saved_, -1));
  }
  // Takes what filled the terminal: what comes from then on goes in.
  void let_go() {
    char buffer[4096];
    while (filled_ > 0) {
      pollfd ready{reader_, POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
      const ssize_t n = ::read(reader_, buffer, std::min(sizeof buffer, filled_));
      if (n > 0) filled_ -= static_cast<size_t>(n);
    }
  }
  // The filling was taken by another process.
  void let_go_done() { filled_ = 0; }
  // What came after the filling, up to now (once let go).
  std::string taken() {
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader_, buffer, sizeof buffer)) > 0;) taken_.append(buffer, static_cast<size_t>(n));
    return taken_;
  }

 private:
  int reader_ = -1;
  int saved_ = -1;
  size_t filled_ = 0;
  std::string taken_;
};

// After a crash, and after a clean run, the supervisor waits for its keeper's last answer (the game's lines
// for the terminal are on it) within its bound, whatever the paths it was told hold (a report's name, a user
// folder with a capital T; a folder without one): a keeper held in the terminal's copy until the supervisor
// has ended leaves its steps unfinished, and one let go while the supervisor waits has the game's last line on
// the terminal before the supervisor ends.
TEST(SupervisedChild, TheSupervisorWaitsForTheKeepersLastAnswer) {
  struct Case {
    const char* what;
    const char* folder;  // the user folder, in the scratch folder
    int status;          // the child's
  };
  const Case cases[] = {
      {"a crash (the report's name holds a T)", "plain", 3},
      {"a clean run, user folder with a T", "Tess", 0},
      {"a clean run, user folder without one", "plain", 0},
  };
  for (const Case& c : cases) {
    for (const bool let_go_while_waiting : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (let_go_while_waiting ? ", let go while it waits" : ", held"));
      SupervisedRun s;
      const fs::path user = s.user.path() / c.folder;
      Fallible<SessionLog> log = open_session_log(user, "native_player");
      ASSERT_TRUE(log) << log.error;
      // (The shell names no descriptor above 9 itself.)
      const std::string script = "printf 'last words\\n' > /proc/self/fd/$" + std::string(kTerminalFdVariable) +
                                 "; exit " + std::to_string(c.status);
      HeldTerminal terminal;
      ASSERT_TRUE(terminal.ok());
      hand_terminal_to_child();
      // Once the keeper has answered with the path (the dialog shows it; a clean run's log has its name), the
      // supervisor waits for the last answer: the terminal is let go meanwhile, by a process of its own (the
      // keeper is forked from this one, which must run no other thread then).
      const pid_t letting_go = let_go_while_waiting ? ::fork() : 0;
      if (letting_go == 0 && let_go_while_waiting) {
        eventually([&] {
          return c.status != 0 ? !s.dialogs().empty() : fs::exists(user / "logs" / "host-latest.log");
        });
        terminal.let_go();
        ::_exit(0);
      }
      const ChildRun run = run_supervised_child(user, std::move(*log.value), {"/bin/sh", {"sh", "-c", script}, ""});
      if (letting_go > 0) {
        (void)wait_for_child(letting_go);
        terminal.let_go_done();
      }
      // What the terminal has at the supervisor's end.
      const std::string on_terminal = let_go_while_waiting ? terminal.taken() : "";
      terminal.restore();
      close_terminal_copy();
      EXPECT_EQ(run.steps_finished, let_go_while_waiting);
      if (let_go_while_waiting) {
        EXPECT_EQ(on_terminal, "last words\n");
      }
      terminal.let_go();
      EXPECT_TRUE(eventually([&] { return terminal.taken() == "last words\n"; })) << terminal.taken();
      EXPECT_EQ(files_in(user / "logs" / "crashes").size(), c.status != 0 ? 1u : 0u);
    }
  }
}

// Every process of a supervised run keeps of this process's descriptors only what it is given: while the
// child runs (the child, the keeper) and while the dialog shows (the dialog, the keeper, what is left of the
// dialog's search), none holds a pipe this process had open and inheritable (as one handed on by whatever
// launched it), and only the child holds the user folder's lock beside this process; the child still has it.
// The child and the dialog look themselves: a thread of this process would be forked with the keeper.
TEST(SupervisedChild, EveryProcessOfTheRunKeepsOnlyWhatItIsGiven) {
  SupervisedRun s;
  ASSERT_EQ(hold_user_folder(s.user.path(), true), FolderHold::Held);
  int inheritable[2];
  ASSERT_EQ(::pipe(inheritable), 0);
  const std::string pipe = fs::read_symlink("/proc/self/fd/" + std::to_string(inheritable[1])).string();
  const fs::path flags = s.records.path();
  // Each holder of the pipe or of a descriptor of the user folder: "<its fd folder> <what it holds>".
  const auto holders_into = [&](const char* name) {
    std::string escaped;  // a pattern's brackets, as the pipe's name has them
    for (const char c : pipe) escaped += c == '[' || c == ']' ? std::string("\\") + c : std::string(1, c);
    return "/usr/bin/find /proc/[0-9]*/fd -maxdepth 1 \\( -lname '" + escaped + "' -o -lname '" + s.user.path().string() +
           "' \\) -printf '%h %l\\n' > '" + (flags / name).string() + "' 2>/dev/null";
  };
  write_file(s.user.path() / "bin" / "zenity", "#!/bin/sh\n" + holders_into("showing") + "\n");
  fs::permissions(s.user.path() / "bin" / "zenity", fs::perms::owner_all);
  EXPECT_FALSE(s.run_script("echo $$ > '" + (flags / "child").string() + "'; " + holders_into("running") + "; exit 3"));
  ::close(inheritable[0]);
  ::close(inheritable[1]);
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd ";
  const std::string child = "/proc/" + std::to_string(std::atoi(read_file(flags / "child").c_str())) + "/fd ";
  struct Moment {
    const char* name;
    const char* record;
    std::vector<std::string> holders;
  };
  const Moment moments[] = {{"the child runs", "running", {child + s.user.path().string()}},
                            {"the dialog shows", "showing", {}}};
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    ASSERT_TRUE(fs::exists(flags / moment.record)) << "no look was taken";
    std::vector<std::string> others;
    for (const std::string& line : lines_of(read_file(flags / moment.record))) {
      if (!line.starts_with(self)) others.push_back(line);
    }
    EXPECT_EQ(others, moment.holders);
  }
}

// A signal held back while the child was being started, when that failed, or one that came after the child
// was reaped, meets the disposition from before the guard once it is gone: it is not lost.
TEST(EndSignalsPassedOn, ASignalWithoutAChildIsNotLost) {
  static std::atomic<int> arrived{0};
  struct sigaction noting {}, before {};
  noting.sa_handler = [](int signal) { arrived.store(signal); };
  ::sigemptyset(&noting.sa_mask);
  for (const bool started : {false, true}) {
    for (const int signal : kEndSignals) {
      SCOPED_TRACE(std::to_string(signal) + (started ? " after a child" : " while none started"));
      ASSERT_EQ(::sigaction(signal, &noting, &before), 0);
      arrived.store(0);
      {
        EndSignalsPassedOn guard;
        if (started) {
          char program[] = "/bin/true";
          char* argv[] = {program, nullptr};
          pid_t child = 0;
          ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
          guard.child_started(child);
          guard.reap(child);
        }
        ::raise(signal);
        EXPECT_EQ(arrived.load(), 0);
      }
      EXPECT_EQ(arrived.load(), signal);
      ::sigaction(signal, &before, nullptr);
    }
  }
}

// The real player binary. Its test's end ends each player it started that is still there, and fails the test
// when any other process of those runs is left (a keeper, a dialog), naming it.
class PlayerBinary : public ::testing::Test {
 protected:
  struct Run {
    int status;
    std::string stderr_text;
  };

  void SetUp() override {
    const char* binary = std::getenv("QUARN_BINARY");
    ASSERT_NE(binary, nullptr) << "QUARN_BINARY names the player under test";
    player = binary;
    install_recording_program(scratch.path() / "bin", "zenity", records.path());
    // SDL's D-Bus use leaves one allocation of the system library behind at exit; it is not ours.
    write_file(scratch.path() / "lsan.supp", "leak:libdbus-1.so\n");
  }

  // After the test's own let-go (its locals have gone).
  void TearDown() override {
    for (const pid_t pid : started_) {
      if (::waitpid(pid, nullptr, WNOHANG) == 0) run_processes::end_with_its_children(pid);
    }
    if (!started_.empty()) run_processes::expect_none_left(mark_, "The players this test started");
  }

  std::vector<std::string> environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> additions = {
        "HOME=" + home.string(),
        "PATH=" + (scratch.path() / "bin").string() + ":/usr/bin:/bin",
        "LSAN_OPTIONS=suppressions=" + (scratch.path() / "lsan.supp").string(),
        // The whole player under Mesa and SDL: their thread-local allocations outlive the process's last
        // free; leaks of our own code are caught by the unit tests.
        "ASAN_OPTIONS=detect_leaks=0",
        mark_,
    };
    // A test's own entry of a name given here replaces it.
    std::erase_if(additions, [&](const std::string& added) {
      const std::string name = added.substr(0, added.find('=') + 1);
      return std::any_of(extra.begin(), extra.end(), [&](const std::string& e) { return e.starts_with(name); });
    });
    additions.insert(additions.end(), extra.begin(), extra.end());
    std::vector<std::string> env;
    for (const std::string& entry : environment_with(environ, additions)) {
      const bool dropped = entry.starts_with("APPDATA=") || entry.starts_with("QUARN_") || entry.starts_with("TMPDIR=");
      const bool ours = std::find(additions.begin(), additions.end(), entry) != additions.end();
      if (!dropped || ours) env.push_back(entry);
    }
    return env;
  }

  // Starts a player with its standard error in `err` (by default the test's one file for it).
  pid_t start(const std::vector<std::string>& extra_env, const fs::path& err = {}) {
    std::vector<std::string> env = environment(extra_env);
    std::vector<std::string> args = {player, "--fixture-argument=1"};
    std::vector<char*> argv = c_string_vector(args);
    std::vector<char*> envp = c_string_vector(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.empty() ? stderr_path.c_str() : err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, player.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) started_.push_back(pid);
    return pid;
  }

  Run run(const std::vector<std::string>& extra_env) {
    const pid_t pid = start(extra_env);
    const std::optional<int> status = wait_for_child(pid);
    EXPECT_TRUE(status);
    return {status.value_or(-1), read_file(stderr_path)};
  }

  std::vector<fs::path> crash_reports() const { return files_in(user_dir / "logs" / "crashes"); }

  ScratchDir scratch;
  ScratchDir records;
  std::string player;
  const fs::path home = scratch.path() / "home";
  const fs::path user_dir = home / ".config" / "Quarn" / "appdata" / "szorbix";
  const fs::path stderr_path = scratch.path() / "stderr.txt";
  const std::string mark_ = run_processes::new_mark();
  std::vector<pid_t> started_;
};

// What `fail` writes on standard error in a child process, which must end with the fatal status.
std::string fatal_report_of(const std::function<void()>& fail) {
  ScratchDir dir;
  const fs::path out = dir.path() / "stderr.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    fail();
    ::_exit(0);
  }
  const std::optional<int> status = child > 0 ? wait_for_child(child) : std::nullopt;
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == kFatalExitStatus);
  return read_file(out);
}

// A fatal error on a thread of the process: its report names the thread, or "<unnamed>" for a thread that
// was never given a name (which carries the process's name).
TEST(FatalError, ReportNamesTheFailingThread) {
  for (const std::string name : {"", "audio"}) {
    const std::string text = fatal_report_of([&] {
      std::thread([&] {
        if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
        fatal_error("lost the device");
      }).join();
    });
    const std::string expected = "thread '" + (name.empty() ? std::string("<unnamed>") : name) + "' ";
    EXPECT_TRUE(text.starts_with(expected)) << text;
    EXPECT_NE(text.find("lost the device\nstack backtrace:\n"), std::string::npos) << text;
  }
}

// Its last instruction is the call of a function that never returns, so the return address the call leaves is
// the first byte after this function (without the address sanitizer's code for its locals, which would follow).
[[gnu::noinline, gnu::no_sanitize_address]] void fail_in_the_last_call() { fatal_error("the last call"); }

// Each return address is looked up in the call that made it: the frame after the fatal error names the
// function that called it, also when that call was the function's last instruction.
TEST(FatalError, AFrameNamesTheFunctionThatMadeTheCall) {
  const std::string text = fatal_report_of(fail_in_the_last_call);
  const size_t raised = text.find("quarn::platform::fatal_error(");
  ASSERT_NE(raised, std::string::npos) << text;
  const size_t next = text.find('\n', raised) + 1;
  const std::string caller = text.substr(next, text.find('\n', next) - next);
  EXPECT_NE(caller.find("fail_in_the_last_call()+0x"), std::string::npos) << text;
}

// What a fatal signal writes on standard error in a child process that reports them (a sanitizer's handler
// set aside), which must end by that signal itself; and the child's process id.
std::pair<std::string, pid_t> signal_report_of(int signal, const std::function<void()>& fail) {
  ScratchDir dir;
  const fs::path out = dir.path() / "stderr.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::signal(signal, SIG_DFL);
    catch_fatal_signals();
    fail();
    ::_exit(0);
  }
  const std::optional<int> status = child > 0 ? wait_for_child(child) : std::nullopt;
  EXPECT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << (status ? *status : -1);
  return {read_file(out), child};
}

[[gnu::noinline, gnu::no_sanitize_address]] void store_at_a_bad_address() {
  volatile uintptr_t bad = 16;  // unknown to the compiler
  *reinterpret_cast<volatile int*>(bad) = 1;
}

// The frame lines of a report, from "stack backtrace:" on.
std::vector<std::string> frames_of(const std::string& report) {
  const size_t at = report.find("\nstack backtrace:\n");
  return at == std::string::npos ? std::vector<std::string>{} : lines_of(report.substr(at + 18));
}

// A fault on any thread names the thread, the signal, the address the fault was about and the instruction
// that made it, and the backtrace starts in the function that made it; the process then ends by the signal,
// which the supervisor reports as the crash it was.
TEST(FatalSignal, AFaultIsReportedWhereItStruck) {
  for (const std::string name : {"", "audio"}) {
    const std::string text = signal_report_of(SIGSEGV, [&] {
      std::thread([&] {
        if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
        store_at_a_bad_address();
      }).join();
    }).first;
    const std::string expected = "thread '" + (name.empty() ? std::string("<unnamed>") : name) +
                                 "' received signal 11 (SIGSEGV) at address 0x10, instruction 0x";
    EXPECT_TRUE(text.starts_with(expected)) << text;
    const std::vector<std::string> frames = frames_of(text);
    ASSERT_FALSE(frames.empty()) << text;
    EXPECT_TRUE(frames[0].starts_with("  0: ")) << text;
    EXPECT_NE(frames[0].find("store_at_a_bad_address"), std::string::npos) << text;
  }
}

// An abort (a failed check of the allocator's, an assertion) says who sent it, and names the abort among the
// frames; the process then ends by it.
TEST(FatalSignal, AnAbortIsReportedAndEndsTheProcess) {
  const auto [text, child] = signal_report_of(SIGABRT, [] { std::abort(); });
  EXPECT_TRUE(text.starts_with("thread 'main' received signal 6 (SIGABRT) sent by process " + std::to_string(child)))
      << text;
  const std::vector<std::string> frames = frames_of(text);
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const std::string& frame) {
    return frame.find("(abort+0x") != std::string::npos;
  })) << text;
}

TEST_F(PlayerBinary, FatalErrorInTheChildGivesLogReportAndDialog) {
  const Run run = this->run({"QUARN_TEST_PANIC=window"});
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);  // the supervisor's own status after a failed child
  EXPECT_EQ(run.stderr_text, "");         // the supervisor prints nothing

  const std::string log = read_file(user_dir / "logs" / "host-latest.log");
  EXPECT_TRUE(log.starts_with("# Quarn host session log\nschema_version: 1\n")) << log;
  const std::size_t start = log.find("\n\n[quarn:stage] player_start\n[quarn:stage] window_initializing\n");
  ASSERT_NE(start, std::string::npos) << log;
  const std::size_t fatal = log.find("thread 'main' ", start);
  ASSERT_NE(fatal, std::string::npos) << log;
  EXPECT_NE(log.find("WGL_ARB_pixel_format is required", fatal), std::string::npos) << log;
  EXPECT_NE(log.find("stack backtrace:\n", fatal), std::string::npos) << log;
  // Frames name their functions as the source does, not in their mangled form.
  EXPECT_NE(log.find("quarn::platform::fatal_error(", fatal), std::string::npos) << log;
  EXPECT_NE(log.find("quarn::platform::maybe_test_panic()+0x", fatal), std::string::npos) << log;
  EXPECT_EQ(log.find("(_Z", fatal), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(user_dir / "logs" / "host-latest.log.tmp"));

  const std::vector<fs::path> reports = crash_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(read_file(reports[0]), log +
                                       "outcome_category: unexpected exit\n"
                                       "outcome_detail: exit code 101\n"
                                       "last_stage: window_initializing\n");

  EXPECT_EQ(recorded_calls(records.path(), "zenity"),
            Calls{expected_zenity_call("unexpected exit", reports[0].string())});
}

// The player as a user starts it: the dialog after a failed run has neither the supervision markers nor a
// copy of the terminal (the supervisor's standard error).
TEST_F(PlayerBinary, TheDialogGetsNeitherTheMarkersNorTheTerminal) {
  install_inspecting_program(scratch.path() / "bin", "zenity", records.path());
  const Run run = this->run({"QUARN_TEST_PANIC=window"});
  ASSERT_TRUE(WIFEXITED(run.status));
  const std::string env = read_file(records.path() / "zenity.env");
  ASSERT_FALSE(env.empty()) << "no dialog showed";
  EXPECT_EQ(env.find("QUARN_SUPERVISED="), std::string::npos) << env;
  EXPECT_EQ(env.find("QUARN_TERMINAL_FD="), std::string::npos) << env;
  for (const std::string& line : lines_of(read_file(records.path() / "zenity.fds"))) {
    const int fd = std::stoi(line.substr(0, line.find(' ')));
    EXPECT_TRUE(fd <= 2 || line.substr(line.find(' ') + 1) != stderr_path.string()) << line;
  }
}

// The dialog starts with the signals as the launch began with them, whatever the supervisor changed for
// itself (it ignores a file-size limit's SIGXFSZ, catches SIGPIPE, blocks the ending signals while its child
// runs): a signal ignored at the launch (here SIGHUP, as nohup has it) stays ignored, nothing else is, and
// nothing is blocked that the launch did not block.
TEST_F(PlayerBinary, TheDialogGetsTheSignalsTheLaunchBeganWith) {
  install_inspecting_program(scratch.path() / "bin", "zenity", records.path());
  const std::string own = read_file("/proc/self/status");
  struct sigaction hup_before {};
  ::sigaction(SIGHUP, nullptr, &hup_before);
  ::signal(SIGHUP, SIG_IGN);
  const pid_t supervisor = start({"QUARN_TEST_PANIC=window"});
  ::sigaction(SIGHUP, &hup_before, nullptr);
  ASSERT_GT(supervisor, 0);
  ASSERT_TRUE(wait_for_child(supervisor));
  const std::string signals = read_file(records.path() / "zenity.sig");
  ASSERT_FALSE(signals.empty()) << "no dialog showed";
  EXPECT_EQ(ordinary_signals(signals, "SigIgn"), ordinary_signals(own, "SigIgn") | (1ULL << (SIGHUP - 1))) << signals;
  EXPECT_EQ(ordinary_signals(signals, "SigBlk"), ordinary_signals(own, "SigBlk")) << signals;
}

// An ending signal to the supervisor while its dialog shows (a desktop logging out, a closed terminal) ends
// the dialog, and the supervisor with it.
TEST_F(PlayerBinary, AnEndingSignalWhileTheDialogShowsEndsItAndTheSupervisor) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    fs::remove_all(home);
    ScratchDir shown;
    // A dialog that stays until it is ended; it notes its process id first.
    write_file(scratch.path() / "bin" / "zenity",
               "#!/bin/sh\necho $$ > '" + (shown.path() / "pid").string() + "'\nexec sleep 600\n");
    fs::permissions(scratch.path() / "bin" / "zenity", fs::perms::owner_all);

    const pid_t supervisor = start({"QUARN_TEST_PANIC=window"});
    pid_t dialog = 0;
    eventually([&] {
      const std::string noted = read_file(shown.path() / "pid");
      if (noted.ends_with("\n")) dialog = static_cast<pid_t>(std::stol(noted));
      return dialog != 0;
    });
    ASSERT_GT(dialog, 0) << "no dialog showed";
    ASSERT_EQ(::kill(supervisor, signal), 0);
    int status = 0;
    const bool ended = eventually([&] { return ::waitpid(supervisor, &status, WNOHANG) == supervisor; });
    if (!ended) {
      ::kill(supervisor, SIGKILL);
      wait_for_child(supervisor);
    }
    const bool dialog_stayed = ::kill(dialog, 0) == 0;
    if (dialog_stayed) ::kill(dialog, SIGKILL);
    EXPECT_TRUE(ended) << "the supervisor stayed after the signal";
    EXPECT_FALSE(dialog_stayed) << "the dialog stayed after the signal";
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(crash_reports().size(), 1u);  // written before the dialog showed
  }
}

TEST_F(PlayerBinary, SupervisedMarkerOfAnyValueRunsThePlayerDirectly) {
  for (const char* marker : {"QUARN_SUPERVISED=", "QUARN_SUPERVISED=0"}) {
    const Run run = this->run({marker, "QUARN_TEST_PANIC=window"});
    ASSERT_TRUE(WIFEXITED(run.status)) << marker;
    EXPECT_EQ(WEXITSTATUS(run.status), 101) << marker;
    EXPECT_TRUE(run.stderr_text.starts_with("[quarn:stage] player_start\n[quarn:stage] window_initializing\n"
                                            "thread 'main' "))
        << run.stderr_text;
    EXPECT_FALSE(fs::exists(user_dir / "logs")) << marker;
    EXPECT_TRUE(recorded_calls(records.path(), "zenity").empty());
  }
}

TEST_F(PlayerBinary, WithoutALogFolderThePlayerRunsInOneProcess) {
  fs::create_directories(user_dir);
  write_file(user_dir / "logs", "a file where the folder should be");
  const Run run = this->run({"QUARN_TEST_PANIC=window"});
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 101);
  EXPECT_NE(run.stderr_text.find("WGL_ARB_pixel_format is required"), std::string::npos);
  EXPECT_TRUE(recorded_calls(records.path(), "zenity").empty());
}

TEST_F(PlayerBinary, OtherPanicValuesDoNothing) {
  for (const char* value : {"QUARN_TEST_PANIC=Window", "QUARN_TEST_PANIC=window "}) {
    // Directly, without a display: the run gets past the panic point and stops at the window instead.
    const Run run = this->run({"QUARN_SUPERVISED=1", value, "DISPLAY=:nonexistent", "SDL_VIDEODRIVER=x11"});
    EXPECT_EQ(run.stderr_text.find("WGL_ARB_pixel_format"), std::string::npos) << value;
    EXPECT_NE(run.stderr_text.find("X11 backend failed"), std::string::npos) << run.stderr_text;
  }
}

// Reads a child's process id from the kernel's list of this process's children.
std::optional<pid_t> only_child_of(pid_t parent) {
  const std::string children =
      read_file("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  if (children.empty()) return std::nullopt;
  return static_cast<pid_t>(std::stol(children));
}

// The user folder's disk stops answering while the child starts (a preloaded stand-in holds every call inside
// the folder from then on, in every process): the child's crash still brings the dialog, within the bounds of
// the supervisor's steps (the log's last lines, the lock that says a report is showing), naming the folder
// the report goes into (its name is not known yet), with a folder on that disk first on PATH. A launch while the dialog shows is refused within the same bounds, with its line; once
// the dialog is closed the supervisor ends with the status of any run it supervised.
TEST_F(PlayerBinary, ACrashOnADiskThatStoppedAnsweringStillBringsTheDialog) {
  // The first dialog stays until the test closes it; any other is recorded and closes at once.
  write_file(scratch.path() / "bin" / "zenity",
             "#!/bin/sh\nprintf '%s\\0' zenity \"$@\" > '" + records.path().string() + "/zenity.'$$\n"
             "if mkdir '" + (scratch.path() / "first").string() + "' 2>/dev/null; then\n"
             "  while [ ! -e '" + (scratch.path() / "close").string() + "' ]; do sleep 0.1; done\nfi\n");
  fs::permissions(scratch.path() / "bin" / "zenity", fs::perms::owner_all);
  const fs::path pipe = scratch.path() / "stall";
  // A folder on the stalled disk comes first on PATH: the dialog's program is found past it.
  fs::create_directories(user_dir / "bin");
  const std::vector<std::string> stalled = {"LD_PRELOAD=" QUARN_STALL_FOLDER,
                                            "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0",
                                            "QUARN_STALL_FOLDER=" + user_dir.string(),
                                            "QUARN_STALL_PIPE=" + pipe.string(),
                                            "PATH=" + (user_dir / "bin").string() + ":" +
                                                (scratch.path() / "bin").string() + ":/usr/bin:/bin"};
  // However the test ends, the first dialog closes and the disk answers again.
  struct LetGo {
    fs::path close, pipe;
    ~LetGo() {
      write_file(close, "");
      const int fd = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
      std::error_code ignored;
      fs::remove(pipe, ignored);
      if (fd >= 0) ::close(fd);
    }
  } let_go{scratch.path() / "close", pipe};
  std::vector<std::string> crashing = stalled;
  crashing.insert(crashing.end(), {"QUARN_TEST_PANIC=window", "QUARN_TEST_HOLD=window_initializing"});
  const pid_t supervisor =
      start(crashing);
  ASSERT_GT(supervisor, 0);
  std::optional<pid_t> child;
  ASSERT_TRUE(eventually([&] {
    child = only_child_of(supervisor);
    return child && process_stopped(*child);
  }));
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(::kill(*child, SIGCONT), 0);
  const bool shown = eventually([&] { return recorded_calls(records.path(), "zenity").size() == 1; });
  std::optional<int> refused;
  // The second launch's own file: the first run's processes still write theirs, each at its own place.
  const fs::path second_stderr = scratch.path() / "second-stderr.txt";
  std::string second_said;
  if (shown) {
    const pid_t second = start(stalled, second_stderr);
    ASSERT_GT(second, 0);
    int second_status = -1;
    if (eventually([&] { return ::waitpid(second, &second_status, WNOHANG) == second; })) {
      refused = second_status;
    } else {
      ::kill(second, SIGKILL);
      wait_for_child(second);
    }
    second_said = read_file(second_stderr);
  }
  write_file(scratch.path() / "close", "");
  int status = -1;
  const bool ended = eventually([&] { return ::waitpid(supervisor, &status, WNOHANG) == supervisor; });
  // The disk answers again.
  const int fd = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
  fs::remove(pipe);
  if (fd >= 0) ::close(fd);
  if (!ended) {
    ::kill(supervisor, SIGKILL);
    wait_for_child(supervisor);
  }
  ASSERT_TRUE(shown) << "no dialog came";
  ASSERT_TRUE(ended) << "the supervisor never ended";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const Calls dialogs = recorded_calls(records.path(), "zenity");
  EXPECT_EQ(std::count(dialogs.begin(), dialogs.end(),
                       expected_zenity_call("unexpected exit", (user_dir / "logs").string())),
            1);
  ASSERT_TRUE(refused) << "the launch while the dialog showed never ended";
  EXPECT_TRUE(WIFEXITED(*refused) && WEXITSTATUS(*refused) == 1) << *refused;
  // A line of its own among the stand-in's lines about its waits (a program looked for on PATH may say its
  // wait at any moment).
  EXPECT_NE(("\n" + second_said).find("\n" + folder_in_use_line(user_dir)), std::string::npos) << second_said;
  EXPECT_EQ(dialogs.size(), 2u);
}

// A child ended by a fatal signal says on which thread, which signal and where, with a backtrace, in the
// session log before it dies (here the signal is sent; a fault says the address it was about); the crash report keeps it, with the signal as the outcome. (The address
// sanitizer's own handler is set aside: it would report the signal in its own words.)
TEST_F(PlayerBinary, AFatalSignalInTheChildIsReportedWhereItStruck) {
  const pid_t supervisor = start({"QUARN_TEST_HOLD=window_initializing", "ASAN_OPTIONS=detect_leaks=0:handle_segv=0"});
  ASSERT_GT(supervisor, 0);
  std::optional<pid_t> child;
  ASSERT_TRUE(eventually([&] {
    child = only_child_of(supervisor);
    return child && process_stopped(*child);
  }));
  ASSERT_EQ(::kill(*child, SIGSEGV), 0);
  ASSERT_EQ(::kill(*child, SIGCONT), 0);
  const std::optional<int> status = wait_for_child(supervisor);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  const std::vector<fs::path> reports = crash_reports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string report = read_file(reports[0]);
  // Sent to the process, it is taken by whichever thread the kernel chose.
  const size_t said = report.find("' received signal 11 (SIGSEGV) sent by process " + std::to_string(::getpid()));
  ASSERT_NE(said, std::string::npos) << report;
  EXPECT_EQ(report.rfind("\nthread '", said), report.rfind('\n', said)) << report;
  EXPECT_NE(report.find("stack backtrace:\n  0: "), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with("outcome_detail: signal 11 (SIGSEGV)\nlast_stage: window_initializing\n")) << report;
}

TEST_F(PlayerBinary, NormalRunLeavesALogAndNoReport) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
  const pid_t supervisor = start({});
  const fs::path running_log = user_dir / "logs" / "host-latest.log.tmp";
  eventually([&] { return read_file(running_log).find("[quarn:stage] running\n") != std::string::npos; });
  const std::optional<pid_t> child = only_child_of(supervisor);
  ASSERT_TRUE(child);
  ASSERT_EQ(::kill(*child, SIGTERM), 0);  // the window shell takes it as a quit request
  const std::optional<int> status = wait_for_child(supervisor);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  const std::string log = read_file(user_dir / "logs" / "host-latest.log");
  std::size_t at = 0;
  for (const char* stage : {"player_start", "window_initializing", "window_ready", "assets_loaded",
                            "audio_initializing", "runtime_paths_bound", "cart_init", "running", "shutdown"}) {
    at = log.find(std::string("[quarn:stage] ") + stage + "\n", at);
    ASSERT_NE(at, std::string::npos) << stage << "\n" << log;
  }
  EXPECT_FALSE(fs::exists(running_log));
  EXPECT_TRUE(crash_reports().empty()) << log;
  EXPECT_TRUE(recorded_calls(records.path(), "zenity").empty());
}

// Starts a program found on PATH with its standard output and error in `out`.
pid_t spawn_logged(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv = c_string_vector(copy);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A windowed run on a private session bus watched by dbus-monitor: the window alone never asks the desktop
// to hold off its screen saver (only the cartridge's display-awake request may).
TEST_F(PlayerBinary, TheWindowLeavesTheScreenSaverAlone) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
  const fs::path socket = scratch.path() / "bus";
  write_file(scratch.path() / "bus.conf",
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:path=" + socket.string() +
                 "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                 "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
  const pid_t daemon = spawn_logged({"dbus-daemon", "--config-file=" + (scratch.path() / "bus.conf").string(), "--nofork"},
                                    scratch.path() / "daemon.txt");
  ASSERT_GT(daemon, 0);
  eventually([&] { return fs::exists(socket); });
  const std::string address = "unix:path=" + socket.string();
  const fs::path watched = scratch.path() / "monitor.txt";
  const pid_t monitor = spawn_logged({"dbus-monitor", "--address", address}, watched);
  ASSERT_GT(monitor, 0);
  eventually([&] { return !read_file(watched).empty(); });

  const pid_t supervisor = start({"DBUS_SESSION_BUS_ADDRESS=" + address});
  const fs::path running_log = user_dir / "logs" / "host-latest.log.tmp";
  eventually([&] { return read_file(running_log).find("[quarn:stage] running\n") != std::string::npos; });
  const std::optional<pid_t> child = only_child_of(supervisor);
  ASSERT_TRUE(child);
  ASSERT_EQ(::kill(*child, SIGTERM), 0);
  EXPECT_TRUE(wait_for_child(supervisor));
  // Every message of the player's is seen before the bus says its connection went: each connection brings
  // a Hello and two owner changes (its name given, its name gone).
  eventually([&] {
    const std::string seen = read_file(watched);
    const auto count = [&](const std::string& what) {
      std::size_t n = 0;
      for (std::size_t at = seen.find(what); at != std::string::npos; at = seen.find(what, at + 1)) ++n;
      return n;
    };
    const std::size_t hellos = count("member=Hello");
    return hellos > 0 && count("member=NameOwnerChanged") >= 2 * hellos;
  });
  ::kill(monitor, SIGTERM);
  wait_for_child(monitor);
  ::kill(daemon, SIGTERM);
  wait_for_child(daemon);

  const std::string calls = read_file(watched);
  EXPECT_NE(calls.find("member=Hello"), std::string::npos) << calls;  // the player did reach the bus
  EXPECT_EQ(calls.find("member=Inhibit"), std::string::npos) << calls;
}

}  // namespace
}  // namespace quarn::platform
