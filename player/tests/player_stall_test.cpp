// The real player, supervised, on a user folder whose disk stops answering once the game runs (a preloaded
// stand-in holds every file call under the folder, on every thread, and notes those of the main threads): the
// game walked through every screen goes on presenting frames and its main thread makes no call there; each way
// to end ends the run within the end watch's bound, and the next launch on the folder is not refused. Every
// wait is on the game itself (its updates, its frames, its state read from its memory), bound only by a hang.
#include <gtest/gtest.h>

#include "game_walk_support.h"
#include "platform/end_watch.h"
// Xlib's macros come after the player's and gtest's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform_test_support.h"
#include "supervised_run.h"

namespace {

namespace fs = std::filesystem;
namespace walk = quarn::testing::walk;
using namespace quarn::testing::supervised;
using quarn::testing::eventually;
using quarn::testing::lines_of;
using quarn::testing::read_file;
using quarn::testing::ScratchDir;

constexpr const char* kAsanWithPreload = "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";
// How long an end may take, cut by the end watch included: the watch's bound, and as long again for the
// supervisor's own end and a busy machine. Only an end that never comes takes longer.
constexpr auto kEndBound = quarn::platform::kEndStall * 3;

// The pictures the game has shown, counted by the preloaded swap counter in a shared file.
class ShownFrames {
 public:
  explicit ShownFrames(const fs::path& file) : path_(file) { quarn::testing::write_file(file, std::string(8, '\0')); }
  ~ShownFrames() {
    if (count_ != nullptr) ::munmap(const_cast<int64_t*>(count_), sizeof *count_);
  }
  int64_t count() {
    if (count_ == nullptr) {
      const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      void* at = fd >= 0 ? ::mmap(nullptr, sizeof *count_, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
      if (fd >= 0) ::close(fd);
      if (at == MAP_FAILED) return 0;
      count_ = static_cast<const int64_t*>(at);
    }
    return __atomic_load_n(count_, __ATOMIC_ACQUIRE);
  }

 private:
  fs::path path_;
  const int64_t* count_ = nullptr;
};

// A user folder on a disk that stops answering when the test says: the folder (with the files of a game that
// reaches the hiscore table), the stand-in's pipe and record, and the count of pictures shown.
class StalledFolder {
 public:
  StalledFolder() { walk::put_two_player_files(scratch_.path() / "home"); }
  fs::path folder() const { return walk::game_folder(scratch_.path() / "home"); }
  fs::path pipe() const { return scratch_.path() / "stall"; }
  fs::path record(int launch) const { return scratch_.path() / ("record-" + std::to_string(launch)); }

  // What a launch needs: the stand-ins preloaded, this folder as its user folder.
  std::vector<std::string> environment(int launch) const {
    std::vector<std::string> env = {"LD_PRELOAD=" QUARN_STALL_FOLDER ":" QUARN_SWAP_COUNTER,
                                    kAsanWithPreload,
                                    "APPDATA=" + (scratch_.path() / "home" / ".config").string(),
                                    "QUARN_STALL_FOLDER=" + folder().string(),
                                    "QUARN_STALL_PIPE=" + pipe().string(),
                                    "QUARN_STALL_RECORD=" + record(launch).string(),
                                    "QUARN_SWAP_COUNT_FILE=" + (scratch_.path() / "shown").string(),
                                    "QUARN_ENTROPY_SEED=7"};
    // Set for a run that lists every call the main thread makes, the main thread's calls do not wait.
    if (const char* spare = std::getenv("QUARN_STALL_SPARE_MAIN")) env.push_back(std::string("QUARN_STALL_SPARE_MAIN=") + spare);
    return env;
  }
  fs::path shown_file() const { return scratch_.path() / "shown"; }

  void stall() { ASSERT_EQ(::mkfifo(pipe().c_str(), 0600), 0); }
  // The disk answers again: every call waiting goes on, and none waits later.
  void let_go() {
    const int fd = ::open(pipe().c_str(), O_RDWR | O_CLOEXEC);
    std::error_code ignored;
    fs::remove(pipe(), ignored);
    if (fd >= 0) ::close(fd);
  }
  // The calls the main thread of the process `pid` made under the folder, noted for launch `launch`.
  std::vector<std::string> main_thread_calls(int launch, pid_t pid) const {
    std::vector<std::string> calls;
    const std::string mark = " [" + std::to_string(pid) + "]";
    for (const std::string& line : lines_of(read_file(record(launch)))) {
      if (line.find(mark) != std::string::npos) calls.push_back(line);
    }
    return calls;
  }

 private:
  ScratchDir scratch_;
};

// The process holding the lock of the folder `dir` (the kernel's lock on a descriptor of the folder), 0 when
// none does.
pid_t folder_lock_holder(const fs::path& dir) {
  struct stat folder {};
  if (::stat(dir.c_str(), &folder) != 0) return 0;
  const std::string inode = ":" + std::to_string(folder.st_ino);
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
  for (const std::string& line : lines_of(read_file("/proc/locks"))) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, device;
    pid_t pid = 0;
    if (fields >> number >> kind >> advisory >> mode >> pid >> device && kind == "FLOCK" && device.ends_with(inode)) {
      return pid;
    }
  }
  return 0;
}

std::string listed(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

// One supervised launch on the stalled folder, on a display of the test's own, once the game runs: its window,
// keyboard, state and counts.
class StalledRun {
 public:
  StalledRun(StalledFolder& folder, const std::string& display, int launch)
      : folder_(folder), display_(display), launch_(launch), run_(display, folder.environment(launch)),
        shown_(folder.shown_file()) {}

  // Waits for the stage "running" and a few frames shown, with the disk still answering.
  ::testing::AssertionResult start() {
    if (!run_.started()) return ::testing::AssertionFailure() << "the player did not start";
    const fs::path log = folder_.folder() / "logs" / "host-latest.log.tmp";
    if (!eventually([&] { return read_file(log).find("[quarn:stage] running\n") != std::string::npos; })) {
      return ::testing::AssertionFailure() << "never running:\n" << run_.terminal();
    }
    game_ = run_.game();
    state_.emplace(game_);
    updates_.emplace(game_, "_ZN5quarn8platform12_GLOBAL__N_19g_updatesE");
    if (!state_->found() || !updates_->found()) {
      return ::testing::AssertionFailure() << "the game's state is not in the player's memory";
    }
    keys_.emplace(display_, game_);
    if (!keys_->ready()) return ::testing::AssertionFailure() << "no window or no XTest on " << display_;
    return frames(10);
  }

  // Waits until `done` holds; fails at once when the main thread was caught on the disk (unless spared).
  ::testing::AssertionResult until(const std::string& what, const std::function<bool()>& done) {
    const bool spared = std::getenv("QUARN_STALL_SPARE_MAIN") != nullptr;
    const bool came = eventually([&] { return done() || (!spared && !caught().empty()) || ended(); }) && done();
    if (came) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waiting for " << what << " (" << walk::game_state_text(*state_)
                                         << ", " << shown_.count() << " frames shown), the main thread made:\n"
                                         << listed(caught()) << (ended() ? "and the run ended\n" : "");
  }
  // The game's updates and shown frames go on by `n` each.
  ::testing::AssertionResult frames(int64_t n) {
    const uint64_t updates = updates_->read<uint64_t>() + static_cast<uint64_t>(n);
    const int64_t shown = shown_.count() + n;
    return until(std::to_string(n) + " more updates and frames",
                 [&] { return updates_->read<uint64_t>() >= updates && shown_.count() >= shown; });
  }
  // A key held for a few updates, then let go for a few: the game sees it held, however it reads it.
  ::testing::AssertionResult press(KeySym key, const std::vector<KeySym>& modifiers = {}) {
    for (KeySym m : modifiers) keys_->down(m);
    keys_->down(key);
    const ::testing::AssertionResult held = frames(6);
    keys_->up(key);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) keys_->up(*m);
    return held ? frames(6) : held;
  }
  std::vector<std::string> caught() const { return folder_.main_thread_calls(launch_, game_); }
  std::vector<std::string> supervisor_calls() const { return folder_.main_thread_calls(launch_, run_.supervisor()); }
  bool ended() {
    const std::string stat = read_file("/proc/" + std::to_string(game_) + "/stat");
    return stat.empty() || stat.find(") Z") != std::string::npos;
  }

  // The console's system block, where the host says it runs on a development workstation.
  bool set_workstation(uint32_t on) const { return walk::set_workstation(game_, on); }

  const walk::HeldGame& game() const { return *state_; }
  walk::ServerKeyboard& keys() { return *keys_; }
  SupervisedRun& run() { return run_; }
  pid_t game_pid() const { return game_; }
  int64_t shown() { return shown_.count(); }

 private:
  StalledFolder& folder_;
  std::string display_;
  int launch_;
  SupervisedRun run_;
  ShownFrames shown_;
  pid_t game_ = 0;
  std::optional<walk::HeldGame> state_;
  std::optional<walk::PlayerWord> updates_;
  std::optional<walk::ServerKeyboard> keys_;
};

const szorbix::GameState& g = szorbix::game_state();  // names the game's fields

// A run on a display of the test's own whose folder the test stalls once the game runs.
class StalledUserFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ready()) GTEST_SKIP() << "needs Xvfb";
  }
  // Starts the run and stalls the folder once the game runs.
  void start_and_stall() {
    run_.emplace(folder_, server_.name(), 0);
    ASSERT_TRUE(run_->start());
    ASSERT_NO_FATAL_FAILURE(folder_.stall());
  }

  OwnServer server_;
  StalledFolder folder_;
  std::optional<StalledRun> run_;
};

// The whole game with the disk stalled from the title on: the title's song and volume keys, the host's scale
// and fullscreen keys, the options screen in and out, a game with a pause, the shop, each player's continue
// screen, both name entries and the title after them. The frames go on, and the main thread makes no file call
// under the user folder.
TEST_F(StalledUserFolder, EveryScreenGoesOnAndTheMainThreadNeverTouchesTheFolder) {
  ASSERT_NO_FATAL_FAILURE(start_and_stall());
  StalledRun& run = *run_;
  const int64_t shown_at_stall = run.shown();
  // The title takes keys from about its 70th update.
  ASSERT_TRUE(run.until("the title to take keys", [&] { return run.game().read(g.top_mode) == szorbix::MODE_TITLE; }));
  ASSERT_TRUE(run.frames(240));

  // Song and volume keys, then the host's scale keys (twice round) and fullscreen (there and back).
  struct Keys {
    KeySym key;
    std::vector<KeySym> modifiers;
  };
  const Keys title_keys[] = {{XK_F10, {}}, {XK_e, {}}, {XK_e, {}}, {XK_minus, {}}, {XK_equal, {}},
                             {XK_s, {XK_Control_L, XK_Shift_L}}, {XK_s, {XK_Control_L, XK_Shift_L}},
                             {XK_f, {}}, {XK_f, {}}, {XK_f, {XK_Control_L, XK_Shift_L}},
                             {XK_f, {XK_Control_L, XK_Shift_L}}};
  for (const Keys& k : title_keys) {
    SCOPED_TRACE(XKeysymToString(k.key));
    ASSERT_TRUE(run.press(k.key, k.modifiers));
    ASSERT_TRUE(run.frames(30));
  }

  // The options screen: the menu's cursor down to its line, FIRE; FIRE twice leaves it (the second on SAVE).
  for (int tries = 0; tries < 60 && run.game().read(g.top_mode) != szorbix::MODE_OPTIONS; ++tries) {
    const bool on_options = run.game().read(g.title.cursor_shown) != 0 && run.game().read(g.title.cursor_line) == 1;
    ASSERT_TRUE(run.press(on_options ? XK_space : XK_Down));
  }
  ASSERT_TRUE(run.until("the options screen", [&] { return run.game().read(g.top_mode) == szorbix::MODE_OPTIONS; }));
  ASSERT_TRUE(run.frames(60));
  for (int tries = 0; tries < 10 && run.game().read(g.top_mode) == szorbix::MODE_OPTIONS; ++tries) {
    ASSERT_TRUE(run.press(XK_space));
    ASSERT_TRUE(run.frames(30));
  }
  ASSERT_TRUE(run.until("the title again", [&] { return run.game().read(g.top_mode) == szorbix::MODE_TITLE; }));
  ASSERT_TRUE(run.frames(60));

  // A game: paused and let go on, then the shop (the workstation's bench opens it) and out of it.
  ASSERT_TRUE(run.press(XK_Return));
  ASSERT_TRUE(run.until("the board", [&] {
    return run.game().read(g.top_mode) == szorbix::MODE_GAME && run.game().read(g.phase) == szorbix::PHASE_PLAYING;
  }));
  ASSERT_TRUE(run.press(XK_p));
  ASSERT_TRUE(run.until("the pause", [&] { return run.game().read(g.paused) != 0; }));
  ASSERT_TRUE(run.frames(60));
  ASSERT_TRUE(run.press(XK_p));
  ASSERT_TRUE(run.until("the end of the pause", [&] { return run.game().read(g.paused) == 0; }));
  ASSERT_TRUE(run.set_workstation(1));
  ASSERT_TRUE(run.press(XK_3, {XK_Control_L}));
  ASSERT_TRUE(run.until("the shop", [&] { return run.game().read(g.phase) == szorbix::PHASE_SHOP; }));
  ASSERT_TRUE(run.frames(60));
  ASSERT_TRUE(run.press(XK_Escape));
  ASSERT_TRUE(run.until("the board after the shop", [&] { return run.game().read(g.phase) != szorbix::PHASE_SHOP; }));
  ASSERT_TRUE(run.set_workstation(0));

  // Both players' games to their name entries, through the continue screens; each types a name.
  std::set<int32_t> phases;
  ASSERT_TRUE(walk::play_to_a_name_entry(run.game(), run.keys(), [&] { return bool(run.frames(60)); },
                                         [&](int32_t phase) { phases.insert(phase); }))
      << listed(run.caught());
  EXPECT_TRUE(phases.count(szorbix::PHASE_CONTINUE)) << "no continue screen was met";
  for (const char* name : {"mix\r", "bunt\r"}) {
    const int player = walk::entry_of(run.game());
    ASSERT_NE(player, 0);
    ASSERT_TRUE(run.until("the entry to take keys", [&] { return run.game().read(g.hiscores.entry_delay) <= 0; }));
    run.keys().type(name);
    ASSERT_TRUE(run.until("the entry's end", [&] { return walk::entry_of(run.game()) != player; }));
  }
  ASSERT_TRUE(run.frames(240));

  EXPECT_GE(run.shown() - shown_at_stall, 1000) << "the frames stopped";
  EXPECT_EQ(run.caught(), std::vector<std::string>{}) << "the main thread made file calls under the user folder:\n"
                                                       << listed(run.caught());
}

// How a run is asked to end.
enum class End { EscapeY, CloseButton, EndingSignal, LostDisplay };

struct EndRow {
  const char* name;
  End end;
};

void PrintTo(const EndRow& row, std::ostream* out) { *out << row.name; }

class StalledUserFolderEnds : public StalledUserFolder, public ::testing::WithParamInterface<EndRow> {};

// With the disk stalled from the title on, each way to end ends the run within the end watch's bound, and a
// second launch on the folder, the disk still stalled, is not refused as "already running".
TEST_P(StalledUserFolderEnds, EndWithinTheBoundAndLetTheNextLaunchStart) {
  // The run is kept until the next launch has tried the folder: a run that never ended still holds it.
  ASSERT_NO_FATAL_FAILURE(start_and_stall());
  StalledRun& run = *run_;
  StalledFolder& folder = folder_;
  const std::string display = server_.name();
  ASSERT_TRUE(run.frames(240));
  const auto asked = std::chrono::steady_clock::now();
  switch (GetParam().end) {
    case End::EscapeY:
      ASSERT_TRUE(run.press(XK_Escape));
      run.keys().type("y");
      break;
    case End::CloseButton:
      ASSERT_TRUE(on_display(display, [&](Display* d) {
        const Window window = window_of(d, run.game_pid());
        return window != None && send_close_request(d, window);
      }));
      break;
    case End::EndingSignal:
      ASSERT_EQ(::kill(run.run().supervisor(), SIGTERM), 0);
      break;
    case End::LostDisplay:
      ASSERT_TRUE(kill_client_of(display, run.game_pid()));
      break;
  }
  const int status = run.run().wait_exit(kEndBound - (std::chrono::steady_clock::now() - asked));
  EXPECT_NE(status, -1) << "the run did not end within " << kEndBound.count() << " s (game "
                        << (run.ended() ? "ended" : "still running") << "):\n" << run.run().terminal();
  EXPECT_TRUE(run.ended() || status == -1) << "the game outlived its supervisor";
  if (!run.caught().empty() || !run.supervisor_calls().empty()) {
    std::cout << "main-thread calls under the folder (game, then supervisor):\n"
              << listed(run.caught()) << listed(run.supervisor_calls());
  }
  StalledRun next(folder, display, 1);
  ASSERT_TRUE(next.run().started());
  // It takes the folder's lock, or says it is refused, or stops at its first call there (which waits).
  const auto holds = [&] { return folder_lock_holder(folder.folder()) == next.run().supervisor(); };
  const auto refused = [&] { return next.run().terminal().find("already running") != std::string::npos; };
  EXPECT_TRUE(eventually([&] { return holds() || refused() || !next.supervisor_calls().empty(); }));
  EXPECT_TRUE(holds()) << "the next launch did not take the folder; it said:\n"
                       << next.run().terminal() << "its main thread made:\n" << listed(next.supervisor_calls());
  folder.let_go();
}

INSTANTIATE_TEST_SUITE_P(Ends, StalledUserFolderEnds,
                         ::testing::Values(EndRow{"escape_y", End::EscapeY}, EndRow{"close_button", End::CloseButton},
                                           EndRow{"ending_signal", End::EndingSignal},
                                           EndRow{"lost_display", End::LostDisplay}),
                         [](const ::testing::TestParamInfo<EndRow>& info) { return std::string(info.param.name); });

}  // namespace
