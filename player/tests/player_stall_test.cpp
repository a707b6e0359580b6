// The real player, supervised, on a user folder whose disk stops answering once the game runs (a preloaded
// stand-in holds every file call under the folder, on every thread, and notes those of the main threads): the
// game walked through every screen goes on presenting frames and its main thread makes no call there; each way
// to end ends the run within the end watch's bound, and the next launch on the folder is not refused. Every
// wait is on the game itself (its updates, its frames, its state read from its memory), bound only by a hang.
#include "stalled_run.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace walk = quarn::testing::walk;
using namespace quarn::testing::stalled;
using quarn::testing::eventually;
using quarn::testing::ScratchDir;

constexpr const char* kAsanWithPreload = "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";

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
  void let_go() const { let_go_of(pipe()); }
  // The calls main threads made under the folder, noted for launch `launch`; fail at once unless spared.
  CaughtCalls caught(int launch) const {
    const fs::path record = this->record(launch);
    return {[record](pid_t pid) { return main_thread_lines(record, pid); },
            std::getenv("QUARN_STALL_SPARE_MAIN") == nullptr};
  }
  // One supervised launch on the folder on `display`, whose end lets the disk go, however the test ends.
  std::unique_ptr<StalledRun> launch(const std::string& display, int launch) const {
    ShownFrames::make(shown_file());
    auto run = std::make_unique<SupervisedRun>(display, environment(launch));
    run->let_go_at_end([pipe = pipe()] { let_go_of(pipe); });
    return std::make_unique<StalledRun>(std::move(run), display, shown_file(), caught(launch), folder());
  }

 private:
  static void let_go_of(const fs::path& pipe) {
    const int fd = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    std::error_code ignored;
    fs::remove(pipe, ignored);
    if (fd >= 0) ::close(fd);
  }

  ScratchDir scratch_;
};

// A run on a display of the test's own whose folder the test stalls once the game runs.
class StalledUserFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ready()) GTEST_SKIP() << "needs Xvfb";
  }
  // Starts the run and stalls the folder once the game runs.
  void start_and_stall() {
    run_ = folder_.launch(server_.name(), 0);
    ASSERT_TRUE(run_->start());
    ASSERT_NO_FATAL_FAILURE(folder_.stall());
  }

  OwnServer server_;
  StalledFolder folder_;
  std::unique_ptr<StalledRun> run_;
};

// The whole game with the disk stalled from the title on: the title's song and volume keys, the host's scale
// and fullscreen keys, the options screen in and out, a game with a pause, the shop, each player's continue
// screen, both name entries and the title after them. The frames go on, and the main thread makes no file call
// under the user folder.
TEST_F(StalledUserFolder, EveryScreenGoesOnAndTheMainThreadNeverTouchesTheFolder) {
  ASSERT_NO_FATAL_FAILURE(start_and_stall());
  // Song and volume keys, then the host's scale keys (twice round) and fullscreen (there and back).
  walk_every_screen(*run_, {{XK_F10, {}}, {XK_e, {}}, {XK_e, {}}, {XK_minus, {}}, {XK_equal, {}},
                            {XK_s, {XK_Control_L, XK_Shift_L}}, {XK_s, {XK_Control_L, XK_Shift_L}},
                            {XK_f, {}}, {XK_f, {}}, {XK_f, {XK_Control_L, XK_Shift_L}},
                            {XK_f, {XK_Control_L, XK_Shift_L}}});
}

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
  ASSERT_TRUE(ask_to_end(run, display, GetParam().end));
  const int status = run.run().wait_exit(kEndBound - (std::chrono::steady_clock::now() - asked));
  EXPECT_NE(status, -1) << "the run did not end within " << kEndBound.count() << " s (game "
                        << (run.ended() ? "ended" : "still running") << "):\n" << run.run().terminal();
  EXPECT_TRUE(run.ended() || status == -1) << "the game outlived its supervisor";
  if (!run.caught().empty() || !run.supervisor_calls().empty()) {
    std::cout << "main-thread calls under the folder (game, then supervisor):\n"
              << listed(run.caught()) << listed(run.supervisor_calls());
  }
  const std::unique_ptr<StalledRun> launched = folder.launch(display, 1);
  StalledRun& next = *launched;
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
                         end_row_name);

}  // namespace
