// The game's saves on a disk that stalls or fails while the game plays (the stand-in linked in makes a sync or
// a rename in a folder holding the named pipe "saves.stall" wait until the pipe is opened and closed): the
// game's frames go on, saves of one file fold into the newest, a read sees what was handed over, a failed
// write is kept until the disk takes it, and the game's end writes the last values.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "entry_internal.h"
#include "game_harness.h"
#include "house_settings.h"
#include "prefs.h"
#include "save_files.h"

namespace szorbix {
namespace {

namespace fs = std::filesystem;
using szorbix_test::GameHarness;

constexpr uint8_t kSofter = '-';

class SaveWriter : public testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = harness_.console().sandbox();
    // Files of an earlier run: the game starts on its title, not on the first start's options.
    ASSERT_TRUE(save_prefs_file(prefs_defaults()));
    house_defaults();
    save_house_file();
    harness_.init_quietly();
    for (int f = 0; f < 120; ++f) harness_.frame();
    ASSERT_EQ(game_state().top_mode, MODE_TITLE);
    ASSERT_TRUE(GameHarness::settle_saves());
  }
  void TearDown() override {
    release_the_disk();
    harness_.settle_saves();
  }

  std::vector<uint8_t> on_disk(const char* name) const {
    std::ifstream in(sandbox_ / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  uint8_t house_volume_on_disk() const {
    const std::vector<uint8_t> house = on_disk("SZORBIX.HOUSE");
    return house.size() == 13 ? house[11] : 0xFF;
  }
  void hold_the_disk() {
    ASSERT_EQ(::mkfifo((sandbox_ / "saves.stall").c_str(), 0600), 0);
    held_ = true;
  }
  // The stalled sync returns and no later one stalls: the pipe is taken away, opened for writing and closed.
  void release_the_disk() {
    if (!held_.exchange(false)) return;
    const fs::path pipe = sandbox_ / "saves.stall";
    const int fd = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    fs::remove(pipe);
    if (fd >= 0) ::close(fd);
  }
  // One press of a key, then `frames` frames.
  void press(uint8_t key, int frames = 10) {
    harness_.press_key(key);
    harness_.frame();
    harness_.release_key(key);
    for (int f = 0; f < frames; ++f) harness_.frame();
  }
  // Runs `play` while the disk is held; when it has not returned within a bound only a hang reaches (the game
  // waited for the disk), the disk is let go so that it can, and the test fails.
  void play_while_held(const std::function<void()>& play) {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool let_go = false;
    std::thread guard([&] {
      std::unique_lock<std::mutex> lock(mutex);
      if (!done_cv.wait_for(lock, std::chrono::minutes(2), [&] { return done; })) {
        let_go = true;
        lock.unlock();
        release_the_disk();
      }
    });
    play();
    {
      const std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    done_cv.notify_all();
    guard.join();
    EXPECT_FALSE(let_go) << "the game's frames waited for the held disk";
  }
  // Waits until the writer holds nothing, with a bound only a hang reaches.
  static bool wait_until_written() {
    for (int i = 0; i < 60000 && save_writer_state().held > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return save_writer_state().held == 0;
  }

  GameHarness harness_;
  fs::path sandbox_;
  std::atomic<bool> held_{false};  // let go of by the test, or by the guard of a game that waited
};

// Four presses of '-' while the disk is held: every frame runs, the file keeps its old value, a read gives
// the newest, and once the disk comes back the newest is written, after the one that was under way and
// without the two between.
TEST_F(SaveWriter, MusicKeysOnAHeldDiskKeepTheFramesGoingAndTheNewestIsWritten) {
  const uint8_t before = house_volume_on_disk();
  ASSERT_NE(before, 0xFF);
  const uint64_t tries = save_writer_state().tries;
  hold_the_disk();
  play_while_held([&] {
    press(kSofter);
    // The first is under way, and stays so while the disk is held; the three after it come meanwhile.
    for (int i = 0; i < 60000 && held_ && !save_writer_state().writing; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(save_writer_state().writing);
    for (int i = 0; i < 3; ++i) press(kSofter, 30);
  });
  const int newest = house_get(kHouseVolume);
  ASSERT_LT(newest, before);
  EXPECT_EQ(house_volume_on_disk(), before);
  EXPECT_EQ(save_writer_state().held, 1u);
  // The game reads what it handed over.
  house_defaults();
  ASSERT_TRUE(load_house_file());
  EXPECT_EQ(house_get(kHouseVolume), newest);

  release_the_disk();
  ASSERT_TRUE(wait_until_written());
  EXPECT_EQ(house_volume_on_disk(), newest);
  EXPECT_EQ(save_writer_state().tries - tries, 2u);
}

// A write that fails (a link stands where the file goes, which the runtime never replaces) says so once, also
// when it is tried again, and is kept: the file reads as the change, and once a plain file may go there the
// next save writes the newest.
// One failed again at the end is said to be lost; one the disk then takes is written by the end.
TEST_F(SaveWriter, AFailedWriteIsKeptUntilTheDiskTakesItAndTheEndWritesTheLast) {
  std::ofstream(sandbox_ / "elsewhere") << "x";
  fs::remove(sandbox_ / "SZORBIX.HOUSE");
  fs::create_symlink("elsewhere", sandbox_ / "SZORBIX.HOUSE");
  testing::internal::CaptureStdout();
  press(kSofter);
  ASSERT_TRUE(GameHarness::settle_saves());
  // Another file's save has the writer try the house file again: no second line for the same change.
  const uint64_t tries = save_writer_state().tries;
  press(9);  // TAB: PAL / NTSC, the preferences saved
  ASSERT_TRUE(GameHarness::settle_saves());
  EXPECT_GE(save_writer_state().tries - tries, 2u);
  const std::string said = testing::internal::GetCapturedStdout();
  const std::string kept =
      "[szorbix] SZORBIX.HOUSE was not saved; the change is kept and tried again at the next save.\n";
  ASSERT_NE(said.find(kept), std::string::npos) << said;
  EXPECT_EQ(said.find(kept), said.rfind(kept)) << "said more than once for one change:\n" << said;
  EXPECT_TRUE(fs::is_symlink(sandbox_ / "SZORBIX.HOUSE"));
  const int newest = house_get(kHouseVolume);
  uint8_t read[14] = {};
  ASSERT_EQ(read_save_file("SZORBIX.HOUSE", read, sizeof read), std::optional<size_t>(13));
  EXPECT_EQ(read[11], newest);

  // The disk comes back; the next save of any file writes the held one too.
  fs::remove(sandbox_ / "SZORBIX.HOUSE");
  press(kSofter);
  ASSERT_TRUE(wait_until_written());
  EXPECT_EQ(house_volume_on_disk(), house_get(kHouseVolume));
  EXPECT_LT(house_get(kHouseVolume), newest);

  // Fails again, then the game ends: said lost while the link stands, written once it is gone.
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link);
    if (link) {
      fs::remove(sandbox_ / "SZORBIX.HOUSE");
      fs::create_symlink("elsewhere", sandbox_ / "SZORBIX.HOUSE");
    }
    testing::internal::CaptureStdout();
    press(kSofter);
    ASSERT_TRUE(GameHarness::settle_saves());
    testing::internal::GetCapturedStdout();
    if (!link) fs::remove(sandbox_ / "SZORBIX.HOUSE");
    const int last = house_get(kHouseVolume);
    testing::internal::CaptureStdout();
    harness_.shutdown();
    const std::string end = testing::internal::GetCapturedStdout();
    const bool lost =
        end.find("[szorbix] SZORBIX.HOUSE was not saved; the game is ending and the change is lost.\n") !=
        std::string::npos;
    EXPECT_EQ(lost, link) << end;
    if (!link) {
      EXPECT_EQ(house_volume_on_disk(), last);
    }
    // A new start for the second round.
    if (link) {
      fs::remove(sandbox_ / "SZORBIX.HOUSE");
      harness_.init_quietly();
      for (int f = 0; f < 120; ++f) harness_.frame();
      ASSERT_EQ(game_state().top_mode, MODE_TITLE);
      fs::create_symlink("elsewhere", sandbox_ / "SZORBIX.HOUSE");
    }
  }
}

// The end while a write is held and a newer one waits behind it: once the disk comes back, the end writes
// the newest.
TEST_F(SaveWriter, TheEndAfterAHeldWriteWritesTheNewest) {
  hold_the_disk();
  play_while_held([&] {
    press(kSofter);
    press(kSofter);
  });
  const int newest = house_get(kHouseVolume);
  release_the_disk();
  testing::internal::CaptureStdout();
  harness_.shutdown();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(save_writer_state().held, 0u);
  EXPECT_EQ(house_volume_on_disk(), newest);
}

}  // namespace
}  // namespace szorbix
