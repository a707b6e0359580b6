// Song loads from a music folder whose disk stalls (the stall stand-in linked into this test makes a read of
// "x.mod" wait on the named pipe "x.mod.stall"): no command, no later request and no ending of the player waits for them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/music_mailbox.h"
#include "../music_mailbox_fixture.h"
#include "../music_test_support.h"
#include "quarn/console_memory_block.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until `done` holds, with a bound only a hang reaches.
template <typename F>
bool wait_until(F done) {
  for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(100ms);
  return done();
}

class MusicStall : public MusicMailboxFixture {
 protected:
  void SetUp() override {
    open_mailbox("quarn_music_stall");
    const std::vector<uint8_t> song = tiny_mod("slow");
    std::ofstream(music_ / "slow.mod", std::ios::binary)
        .write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
    ASSERT_EQ(::mkfifo((music_ / "slow.mod.stall").c_str(), 0600), 0);
  }
  void TearDown() override {
    release_the_disk();
    // A loader let go of ends on its own once its read returns.
    EXPECT_TRUE(wait_until([] { return music_loader_threads() == 0; }));
    fs::remove_all(music_);
  }

  void post(uint8_t command) { box()[0] = command; }
  // The stalled read returns, and no later one stalls: the pipe is opened for writing, taken away and closed.
  void release_the_disk() {
    if (released_) return;
    released_ = true;
    const fs::path pipe = music_ / "slow.mod.stall";
    const int fd = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    fs::remove(pipe);
    if (fd >= 0) ::close(fd);
  }
  // Frames until the queue is empty; the stalled disk must have been released.
  void serve_until_empty() {
    serve_once();
    ASSERT_TRUE(wait_until([this] {
      serve_once();
      return queue_.empty();
    }));
  }

  bool released_ = false;
};

// Behind a song whose read never returns, each command acts in the frame that takes it: a stop, a pause, a
// resume and the stop a sound-mode change sends; and the player's end lets go of the loader at once.
TEST_F(MusicStall, CommandsBehindAStalledLoadActInTheirFrame) {
  post_play(1, "user:slow.mod");
  serve_once();
  ASSERT_TRUE(wait_until([] { return music_loader_threads() == 1; }));
  struct Step {
    uint8_t command;
    bool is_stop;
    uint8_t paused;
  };
  const Step steps[] = {{3, false, 1}, {4, false, 0}, {2, true, 0}, {3, false, 1}, {2, true, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(int(step.command));
    sent_.clear();
    post(step.command);
    serve_once();  // one frame
    EXPECT_EQ(box()[0], 0);
    ASSERT_EQ(sent_.size(), 1u);
    if (step.is_stop) {
      EXPECT_TRUE(std::holds_alternative<audio::StopMusic>(sent_[0]));
    } else {
      EXPECT_EQ(std::get<audio::SetMusicPaused>(sent_[0]).paused, step.paused);
    }
  }
  EXPECT_EQ(music_loader_threads(), 1);  // still reading

  // The player ends: its queue goes while the read still stalls.
  std::atomic<bool> dropped{false};
  std::thread quit([this, &dropped] {
    queue_ = MusicQueue{};
    dropped = true;
  });
  const bool ended = wait_until([&dropped] { return dropped.load(); });
  if (!ended) release_the_disk();
  quit.join();
  EXPECT_TRUE(ended) << "dropping the queue waited for the stalled load";
  EXPECT_EQ(music_loader_threads(), 1);
  // The stopped song, whenever it comes, reaches nothing.
  sent_.clear();
  release_the_disk();
  EXPECT_TRUE(wait_until([] { return music_loader_threads() == 0; }));
  serve_once();
  EXPECT_TRUE(sent_.empty());
}

// A newer play replaces the one waiting for the loader and makes the loading one stale: when the stalled
// read returns, only the newest song reaches the engine, started as the pause after it asked.
TEST_F(MusicStall, OnlyTheNewestOfThePlaysBehindAStalledLoadIsPlayed) {
  post_play(1, "user:slow.mod");
  serve_once();
  for (uint32_t request = 2; request <= 5; ++request) {
    post_play(request, "theme.mod");
    serve_once();
    EXPECT_EQ(box()[0], 0);
    EXPECT_LE(music_loader_threads(), 1);
  }
  post(3);
  serve_once();
  ASSERT_EQ(sent_.size(), 1u);  // the pause, at once
  EXPECT_EQ(std::get<audio::SetMusicPaused>(sent_[0]).paused, 1);
  sent_.clear();
  release_the_disk();
  serve_until_empty();
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(std::get<audio::PlaySong>(sent_[0]).request_sequence, 5u);
  EXPECT_EQ(std::get<audio::SetMusicPaused>(sent_[1]).paused, 1);
}

}  // namespace
}  // namespace quarn
