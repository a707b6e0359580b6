#include "host/music_mailbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "modwriter/mod_writer.h"
#include "quarn/console_memory_block.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> tiny_mod(const std::string& title) {
  modwriter::Module m;
  m.title = title;
  modwriter::Sample square;
  square.name = "square";
  square.data.assign(64, 40);
  m.samples.push_back(square);
  m.patterns.push_back(std::vector<modwriter::Cell>(64 * 4));
  m.patterns[0][0] = {428, 1, 0, 0};
  m.orders = {0};
  return modwriter::write_mod(m);
}

class MusicMailbox : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = allocate_console_memory();
    files_["data/mod/theme.mod"] = tiny_mod("theme");
    files_["data/mod/broken.mod"] = {1, 2, 3};
    std::string pattern = (fs::temp_directory_path() / "quarn_music_test-XXXXXX").string();
    music_ = ::mkdtemp(pattern.data());
    fs::create_directories(music_ / "sub");
    auto bytes = tiny_mod("mine");
    std::ofstream(music_ / "sub" / "x.mod", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                     static_cast<std::streamsize>(bytes.size()));
    output_.running = true;
    output_.send = [this](audio::AudioCommand c) { sent_.push_back(std::move(c)); };
  }
  void TearDown() override { fs::remove_all(music_); }

  uint8_t* box() { return memory_.get() + QUARN_MUSIC_MAILBOX_OFFSET; }

  void post_play(uint32_t request, const std::string& name) {
    std::memset(box(), 0, 256);
    std::memcpy(box() + 1, &request, 4);
    std::memcpy(box() + 5, name.data(), std::min<size_t>(name.size(), 251));
    box()[0] = 1;
  }

  void serve() { serve_music_mailbox(memory_.get(), files_, music_, output_); }

  ConsoleMemoryBlock memory_;
  CartFiles files_;
  fs::path music_;
  MusicOutput output_;
  std::vector<audio::AudioCommand> sent_;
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

// With no audio device a request cannot be played: it fails at the frame it is served, found or not, so
// the cartridge sees its fate; the transport commands go too. Unknown bytes stay, as with audio.
TEST_F(MusicMailbox, WithoutAudioEverySongRequestFailsAtOnce) {
  output_.running = false;
  uint8_t* failed = memory_.get() + QUARN_SONG_STATUS_OFFSET + QUARN_SONG_STATUS_FAILED_REQUEST;
  for (const auto& [request, name] : {std::pair{3u, "theme.mod"}, std::pair{4u, "missing.mod"}}) {
    post_play(request, name);
    serve();
    EXPECT_EQ(box()[0], 0) << name;
    uint32_t got = 0;
    std::memcpy(&got, failed, 4);
    EXPECT_EQ(got, request) << name;
  }
  for (const uint8_t command : {2, 3, 4, 5}) {
    box()[0] = command;
    serve();
    EXPECT_EQ(box()[0], 0) << int(command);
  }
  box()[0] = 9;
  serve();
  EXPECT_EQ(box()[0], 9);
  EXPECT_TRUE(sent_.empty());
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
