// The real player, supervised, with its whole home on a file system of the test's own (FUSE, quarn_hold_fs)
// that holds every call in the kernel once the game runs, as a network home whose server went away does: its
// user folder, its cache (XDG_CACHE_HOME, where the graphics driver keeps its shader cache), the X authority
// file (XAUTHORITY) and the file its terminal writes to. Unlike a stand-in in user space, the kernel holds the
// calls of every library and thread alike, and a signal does not end the wait. The game walked through every
// screen and key goes on presenting frames while its main thread makes no call on the home (the file system
// notes every call a main thread makes); each way to end ends the run within its bound; and a slow home
// (every call answered late) holds neither the frames nor the end. Where the machine cannot mount such a
// file system (no /dev/fuse, no permission), the tests say so and are skipped.
#include "../stalled_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/program_search.h"

namespace {

namespace fs = std::filesystem;
namespace walk = quarn::testing::walk;
using namespace quarn::testing::stalled;
using namespace std::chrono_literals;
using quarn::testing::eventually;

constexpr const char* kAsanWithPreload = "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";

// Runs a program to its end: whether it ended with status 0.
bool run_program(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const pid_t pid = spawn(args, {"PATH=/usr/bin:/bin"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder seen at a mount point through quarn_hold_fs, which the test tells to hold, slow or let go of every
// call. The mount is taken away when this goes, also when a test failed: the file system lets every call go
// and ends as its input ends, and the mount point is unmounted lazily after it.
class HeldFileSystem {
 public:
  HeldFileSystem() {
    std::string pattern = (fs::temp_directory_path() / "quarn_kernel_stall-XXXXXX").string();
    scratch_ = ::mkdtemp(pattern.data());
    fs::create_directories(backing());
    fs::create_directories(mount());
    if (!fs::exists("/dev/fuse")) {
      why_not_ = "this machine has no /dev/fuse";
      return;
    }
    int commands[2], answers[2];
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
      why_not_ = "no pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, commands[0], 0);
    posix_spawn_file_actions_adddup2(&actions, answers[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, (scratch_ / "hold_fs.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    server_ = spawn({QUARN_HOLD_FS, backing().string(), mount().string(), record().string()}, {"PATH=/usr/bin:/bin"},
                    &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(commands[0]);
    ::close(answers[1]);
    commands_ = commands[1];
    std::string said;
    for (char c; ::read(answers[0], &c, 1) == 1 && c != '\n';) said += c;
    ::close(answers[0]);
    if (said != "ready") {
      why_not_ = said.empty() ? "quarn_hold_fs ended without a word" : said;
      why_not_ += " " + quarn::testing::read_file(scratch_ / "hold_fs.err");
    }
  }
  ~HeldFileSystem() {
    if (commands_ >= 0) {
      tell("quit");
      ::close(commands_);
    }
    if (server_ > 0) {
      // It lets every call go and ends by itself; one that does not is ended, which ends its connection.
      if (!eventually([&] { return ::waitpid(server_, nullptr, WNOHANG) == server_; })) {
        ::kill(server_, SIGKILL);
        ::waitpid(server_, nullptr, 0);
      }
    }
    run_program({"/usr/bin/fusermount3", "-u", "-z", mount().string()});
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }
  HeldFileSystem(const HeldFileSystem&) = delete;
  HeldFileSystem& operator=(const HeldFileSystem&) = delete;

  // Empty when mounted, else why not.
  const std::string& why_not() const { return why_not_; }
  const fs::path& scratch() const { return scratch_; }
  fs::path backing() const { return scratch_ / "backing"; }
  fs::path mount() const { return scratch_ / "mount"; }
  fs::path record() const { return scratch_ / "record"; }

  void hold() { tell("hold"); }
  void note_calls() { tell("record"); }
  void go() { tell("go"); }
  void slow(std::chrono::milliseconds each) { tell("slow " + std::to_string(each.count())); }
  // The calls that the main thread of `pid` made since the file system began noting.
  std::vector<std::string> main_thread_calls(pid_t pid) const { return main_thread_lines(record(), pid); }

 private:
  void tell(const std::string& command) {
    const std::string line = command + "\n";
    if (commands_ >= 0) (void)!::write(commands_, line.data(), line.size());
  }

  fs::path scratch_;
  std::string why_not_;
  pid_t server_ = -1;
  int commands_ = -1;
};

// An X server that admits only clients with its cookie, which the test keeps in an authority file of its own
// and the player finds in the one XAUTHORITY names, on the held home.
class CookieServer {
 public:
  explicit CookieServer(const fs::path& dir) : auth_(dir / "test.Xauthority") {
    std::random_device random;
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random() & 0xFF);
    cookie_ = hex;
    // The server takes every cookie of the file it is given, whatever display it names.
    if (!run_program({"/usr/bin/xauth", "-f", auth_.string(), "add", ":0", "MIT-MAGIC-COOKIE-1", cookie_})) return;
    server_.emplace(std::vector<std::string>{"-auth", auth_.string()});
    if (!server_->ready() ||
        !run_program({"/usr/bin/xauth", "-f", auth_.string(), "add", server_->name(), "MIT-MAGIC-COOKIE-1", cookie_})) {
      server_.reset();
      return;
    }
    // The test's own connections (its keyboard, its close requests) use the same cookie.
    if (const char* before = std::getenv("XAUTHORITY")) before_ = before;
    ::setenv("XAUTHORITY", auth_.c_str(), 1);
  }
  ~CookieServer() {
    if (!server_) return;
    server_.reset();
    if (before_) {
      ::setenv("XAUTHORITY", before_->c_str(), 1);
    } else {
      ::unsetenv("XAUTHORITY");
    }
  }
  bool ready() const { return server_.has_value(); }
  std::string name() const { return server_->name(); }
  const fs::path& auth_file() const { return auth_; }

 private:
  fs::path auth_;
  std::string cookie_;
  std::optional<OwnServer> server_;
  std::optional<std::string> before_;
};

// A run whose home is on the held file system: the home with the files of a game that reaches the hiscore
// table, its cache, its X authority file and its terminal's file all there; its fake programs and the count
// of pictures shown beside it, off the home.
class HeldHome : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!files_.why_not().empty()) GTEST_SKIP() << "cannot mount a file system of the test's own: " << files_.why_not();
    server_.emplace(files_.scratch());
    if (!server_->ready()) GTEST_SKIP() << "needs Xvfb and xauth";
    walk::put_two_player_files(files_.backing() / "home");
    fs::create_directories(files_.backing() / "home" / ".cache");
    fs::copy_file(server_->auth_file(), files_.backing() / "home" / ".Xauthority");
    fs::create_directories(files_.scratch() / "bin");
    // As a user's own programs are: Debian's ~/.profile puts the folder first on PATH when it exists.
    fs::create_directories(files_.backing() / "home" / ".local" / "bin");
  }
  // The file system lets go of every call before anything that may wait on it is ended (a process waiting
  // in the kernel on it is not ended even by SIGKILL until then).
  void TearDown() override {
    files_.go();
    next_.reset();
    run_.reset();
  }

  fs::path home() const { return files_.mount() / "home"; }

  // A launch, with the home's ~/.local/bin first on PATH when `home_bin_first`, and with its user folder under
  // `appdata` (APPDATA), off the home, when given.
  std::unique_ptr<StalledRun> launch(bool home_bin_first = false, const std::optional<fs::path>& appdata = {}) {
    const fs::path shown = files_.scratch() / "shown";
    ShownFrames::make(shown);
    RunPlace place{home(), home() / ".xsession-errors", files_.scratch() / "bin", files_.backing() / "home"};
    if (home_bin_first) place.path_first = {home() / ".local" / "bin"};
    std::vector<std::string> env = {"LD_PRELOAD=" QUARN_SWAP_COUNTER, kAsanWithPreload,
                                    "XDG_CACHE_HOME=" + (home() / ".cache").string(),
                                    "XAUTHORITY=" + (home() / ".Xauthority").string(),
                                    "QUARN_SWAP_COUNT_FILE=" + shown.string(), "QUARN_ENTROPY_SEED=7"};
    if (appdata) env.push_back("APPDATA=" + appdata->string());
    HeldFileSystem& files = files_;
    return std::make_unique<StalledRun>(std::make_unique<SupervisedRun>(server_->name(), env, place), server_->name(),
                                        shown, CaughtCalls{[&files](pid_t pid) { return files.main_thread_calls(pid); },
                                                           !listing_only()},
                                        appdata ? user_folder_under(*appdata)
                                                    : walk::game_folder(files_.backing() / "home"));
  }
  // The user folder under APPDATA.
  static fs::path user_folder_under(const fs::path& appdata) { return appdata / "Quarn" / "appdata" / "szorbix"; }
  // Set for a run that lists every call the main thread makes: the home is not held, only its calls noted.
  static bool listing_only() { return std::getenv("QUARN_KERNEL_STALL_LIST_ONLY") != nullptr; }
  // Starts the run, and holds the home once the game runs.
  void start_and_hold(bool home_bin_first = false) {
    run_ = launch(home_bin_first);
    ASSERT_TRUE(run_->start());
    listing_only() ? files_.note_calls() : files_.hold();
  }

  HeldFileSystem files_;
  std::optional<CookieServer> server_;
  std::unique_ptr<StalledRun> run_;
  std::unique_ptr<StalledRun> next_;
};

// The keys the walk presses on the title, from the host's own list of keys and chords and the game's: each
// host chord (Control and Shift with N, F, S) twice, so that each switch goes there and back, and a key of
// each of the game's actions that acts on the title without leaving it.
std::vector<WalkKey> title_keys() {
  const std::vector<KeySym> chord = {XK_Control_L, XK_Shift_L};
  return {
      // The host's chords: the video path, fullscreen and the scale (with its notice), each twice.
      {XK_n, chord}, {XK_n, chord}, {XK_f, chord}, {XK_f, chord}, {XK_s, chord}, {XK_s, chord},
      // The game's display keys: fullscreen and the screen size (the cartridge's requests), the video
      // standard (a new picture size), each twice.
      {XK_f, {}}, {XK_f, {}}, {XK_s, {}}, {XK_s, {}}, {XK_v, {}}, {XK_v, {}},
      // Its music keys: the songs, the music switch and the volume.
      {XK_F6, {}}, {XK_F10, {}}, {XK_e, {}}, {XK_e, {}}, {XK_minus, {}}, {XK_equal, {}},
  };
}

// The whole game with the home held from the title on: the frames go on, and the main thread makes no call
// on the home (the notice's font and drawing, the monitors asked at each change of the window, the lines it
// prints: none of it reaches the disk).
TEST_F(HeldHome, EveryScreenAndKeyGoesOnAndTheMainThreadNeverTouchesTheHome) {
  ASSERT_NO_FATAL_FAILURE(start_and_hold());
  walk_every_screen(*run_, title_keys());
}

// A home that answers every call, but late (a dying disk, a congested network home): the frames go on, and
// the end, which saves a volume changed meanwhile, is slow but moves, and completes as a quit does: status 0,
// the change saved, no temporary left.
TEST_F(HeldHome, ASlowHomeHoldsNeitherTheFramesNorTheEnd) {
  run_ = launch();
  ASSERT_TRUE(run_->start());
  const fs::path folder = walk::game_folder(files_.backing() / "home");
  const std::string house_before = quarn::testing::read_file(folder / "SZORBIX.HOUSE");
  files_.slow(1500ms);
  ASSERT_TRUE(run_->frames(120));
  ASSERT_TRUE(run_->press(XK_minus));
  ASSERT_TRUE(run_->frames(120));
  const std::vector<std::string> frame_loop_calls = run_->caught();
  ASSERT_TRUE(ask_to_end(*run_, server_->name(), End::EscapeY));
  const int status = run_->run().wait_exit();
  files_.go();
  EXPECT_EQ(status, 0) << run_->run().terminal();
  EXPECT_NE(quarn::testing::read_file(folder / "SZORBIX.HOUSE"), house_before) << "the volume change was lost";
  for (const fs::path& file : quarn::testing::files_in(folder)) {
    EXPECT_FALSE(file.filename().string().ends_with(".tmp")) << file << " was left behind";
  }
  EXPECT_EQ(frame_loop_calls, std::vector<std::string>{}) << "the frame loop made calls on the home:\n"
                                                           << listed(frame_loop_calls);
}

// Each way to end, with the whole home held and a folder of it first on PATH (where the crash's dialog is
// looked for): the run ends within its bound, and a crash brings its dialog. Once the home answers again, a
// next launch on it takes the user folder (no process of the first run is left holding it).
class HeldHomeEnds : public HeldHome, public ::testing::WithParamInterface<EndRow> {};

TEST_P(HeldHomeEnds, EndWithinTheBoundAndLeaveTheFolderFree) {
  ASSERT_NO_FATAL_FAILURE(start_and_hold(true));
  StalledRun& run = *run_;
  ASSERT_TRUE(run.frames(240));
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(ask_to_end(run, server_->name(), GetParam().end));
  const int status = run.run().wait_exit(kEndBound - (std::chrono::steady_clock::now() - asked));
  const bool ended = run.ended();
  // What its terminal said is on the held disk: whether the game still presents frames tells a key that was
  // not taken from an end that does not move.
  const int64_t shown = run.shown();
  const bool presenting = status == -1 && !ended && eventually([&] { return run.shown() > shown; });
  files_.go();
  EXPECT_NE(status, -1) << "the run did not end within " << kEndBound.count() << " s (game "
                        << (ended        ? "ended"
                            : presenting ? "still presenting frames"
                                         : "still running, no frames")
                        << "):\n"
                        << run.run().terminal();
  EXPECT_TRUE(ended || status == -1) << "the game outlived its supervisor";
  if (GetParam().end == End::Crash) {
    EXPECT_NE(run.run().dialogs(), "") << "no crash dialog came";
  }
  if (status == -1) return;
  next_ = launch(true);
  ASSERT_TRUE(next_->run().started());
  const fs::path folder = walk::game_folder(files_.backing() / "home");
  EXPECT_TRUE(eventually([&] { return folder_lock_holder(folder) == next_->run().supervisor(); }))
      << "the next launch did not take the folder; it said:\n" << next_->run().terminal();
}

// The text after "saved to:" in the last dialog recorded, the path it names.
std::string path_in_dialog(const std::string& dialogs) {
  constexpr std::string_view kSaved = "A diagnostic report was saved to:\n";
  const size_t at = dialogs.rfind(kSaved);
  if (at == std::string::npos) return "";
  const size_t from = at + kSaved.size();
  return dialogs.substr(from, dialogs.find('\n', from) - from);
}

// A crash on a home that answers every call, but late: the dialog names a file that is there once the run has
// ended (the crash report, or the folder it goes into when its name came too late), never a name the log
// has only while it is written.
TEST_F(HeldHome, ACrashOnASlowHomeNamesAFileThatExists) {
  run_ = launch(true);
  ASSERT_TRUE(run_->start());
  files_.slow(1500ms);
  ASSERT_TRUE(run_->frames(60));
  ASSERT_TRUE(ask_to_end(*run_, server_->name(), End::Crash));
  const int status = run_->run().wait_exit();
  files_.go();
  EXPECT_EQ(status, 0) << run_->run().terminal();
  const std::string named = path_in_dialog(run_->run().dialogs());
  ASSERT_NE(named, "") << "no crash dialog came: " << run_->run().dialogs();
  EXPECT_FALSE(named.ends_with(".tmp")) << named;
  // Read through the folder behind the mount.
  const fs::path behind = files_.backing() / fs::path(named).lexically_relative(files_.mount());
  EXPECT_TRUE(fs::exists(behind)) << named << " is not there";
}

// A second launch while the game runs, with the whole home held and a folder of it first on PATH; the user
// folder lies off the home (under APPDATA), so the launch can tell that the folder is in use: it says so, its
// dialog comes (its program found past the folder that does not answer), and it ends within its bound.
TEST_F(HeldHome, AFolderInUseIsSaidWithTheHomeHeld) {
  const fs::path appdata = files_.scratch() / "appdata";
  run_ = launch(true, appdata);
  ASSERT_TRUE(run_->start());
  files_.hold();
  ASSERT_TRUE(run_->frames(60));
  const fs::path terminal = files_.scratch() / "terminal-2";
  SupervisedRun second(server_->name(), {"APPDATA=" + appdata.string()},
                       RunPlace{home(), terminal, files_.scratch() / "bin", files_.backing() / "home",
                                {home() / ".local" / "bin"}});
  ASSERT_TRUE(second.started());
  const int status = second.wait_exit(kEndBound);
  // A process waiting in the kernel on the home ends only once it answers again.
  files_.go();
  EXPECT_EQ(status, 1) << "the launch did not end within " << kEndBound.count() << " s";
  EXPECT_NE(second.dialogs().find("already running"), std::string::npos) << second.dialogs();
  EXPECT_NE(quarn::testing::read_file(terminal).find("already running"), std::string::npos);
}

// A crash with a folder on PATH after /usr/bin that does not answer (a network mount gone away), the home
// answering: the dialog comes, and neither the supervisor's keeper nor the dialog's search stays behind it
// (the search looks in no folder after the one with the dialog's program, and none of them holds the
// supervisor's pipes), so a new launch starts, not told that a crash report is showing.
TEST_F(HeldHome, ACrashWithAFolderLateOnPathThatDoesNotAnswerLeavesNothingBehind) {
  const fs::path home = files_.scratch() / "answering-home";
  fs::create_directories(home / "bin");
  fs::create_directories(files_.backing() / "bin");
  RunPlace place{home, home / "terminal", home / "bin", home, {}, {files_.mount() / "bin"}};
  files_.hold();
  SupervisedRun crash(server_->name(), {"QUARN_TEST_PANIC=window"}, place);
  crash.let_go_at_end([this] { files_.go(); });
  ASSERT_TRUE(crash.started());
  EXPECT_EQ(crash.wait_exit(kEndBound), 0) << crash.terminal();
  EXPECT_NE(crash.dialogs(), "") << "no crash dialog came";
  const std::vector<pid_t> left = quarn::testing::run_processes::left_after(crash.mark(), quarn::testing::kHangBound);
  std::string named;
  for (const pid_t pid : left) named += "  " + quarn::testing::run_processes::described(pid) + "\n";
  EXPECT_TRUE(left.empty()) << "left behind the crash's run:\n" << named;
  place.terminal = home / "terminal-2";
  SupervisedRun next(server_->name(), {}, place);
  ASSERT_TRUE(next.started());
  EXPECT_TRUE(eventually([&] { return folder_lock_holder(next.folder()) == next.supervisor(); }))
      << "the next launch did not take the folder; it said:\n" << next.terminal();
  EXPECT_EQ(next.terminal().find("crash report"), std::string::npos) << next.terminal();
}

// A search along a PATH with a folder that does not answer (a network mount gone away), after the folder
// with the program and before it: the answer is that folder's program, and no process of the search holds
// anything this process had open (a pipe's reader sees its end) while the folder is still held. A folder
// after the one with the program is never looked in.
TEST(HeldPathFolder, ASearchFindsTheProgramAndKeepsNothingOfTheCaller) {
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  for (const bool held_first : {false, true}) {
    SCOPED_TRACE(held_first ? "the held folder first" : "the held folder after the program's");
    HeldFileSystem files;
    if (!files.why_not().empty()) GTEST_SKIP() << "cannot mount a file system of the test's own: " << files.why_not();
    fs::create_directories(files.backing() / "bin");
    const fs::path held = files.mount() / "bin";
    const fs::path bin = files.scratch() / "bin";
    quarn::testing::install_recording_program(bin, "prog", files.scratch());
    files.hold();
    const std::string path = held_first ? held.string() + ":" + bin.string() : bin.string() + ":" + held.string();
    ::setenv("PATH", path.c_str(), 1);
    int caller[2];
    ASSERT_EQ(::pipe2(caller, O_NONBLOCK), 0);  // inheritable, as one handed on by whatever launched the caller
    EXPECT_EQ(quarn::platform::ProgramSearch("prog").path(), (bin / "prog").string());
    std::string holders;
    for (const pid_t pid : quarn::testing::run_processes::holders_of(caller[1])) {
      holders += "  " + quarn::testing::run_processes::described(pid) + "\n";
    }
    ::close(caller[1]);
    char byte;
    EXPECT_TRUE(eventually([&] { return ::read(caller[0], &byte, 1) == 0; })) << "the caller's pipe is held by:\n"
                                                                             << holders;
    ::close(caller[0]);
    if (!held_first) {
      EXPECT_EQ(quarn::testing::read_file(files.record()), "") << "a folder after the program's was looked in";
    }
    files.go();
  }
  ::setenv("PATH", saved_path.c_str(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, HeldHomeEnds,
                         ::testing::Values(EndRow{"escape_y", End::EscapeY}, EndRow{"close_button", End::CloseButton},
                                           EndRow{"sigterm", End::EndingSignal}, EndRow{"sigint", End::Interrupt},
                                           EndRow{"lost_display", End::LostDisplay}, EndRow{"crash", End::Crash}),
                         end_row_name);

}  // namespace
