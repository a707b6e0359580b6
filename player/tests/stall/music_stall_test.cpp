// Song loads and listings of a music folder whose disk stalls (the stall stand-in linked into this test makes a
// read of "x.mod" wait on the named pipe "x.mod.stall", and a listing of the folder wait on "<folder>.stall"):
// no frame, no command, no later request, no cartridge song and no ending of the player waits for them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/dropped_files.h"
#include "host/music_mailbox.h"
#include "../music_mailbox_fixture.h"
#include "../music_test_support.h"
#include "quarn/audio/engine.h"
#include "quarn/console_memory_block.h"
#include "qvn.h"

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
    release_the_folder();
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
  // The player's end drops the queue; false when that waited for the stalled disk (released then, so the test
  // ends).
  bool queue_dropped_at_once() {
    std::atomic<bool> dropped{false};
    std::thread quit([this, &dropped] {
      queue_ = MusicQueue{};
      dropped = true;
    });
    const bool ended = wait_until([&dropped] { return dropped.load(); });
    if (!ended) {
      release_the_disk();
      release_the_folder();
    }
    quit.join();
    return ended;
  }
  // The folder's listings stall from now on, until released.
  void stall_the_folder() { ASSERT_EQ(::mkfifo(folder_pipe().c_str(), 0600), 0); }
  void release_the_folder() {
    const int fd = ::open(folder_pipe().c_str(), O_RDWR | O_CLOEXEC);
    fs::remove(folder_pipe());
    if (fd >= 0) ::close(fd);
  }
  fs::path folder_pipe() const { return music_.string() + ".stall"; }
  // The game asks for a listing of the music folder.
  void ask_listing(uint32_t listing, bool make) {
    uint8_t* folder = memory_.get() + QUARN_MUSIC_FOLDER_OFFSET;
    quarn_store_u32le(folder + QUARN_MUSIC_FOLDER_ASKED, listing);
    if (make) folder[QUARN_MUSIC_FOLDER_MAKE] = 1;
  }
  uint32_t answered() const {
    return quarn_load_u32le(memory_.get() + QUARN_MUSIC_FOLDER_OFFSET + QUARN_MUSIC_FOLDER_ANSWERED);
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
  EXPECT_TRUE(queue_dropped_at_once()) << "dropping the queue waited for the stalled load";
  EXPECT_EQ(music_loader_threads(), 1);
  // The stopped song, whenever it comes, reaches nothing.
  sent_.clear();
  release_the_disk();
  EXPECT_TRUE(wait_until([] { return music_loader_threads() == 0; }));
  serve_once();
  EXPECT_TRUE(sent_.empty());
}

// A cartridge song needs no disk: its play behind a user song whose read never returns reaches the real
// engine and plays, the newest of the plays wins (as the pause after it asked), and the stalled song, when its
// read returns, is dropped.
TEST_F(MusicStall, ACartridgeSongBehindAStalledReadPlaysAndTheNewestWins) {
  qvn_host_attach(memory_.get());
  audio::AudioEngineParts engine = audio::audio_engine_new(memory_.get(), 2, 48000.0f);
  output_.send = [&engine](audio::AudioCommand c) { engine.commands.send(std::move(c)); };
  auto frame = [&engine, this] {
    serve_once();
    std::vector<float> out(128);
    audio::audio_callback_f32(*engine.state, out.data(), out.size(), audio::CallbackGains{});
  };
  const uint32_t stalled = qvn_music_play("user:slow.mod");
  frame();
  ASSERT_TRUE(wait_until([] { return music_loader_threads("music disk") == 1; }));
  uint32_t newest = 0;
  for (int i = 0; i < 4; ++i) {
    newest = qvn_music_play("theme.mod");
    frame();
    EXPECT_EQ(box()[0], 0);
  }
  qvn_music_pause();
  frame();
  EXPECT_TRUE(wait_until([&] {
    frame();
    return qvn_music_status(newest, nullptr) == QVN_SONG_PAUSED && engine.state->song.has_value();
  })) << "the cartridge song waited for the stalled read";
  EXPECT_TRUE(engine.state->song->paused);
  EXPECT_EQ(qvn_music_status(stalled, nullptr), uint32_t{QVN_SONG_ENDED});
  EXPECT_EQ(music_loader_threads("music disk"), 1) << "the read no longer stalls";

  release_the_disk();
  serve_until_empty();
  frame();
  EXPECT_EQ(qvn_music_status(newest, nullptr), uint32_t{QVN_SONG_PAUSED}) << "the stalled song took its place";
  EXPECT_EQ(quarn_load_u32le(memory_.get() + QUARN_SONG_STATUS_OFFSET + QUARN_SONG_STATUS_SONG_ID), newest);
}

// A listing of the music folder that never returns holds no frame: each frame takes its commands, later asks
// wait for it (one listing at a time, on the disk's one thread), a user song waits for the disk's turn while a
// cartridge song plays; once the disk answers, the newest ask is answered with the folder's names.
TEST_F(MusicStall, AStalledFolderListingHoldsNoFrame) {
  stall_the_folder();
  ask_listing(1, true);
  serve_once();
  ASSERT_TRUE(wait_until([] { return music_loader_threads("music disk") == 1; }));
  for (uint32_t listing = 2; listing <= 4; ++listing) {
    ask_listing(listing, false);
    serve_once();
    EXPECT_EQ(music_loader_threads("music disk"), 1);
  }
  post_play(1, "user:slow.mod");
  serve_once();
  EXPECT_EQ(box()[0], 0);
  EXPECT_EQ(music_loader_threads("music disk"), 1) << "a song read started beside the stalled listing";
  post_play(2, "theme.mod");
  ASSERT_TRUE(wait_until([this] {
    serve_once();
    return !sent_.empty();
  }));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(std::get<audio::PlaySong>(sent_[0]).request_sequence, 2u);
  EXPECT_EQ(answered(), 0u);

  release_the_disk();
  release_the_folder();
  serve_until_empty();
  EXPECT_EQ(answered(), 4u);
  const uint8_t* folder = memory_.get() + QUARN_MUSIC_FOLDER_OFFSET;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < quarn_load_u32le(folder + QUARN_MUSIC_FOLDER_COUNT); ++i) {
    names.emplace_back(reinterpret_cast<const char*>(folder + QUARN_MUSIC_FOLDER_NAMES + i * 256));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"slow.mod"}));  // its pipe went with the release
  EXPECT_EQ(sent_.size(), 1u) << "the user song replaced by the cartridge's reached the engine";
}

// The player's end lets go of a listing that never returns at once.
TEST_F(MusicStall, TheEndLetsGoOfAStalledListing) {
  stall_the_folder();
  ask_listing(1, false);
  serve_once();
  ASSERT_TRUE(wait_until([] { return music_loader_threads("music disk") == 1; }));
  EXPECT_TRUE(queue_dropped_at_once()) << "dropping the queue waited for the stalled listing";
  EXPECT_EQ(music_loader_threads("music disk"), 1);
}

// A dropped song whose disk stalls holds no frame: its copy into the music folder goes on beside the frame
// loop, files dropped meanwhile wait for the next copy, and the import counter moves by what each copy copied
// in the frame that finds it done.
TEST_F(MusicStall, ADroppedFileFromAStalledDiskHoldsNoFrame) {
  const fs::path user = music_.parent_path() / (music_.filename().string() + "-user");
  const std::vector<ImportRule> rules = {{"mod", "music"}};
  const std::string stalled = (music_ / "slow.mod").string();
  const std::string other = (music_ / "other.mod").string();
  std::ofstream(other) << "M.K.";
  std::ostringstream out;
  display::ImportQueue imports;
  uint32_t imported = display::serve_dropped_files(imports, {stalled, "notes.txt"}, user, rules, out);
  EXPECT_EQ(out.str(), "Quarn import: no import rule matches dropped file notes.txt\n");
  for (int frame = 0; frame < 10; ++frame) {
    imported += display::serve_dropped_files(imports, frame == 0 ? std::vector<std::string>{other} : std::vector<std::string>{},
                                             user, rules, out);
  }
  EXPECT_EQ(imported, 0u);
  EXPECT_EQ(imports.waiting, (std::vector<std::string>{other}));
  release_the_disk();
  EXPECT_TRUE(wait_until([&] {
    imported += display::serve_dropped_files(imports, {}, user, rules, out);
    return imported == 2;
  }));
  EXPECT_TRUE(fs::exists(user / "music" / "slow.mod"));
  EXPECT_TRUE(fs::exists(user / "music" / "other.mod"));
  EXPECT_TRUE(wait_until([&] {
    display::serve_dropped_files(imports, {}, user, rules, out);
    return !imports.copy;
  }));
  fs::remove_all(user);
}

}  // namespace
}  // namespace quarn
