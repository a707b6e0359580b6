// The folder stand-in itself: every call its list names, made by a probe on a folder, waits while the named pipe
// exists and goes on once the pipe is let go; a main thread's call is noted with the path and the call's
// name, another thread's is held but not noted, and nothing is held or noted before the pipe first exists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../platform_test_support.h"

namespace {

namespace fs = std::filesystem;
using quarn::testing::eventually;
using quarn::testing::lines_of;
using quarn::testing::read_file;
using quarn::testing::ScratchDir;

// One probe making one call under the folder "d" of a scratch folder, the stand-in preloaded; its standard
// output is the file "out" in the folder, for the printers to it. With no call, it lists the stand-in's calls
// into "list" beside the folder.
class Probe {
 public:
  explicit Probe(const std::string& call = {}, bool on_a_thread = false) {
    std::vector<std::string> args = {"--list"};
    if (!call.empty()) args = {dir().string(), call};
    if (on_a_thread) args.push_back("thread");
    const fs::path out = call.empty() ? scratch_.path() / "list" : dir() / "out";
    fs::create_directories(dir() / "sub");
    quarn::testing::write_file(dir() / "file", "0123456789\n");
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) return;
    go_ = go[1];
    std::vector<std::string> env = {"LD_PRELOAD=" QUARN_STALL_FOLDER, "QUARN_STALL_FOLDER=" + dir().string(),
                                    "QUARN_STALL_PIPE=" + pipe().string(), "QUARN_STALL_RECORD=" + record().string()};
    std::vector<std::string> argv = {QUARN_STALL_FOLDER_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (std::string& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, go[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(go[0]);
  }
  ~Probe() {
    let_go();
    if (go_ >= 0) ::close(go_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  fs::path dir() const { return scratch_.path() / "d"; }
  fs::path pipe() const { return scratch_.path() / "stall"; }
  fs::path record() const { return scratch_.path() / "record"; }
  std::string err() const { return read_file(err_path()); }
  std::vector<std::string> noted() const { return lines_of(read_file(record())); }
  std::string list() const { return read_file(scratch_.path() / "list"); }

  bool ready() { return eventually([&] { return err().find("ready\n") != std::string::npos || ended(); }) && !ended(); }
  void stall() { ASSERT_EQ(::mkfifo(pipe().c_str(), 0600), 0); }
  void go() { ASSERT_EQ(::write(go_, "g", 1), 1); }
  bool waiting() {
    return eventually([&] { return err().find("[stall-folder] waiting on") != std::string::npos || ended(); }) &&
           !ended();
  }
  // The disk answers again: every call waiting on the pipe goes on, and no later one waits.
  void let_go() {
    const int fd = ::open(pipe().c_str(), O_RDWR | O_CLOEXEC);
    std::error_code ignored;
    fs::remove(pipe(), ignored);
    if (fd >= 0) ::close(fd);
  }
  int exit_status() {
    eventually([&] { return ended(); });
    return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  bool ended() {
    if (!exited_ && pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_ || pid_ <= 0;
  }

 private:
  fs::path err_path() const { return scratch_.path() / "err"; }

  ScratchDir scratch_;
  pid_t pid_ = -1;
  int go_ = -1;
  int status_ = 0;
  bool exited_ = false;
};

// The calls the stand-in says it catches.
std::vector<std::string> caught_calls() {
  Probe lister;
  EXPECT_EQ(lister.exit_status(), 0) << lister.err();
  return lines_of(lister.list());
}

// `call`, made by the probe's main thread once the pipe exists, is noted under its own name with the path it
// reached, waits until the pipe is let go, then completes.
void expect_caught(const std::string& call) {
  Probe probe(call);
  ASSERT_TRUE(probe.ready()) << "status " << probe.exit_status() << " (3: the probe cannot make it)\n" << probe.err();
  ASSERT_NO_FATAL_FAILURE(probe.stall());
  ASSERT_NO_FATAL_FAILURE(probe.go());
  ASSERT_TRUE(probe.waiting()) << probe.err();
  const std::vector<std::string> noted = probe.noted();
  ASSERT_FALSE(noted.empty());
  EXPECT_TRUE(noted[0].starts_with(call + " " + probe.dir().string())) << noted[0];
  EXPECT_EQ(probe.err().find("done"), std::string::npos) << "the call went on while the pipe was held";
  probe.let_go();
  EXPECT_EQ(probe.exit_status(), 0) << probe.err();
  EXPECT_NE(probe.err().find("done\n"), std::string::npos) << probe.err();
}

TEST(StallFolder, EveryCallItListsWaitsAndIsNotedOnTheMainThread) {
  const std::vector<std::string> calls = caught_calls();
  ASSERT_GE(calls.size(), 30u);
  for (const std::string& call : calls) {
    SCOPED_TRACE(call);
    expect_caught(call);
  }
}

// Another thread's call waits as well, and is not noted.
TEST(StallFolder, AnotherThreadsCallWaitsUnnoted) {
  for (const char* call : {"write", "openat", "readdir"}) {
    SCOPED_TRACE(call);
    Probe probe(call, true);
    ASSERT_TRUE(probe.ready()) << probe.err();
    ASSERT_NO_FATAL_FAILURE(probe.stall());
    ASSERT_NO_FATAL_FAILURE(probe.go());
    ASSERT_TRUE(probe.waiting()) << probe.err();
    probe.let_go();
    EXPECT_EQ(probe.exit_status(), 0) << probe.err();
    EXPECT_EQ(probe.noted(), std::vector<std::string>{});
  }
}

// Before the pipe first exists nothing waits and nothing is noted.
TEST(StallFolder, NothingWaitsOrIsNotedBeforeTheSwitch) {
  Probe probe("fsync");
  ASSERT_TRUE(probe.ready()) << probe.err();
  ASSERT_NO_FATAL_FAILURE(probe.go());
  EXPECT_EQ(probe.exit_status(), 0) << probe.err();
  EXPECT_EQ(probe.err().find("waiting"), std::string::npos) << probe.err();
  EXPECT_EQ(probe.noted(), std::vector<std::string>{});
}

}  // namespace
