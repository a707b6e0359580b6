#include "host/music_mailbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "music_mailbox_fixture.h"
#include "music_test_support.h"
#include "qvn.h"
#include "quarn/audio/engine.h"
#include "quarn/console_memory_block.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

class MusicMailbox : public MusicMailboxFixture {
 protected:
  void SetUp() override {
    open_mailbox("quarn_music_test");
    files_["data/mod/broken.mod"] = {1, 2, 3};
    fs::create_directories(music_ / "sub");
    auto bytes = tiny_mod("mine");
    std::ofstream(music_ / "sub" / "x.mod", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                     static_cast<std::streamsize>(bytes.size()));
  }
  void TearDown() override { fs::remove_all(music_); }

  // Frames until every song taken has loaded and gone to the engine; returns how many.
  int serve() {
    int frames = 1;
    serve_once();
    for (; !queue_.empty(); ++frames) {
      std::this_thread::yield();
      serve_once();
    }
    return frames;
  }
  void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
};

TEST_F(MusicMailbox, CartridgeAndUserSongsReachTheEngine) {
  post_play(7, "theme.mod");
  serve();
  post_play(8, "user:sub/x.mod");
  serve();
  ASSERT_EQ(sent_.size(), 2u);
  const auto& cart = std::get<audio::PlaySong>(sent_[0]);
  EXPECT_EQ(cart.request_sequence, 7u);
  EXPECT_STREQ(cart.song->title.c_str(), "theme");
  const auto& user = std::get<audio::PlaySong>(sent_[1]);
  EXPECT_EQ(user.request_sequence, 8u);
  EXPECT_STREQ(user.song->title.c_str(), "mine");
  EXPECT_EQ(box()[0], 0);
}

TEST_F(MusicMailbox, BadOrMissingSongsFailWithTheirRequestNumber) {
  uint32_t n = 100;
  for (const char* name : {"user:../x.mod", "user:", "/x.mod", "a:b.mod", "../x.mod", "missing.mod", "broken.mod",
                           "user:nothere.mod", "user:/etc/passwd"}) {
    post_play(n, name);
    serve();
    ASSERT_EQ(sent_.size(), 1u) << name;
    EXPECT_EQ(std::get<audio::SongLoadFailed>(sent_[0]).request_sequence, n) << name;
    sent_.clear();
    ++n;
  }
  post_play(1, "");
  box()[5] = 0xFF;  // not UTF-8
  serve();
  EXPECT_TRUE(std::holds_alternative<audio::SongLoadFailed>(sent_.at(0)));
}

// User songs above 16 MiB are refused with a line that says so, before they are read or loaded; a named
// pipe in the music folder fails at once instead of blocking the frame loop.
TEST_F(MusicMailbox, OversizedUserSongsAndPipesAreRefused) {
  auto bytes = tiny_mod("big");
  {
    std::ofstream out(music_ / "big.mod", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  fs::copy_file(music_ / "big.mod", music_ / "limit.mod");
  fs::resize_file(music_ / "big.mod", (16u << 20) + 1);  // a valid MOD with padding after it
  fs::resize_file(music_ / "limit.mod", 16u << 20);
  ASSERT_EQ(::mkfifo((music_ / "pipe.mod").c_str(), 0600), 0);
  struct Case {
    const char* name;
    bool plays;
    const char* message;
  };
  const Case cases[] = {
      {"user:limit.mod", true, ""},
      {"user:big.mod", false, "[QVN] Music file \"big.mod\" is larger than 16 MiB; it will not be played.\n"},
      {"user:pipe.mod", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    post_play(3, c.name);
    ::testing::internal::CaptureStderr();
    serve();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(std::holds_alternative<audio::PlaySong>(sent_[0]), c.plays);
  }
}

TEST_F(MusicMailbox, TheModeByteSetsThePlayModeOfSongsThatLeaveItOpen) {
  const std::pair<uint8_t, uint8_t> cases[] = {{0, 3}, {1, 2}, {2, 1}, {9, 3}};
  for (auto [mode_byte, mix_mode] : cases) {
    memory_.get()[QUARN_MUSIC_MODE_BYTE_OFFSET] = mode_byte;
    post_play(1, "theme.mod");
    serve();
    EXPECT_EQ(std::get<audio::PlaySong>(sent_.back()).song->mix_mode, mix_mode) << int(mode_byte);
  }
}

TEST_F(MusicMailbox, TransportCommandsAndUnknownBytes) {
  box()[0] = 2;
  serve();
  box()[0] = 3;
  serve();
  box()[0] = 4;
  serve();
  box()[0] = 5;
  box()[5] = 3;
  box()[6] = 17;
  serve();
  ASSERT_EQ(sent_.size(), 4u);
  EXPECT_EQ(std::get<audio::StopMusic>(sent_[0]).guard, 1);
  EXPECT_EQ(std::get<audio::SetMusicPaused>(sent_[1]).paused, 1);
  EXPECT_EQ(std::get<audio::SetMusicPaused>(sent_[2]).paused, 0);
  EXPECT_EQ(std::get<audio::JumpTo>(sent_[3]).order, 3);
  EXPECT_EQ(std::get<audio::JumpTo>(sent_[3]).row, 17);

  box()[0] = 7;
  serve();
  EXPECT_EQ(box()[0], 7);  // left in place, blocks nothing
  EXPECT_EQ(sent_.size(), 4u);
}

// With no audio device a request cannot be played: the host takes each command and answers "no audio" in
// the mailbox, found or not, so the cartridge tells it from a song that failed. Unknown bytes stay.
TEST_F(MusicMailbox, WithoutAudioEveryCommandIsAnsweredNoAudio) {
  output_.running = false;
  const uint8_t* failed = memory_.get() + QUARN_SONG_STATUS_OFFSET + QUARN_SONG_STATUS_FAILED_REQUEST;
  for (const auto& [request, name] : {std::pair{3u, "theme.mod"}, std::pair{4u, "missing.mod"}}) {
    post_play(request, name);
    serve();
    EXPECT_EQ(box()[0], QUARN_MUSIC_NO_AUDIO) << name;
    EXPECT_EQ(std::vector<uint8_t>(failed, failed + 4), std::vector<uint8_t>(4, 0)) << name;
  }
  for (const uint8_t command : {2, 3, 4, 5, 6}) {
    box()[0] = command;
    serve();
    EXPECT_EQ(box()[0], QUARN_MUSIC_NO_AUDIO) << int(command);
  }
  box()[0] = 9;
  serve();
  EXPECT_EQ(box()[0], 9);
  EXPECT_TRUE(sent_.empty());
}

// A sound device that answers late: each command was answered "no audio", and once the engine is attached
// the song last asked for goes to it under its own request number, as the commands since left it (paused,
// moved, or dropped by a stop), and the mailbox's answer is withdrawn. A command posted meanwhile is served
// after it, as in any frame.
TEST_F(MusicMailbox, AnEngineAttachedLatePlaysTheSongLastAskedFor) {
  const auto command = [this](uint8_t byte, uint8_t order = 0, uint8_t row = 0) {
    box()[0] = byte;
    box()[5] = order;
    box()[6] = row;
  };
  const struct {
    const char* name;
    std::function<void()> without_audio;  // each step is served without an engine
    std::vector<std::string> sent;        // then the engine attaches
  } cases[] = {
      {"nothing asked", [] {}, {}},
      {"a play", [&] { post_play(3, "theme.mod"); }, {"play 3"}},
      {"a play, then a stop", [&] { post_play(3, "theme.mod"); serve(); command(2); }, {}},
      {"a play, then a pause", [&] { post_play(3, "theme.mod"); serve(); command(3); }, {"play 3", "pause 1"}},
      {"a paused play, then a resume", [&] { post_play(3, "theme.mod"); box()[0] = 6; serve(); command(4); },
       {"play 3"}},
      {"a play, then a jump", [&] { post_play(3, "theme.mod"); serve(); command(5, 2, 9); }, {"play 3", "jump 2 9"}},
      {"a stop, then a user song", [&] { command(2); serve(); post_play(5, "user:sub/x.mod"); }, {"play 5"}},
      {"a song that is missing", [&] { post_play(3, "theme.mod"); serve(); post_play(4, "missing.mod"); },
       {"failed 4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue_ = MusicQueue{};
    sent_.clear();
    std::memset(box(), 0, 256);
    output_.running = false;
    c.without_audio();
    serve();
    EXPECT_TRUE(sent_.empty());
    if (!c.sent.empty()) {
      EXPECT_EQ(box()[0], QUARN_MUSIC_NO_AUDIO);
    }

    output_.running = true;
    resume_unheard_music(memory_.get(), files_, music_, output_, queue_);
    EXPECT_EQ(box()[0], 0);
    serve();
    std::vector<std::string> sent;
    for (const audio::AudioCommand& s : sent_) {
      if (const auto* play = std::get_if<audio::PlaySong>(&s)) sent.push_back("play " + std::to_string(play->request_sequence));
      if (const auto* pause = std::get_if<audio::SetMusicPaused>(&s)) sent.push_back("pause " + std::to_string(pause->paused));
      if (const auto* jump = std::get_if<audio::JumpTo>(&s)) {
        sent.push_back("jump " + std::to_string(jump->order) + " " + std::to_string(jump->row));
      }
      if (const auto* failed = std::get_if<audio::SongLoadFailed>(&s)) sent.push_back("failed " + std::to_string(failed->request_sequence));
    }
    EXPECT_EQ(sent, c.sent);
    // Served once: a second attach has nothing left to play.
    sent_.clear();
    resume_unheard_music(memory_.get(), files_, music_, output_, queue_);
    serve();
    EXPECT_TRUE(sent_.empty());
  }

  // A play posted after the last "no audio" answer and before the engine came replaces the one kept.
  queue_ = MusicQueue{};
  sent_.clear();
  output_.running = false;
  post_play(3, "theme.mod");
  serve();
  post_play(7, "user:sub/x.mod");
  output_.running = true;
  resume_unheard_music(memory_.get(), files_, music_, output_, queue_);
  EXPECT_EQ(box()[0], 1);
  serve();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(std::get<audio::PlaySong>(sent_[0]).request_sequence, 7u);
}

// A song loads beside the frame loop: the frame that takes a 16 MiB song does not wait for it, each later
// frame takes its command at once, and the engine ends as the commands' order says: a pause acts at once and a
// later play replaces the song still loading.
TEST_F(MusicMailbox, ABigSongLoadsWhileFramesGoOnAndKeepsTheOrder) {
  write_file(music_ / "big.mod", tiny_mod("big"));
  fs::resize_file(music_ / "big.mod", 16u << 20);
  post_play(5, "user:big.mod");
  serve_once();
  EXPECT_EQ(box()[0], 0);
  EXPECT_TRUE(sent_.empty());
  box()[0] = 3;  // a pause posted in the next frame
  serve_once();
  EXPECT_EQ(box()[0], 0);
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(std::get<audio::SetMusicPaused>(sent_.back()).paused, 1);
  post_play(6, "theme.mod");
  const int frames = 2 + serve();
  RecordProperty("frames_until_the_newest_song_played", frames);
  ASSERT_GE(sent_.size(), 2u);
  EXPECT_EQ(std::get<audio::PlaySong>(sent_.back()).request_sequence, 6u);
  // The big song reaches the engine only when it came before the play that replaces it was taken, and then
  // paused, whether the pause was taken before it came or after.
  for (size_t i = 0; i + 1 < sent_.size(); ++i) {
    if (const auto* play = std::get_if<audio::PlaySong>(&sent_[i])) {
      EXPECT_EQ(play->request_sequence, 5u);
      EXPECT_EQ(std::get<audio::SetMusicPaused>(sent_[i + 1]).paused, 1);
    }
  }
  // A stop after a failing load goes in its frame; the failure, when it comes later, is dropped.
  sent_.clear();
  post_play(7, "user:nothere.mod");
  serve_once();
  box()[0] = 2;
  serve_once();
  ASSERT_FALSE(sent_.empty());
  EXPECT_TRUE(std::holds_alternative<audio::StopMusic>(sent_.back()));
  serve();
  EXPECT_TRUE(std::holds_alternative<audio::StopMusic>(sent_.back()));
  EXPECT_LE(sent_.size(), 2u);
}

// A play every frame for 90 frames, each of a 16 MiB song, as a game asking for a song per frame would: no
// more than one song loads at any time, every frame takes its request, and the newest song is the one that
// plays, with the songs that reached the engine before it in the order asked.
TEST_F(MusicMailbox, APlayEveryFrameLoadsOneSongAtATime) {
  write_file(music_ / "big.mod", tiny_mod("big"));
  fs::resize_file(music_ / "big.mod", 16u << 20);
  const long peak_before = peak_resident_kib();
  int most_loading = 0;
  for (uint32_t request = 1; request <= 90; ++request) {
    post_play(request, "user:big.mod");
    serve_once();
    EXPECT_EQ(box()[0], 0);
    most_loading = std::max(most_loading, music_loader_threads());
  }
  const int frames = 90 + serve();
  EXPECT_LE(most_loading, 1);
  RecordProperty("frames_until_the_newest_song_played", frames);
  RecordProperty("peak_resident_growth_mib", static_cast<int>((peak_resident_kib() - peak_before) / 1024));
  ASSERT_FALSE(sent_.empty());
  uint32_t last = 0;
  for (const audio::AudioCommand& c : sent_) {
    const uint32_t request = std::get<audio::PlaySong>(c).request_sequence;
    EXPECT_GT(request, last);
    last = request;
  }
  EXPECT_EQ(last, 90u);
}

// Links inside the music folder are not followed, to a file or to a folder; the music folder itself may
// be a link the user made.
TEST_F(MusicMailbox, LinksInsideTheMusicFolderAreRefused) {
  fs::create_symlink(music_ / "sub" / "x.mod", music_ / "link.mod");
  fs::create_directory_symlink(music_ / "sub", music_ / "linked");
  const fs::path inner = music_;
  const fs::path outer = music_.string() + "-outer";
  fs::create_directory_symlink(music_, outer);
  struct Case {
    fs::path folder;
    const char* name;
    bool plays;
  };
  const Case cases[] = {
      {music_, "user:link.mod", false},
      {music_, "user:linked/x.mod", false},
      {music_, "user:sub/x.mod", true},
      {outer, "user:sub/x.mod", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    music_ = c.folder;
    post_play(9, c.name);
    ::testing::internal::CaptureStderr();
    serve();
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(std::holds_alternative<audio::PlaySong>(sent_[0]), c.plays);
    EXPECT_EQ(said.find("links inside the music folder are not followed") != std::string::npos, !c.plays) << said;
  }
  music_ = inner;
  fs::remove(outer);
}

// Play then pause, or play then resume, posted through the runtime in one frame to a song that plays or is
// paused: the new song reaches the real engine paused or playing, and its status says so.
TEST_F(MusicMailbox, PlayWithPauseOrResumeInOneFrameReachesTheEngine) {
  qvn_host_attach(memory_.get());
  audio::AudioEngineParts engine = audio::audio_engine_new(memory_.get(), 2, 48000.0f);
  output_.send = [&engine](audio::AudioCommand c) { engine.commands.send(std::move(c)); };
  auto render = [&engine] {
    std::vector<float> out(128);
    audio::audio_callback_f32(*engine.state, out.data(), out.size(), audio::CallbackGains{});
  };
  struct Case {
    bool before_paused;
    bool pause;
  };
  for (const Case c : {Case{false, true}, Case{true, true}, Case{false, false}, Case{true, false}}) {
    SCOPED_TRACE(::testing::Message() << "before paused " << c.before_paused << ", pause " << c.pause);
    qvn_music_play("theme.mod");
    if (c.before_paused) qvn_music_pause();
    serve();
    render();
    const uint32_t request = qvn_music_play("theme.mod");
    c.pause ? qvn_music_pause() : qvn_music_resume();
    serve();
    render();
    ASSERT_TRUE(engine.state->song.has_value());
    EXPECT_EQ(engine.state->song->paused, c.pause);
    EXPECT_EQ(qvn_music_status(request, nullptr), uint32_t(c.pause ? QVN_SONG_PAUSED : QVN_SONG_PLAYING));
  }
}

TEST_F(MusicMailbox, AFullSlotNameIsReadToByte254) {
  std::string name(246, 'n');
  files_["data/mod/" + name + ".mod"] = tiny_mod("long");
  post_play(4, name + ".mod");  // 250 bytes, no NUL: bytes 5 to 254
  box()[255] = 'z';
  serve();
  EXPECT_STREQ(std::get<audio::PlaySong>(sent_.at(0)).song->title.c_str(), "long");
}

}  // namespace
}  // namespace quarn
