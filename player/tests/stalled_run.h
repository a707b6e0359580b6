// A supervised run of the real player on a home whose disk the test stops (a preloaded stand-in in user space,
// or a file system of the test's own in the kernel): its window, keyboard, state and frames once the game
// runs, the calls its main thread was caught making on that disk, the walk through every screen, and the
// ways to end it. Shared by the two stall tests. Every wait is on the game itself (its updates, its frames,
// its state read from its memory), bound only by a hang.
#pragma once

#include <gtest/gtest.h>

#include "game_walk_support.h"
#include "platform/end_watch.h"
// Xlib's macros come after the player's and gtest's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform_test_support.h"
#include "supervised_run.h"

namespace quarn::testing::stalled {

namespace fs = std::filesystem;
namespace walk = quarn::testing::walk;
using namespace quarn::testing::supervised;
using quarn::testing::eventually;
using quarn::testing::lines_of;
using quarn::testing::read_file;

// How long an end may take, cut by the end watch included: the watch's bound, and as long again for the
// supervisor's own end and a busy machine. Only an end that never comes takes longer.
constexpr auto kEndBound = quarn::platform::kEndStall * 3;

// The pictures the game has shown, counted by the preloaded swap counter in a shared file.
class ShownFrames {
 public:
  explicit ShownFrames(const fs::path& file) : path_(file) {}
  ~ShownFrames() {
    if (count_ != nullptr) ::munmap(const_cast<int64_t*>(count_), sizeof *count_);
  }
  ShownFrames(const ShownFrames&) = delete;
  ShownFrames& operator=(const ShownFrames&) = delete;
  // Makes the file the counter counts in (before the run starts).
  static void make(const fs::path& file) { quarn::testing::write_file(file, std::string(8, '\0')); }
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

// The lines of the record of calls that the process `pid`'s main thread made ("... [<pid>] ...").
inline std::vector<std::string> main_thread_lines(const fs::path& record, pid_t pid) {
  std::vector<std::string> calls;
  const std::string mark = " [" + std::to_string(pid) + "]";
  for (const std::string& line : lines_of(read_file(record))) {
    if (line.find(mark) != std::string::npos) calls.push_back(line);
  }
  return calls;
}

inline std::string listed(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

// The process holding the lock of the folder `dir` (the kernel's lock on a descriptor of the folder), 0 when
// none does.
inline pid_t folder_lock_holder(const fs::path& dir) {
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

// What a walked run needs of the stalled disk: the calls a process's main thread was caught making there
// (nothing while none), and whether a wait should fail at once when there are some.
struct CaughtCalls {
  std::function<std::vector<std::string>(pid_t)> of;
  bool fail_at_once = true;
};

// One supervised launch once the game runs: its window, keyboard, state and counts.
class StalledRun {
 public:
  // `folder`: the user folder the run uses, as the test reads it.
  StalledRun(std::unique_ptr<SupervisedRun> run, const std::string& display, const fs::path& shown_file,
             CaughtCalls caught, const fs::path& folder)
      : run_(std::move(run)), display_(display), shown_(shown_file), caught_(std::move(caught)), folder_(folder) {}

  // Waits for the stage "running" and a few frames shown, with the disk still answering.
  ::testing::AssertionResult start() {
    if (!run_->started()) return ::testing::AssertionFailure() << "the player did not start";
    const fs::path log = folder_ / "logs" / "host-latest.log.tmp";
    if (!eventually([&] { return read_file(log).find("[quarn:stage] running\n") != std::string::npos; })) {
      return ::testing::AssertionFailure() << "never running:\n" << run_->terminal();
    }
    game_ = run_->game();
    state_.emplace(game_);
    updates_.emplace(game_, "_ZN5quarn8platform12_GLOBAL__N_19g_updatesE");
    if (!state_->found() || !updates_->found()) {
      return ::testing::AssertionFailure() << "the game's state is not in the player's memory";
    }
    keys_.emplace(display_, game_);
    if (!keys_->ready()) return ::testing::AssertionFailure() << "no window or no XTest on " << display_;
    return frames(10);
  }

  // Waits until `done` holds; fails at once when the main thread was caught on the disk.
  ::testing::AssertionResult until(const std::string& what, const std::function<bool()>& done) {
    const bool came =
        eventually([&] { return done() || (caught_.fail_at_once && !caught().empty()) || ended(); }) && done();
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
  std::vector<std::string> caught() const { return caught_.of(game_); }
  std::vector<std::string> supervisor_calls() const { return caught_.of(run_->supervisor()); }
  bool ended() {
    const std::string stat = read_file("/proc/" + std::to_string(game_) + "/stat");
    return stat.empty() || stat.find(") Z") != std::string::npos;
  }

  // The console's system block, where the host says it runs on a development workstation.
  bool set_workstation(uint32_t on) const { return walk::set_workstation(game_, on); }

  const walk::HeldGame& game() const { return *state_; }
  walk::ServerKeyboard& keys() { return *keys_; }
  SupervisedRun& run() { return *run_; }
  pid_t game_pid() const { return game_; }
  int64_t shown() { return shown_.count(); }

 private:
  std::unique_ptr<SupervisedRun> run_;
  std::string display_;
  ShownFrames shown_;
  CaughtCalls caught_;
  fs::path folder_;
  pid_t game_ = 0;
  std::optional<walk::HeldGame> state_;
  std::optional<walk::PlayerWord> updates_;
  std::optional<walk::ServerKeyboard> keys_;
};

// A key of the walk: a key symbol and the modifiers held with it.
struct WalkKey {
  KeySym key;
  std::vector<KeySym> modifiers;
};

// The whole game with the disk stalled: the title's keys (`title_keys`), the options screen in and out, a
// game with a pause, the shop, each player's continue screen, both name entries and the title after them.
// The frames go on, and the main thread is caught making no call on the disk.
inline void walk_every_screen(StalledRun& run, const std::vector<WalkKey>& title_keys) {
  const szorbix::GameState& g = szorbix::game_state();  // names the game's fields
  const int64_t shown_at_start = run.shown();
  // The title takes keys from about its 70th update.
  ASSERT_TRUE(run.until("the title to take keys", [&] { return run.game().read(g.top_mode) == szorbix::MODE_TITLE; }));
  ASSERT_TRUE(run.frames(240));

  for (const WalkKey& k : title_keys) {
    SCOPED_TRACE(XKeysymToString(k.key));
    ASSERT_TRUE(run.press(k.key, k.modifiers));
    ASSERT_TRUE(run.frames(30));
  }

  // The options screen: the menu's cursor down to its line, FIRE; FIRE twice leaves it (the second on SAVE).
  for (int tries = 0; tries < 60 && run.game().read(g.top_mode) != szorbix::MODE_OPTIONS; ++tries) {
    const bool on_options = run.game().read(g.title.cursor_shown) != 0 && run.game().read(g.title.cursor_line) == 1;
    ASSERT_TRUE(run.press(on_options ? XK_space : XK_Down));
    // The title keeps a press made while it waits after a move and acts on it later: the cursor is read once
    // the press was taken, so the next key is chosen by where it really stands.
    // Its wait is over and stays over for a few ticks, in which it would have taken a press still waiting.
    const auto looking = [&] {
      return run.game().read(g.top_mode) != szorbix::MODE_TITLE || run.game().read(g.title.input_delay) == 0;
    };
    do {
      ASSERT_TRUE(run.until("the title to take the press", looking));
      ASSERT_TRUE(run.frames(4));
    } while (!looking());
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

  EXPECT_GE(run.shown() - shown_at_start, 1000) << "the frames stopped";
  EXPECT_EQ(run.caught(), std::vector<std::string>{}) << "the main thread made file calls on the stalled disk:\n"
                                                       << listed(run.caught());
}

// How a run is asked to end.
enum class End { EscapeY, CloseButton, EndingSignal, Interrupt, LostDisplay, Crash };

struct EndRow {
  const char* name;
  End end;
};

inline void PrintTo(const EndRow& row, std::ostream* out) { *out << row.name; }

inline std::string end_row_name(const ::testing::TestParamInfo<EndRow>& info) { return info.param.name; }

// Asks the run to end the way `end` says, as a user (or the desktop) does.
inline ::testing::AssertionResult ask_to_end(StalledRun& run, const std::string& display, End end) {
  switch (end) {
    case End::EscapeY:
      if (::testing::AssertionResult pressed = run.press(XK_Escape); !pressed) return pressed;
      run.keys().type("y");
      break;
    case End::CloseButton:
      if (!on_display(display, [&](Display* d) {
            const Window window = window_of(d, run.game_pid());
            return window != None && send_close_request(d, window);
          })) {
        return ::testing::AssertionFailure() << "the close request could not be sent";
      }
      break;
    case End::EndingSignal:
      if (::kill(run.run().supervisor(), SIGTERM) != 0) return ::testing::AssertionFailure() << "no supervisor";
      break;
    case End::Interrupt:
      // A Control-C on the terminal reaches every process of the launch's group.
      if (::kill(run.run().supervisor(), SIGINT) != 0 || ::kill(run.game_pid(), SIGINT) != 0) {
        return ::testing::AssertionFailure() << "no supervisor or game";
      }
      break;
    case End::LostDisplay:
      if (!kill_client_of(display, run.game_pid())) return ::testing::AssertionFailure() << "no window";
      break;
    case End::Crash:
      if (::kill(run.game_pid(), SIGSEGV) != 0) return ::testing::AssertionFailure() << "no game";
      break;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quarn::testing::stalled
