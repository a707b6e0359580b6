// Music requests: the bytes a request leaves in the music mailbox, the volume register and the mode byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qvn_harness.h"

namespace {

using qvn_test::ConsoleHarness;

class Music : public testing::Test {
 protected:
  uint8_t* box() const { return h.base() + QUARN_MUSIC_MAILBOX_OFFSET; }
  uint8_t command() const { return box()[0]; }
  std::vector<uint8_t> request_bytes() const { return {box() + 1, box() + 5}; }
  void set_request(uint32_t n) const {
    for (int i = 0; i < 4; ++i) box()[1 + i] = uint8_t(n >> (8 * i));
  }
  // The name field exactly as the host reads it: +5 up to the first NUL, never past byte 254.
  std::string name() const { return std::string(reinterpret_cast<const char*>(box() + 5), strnlen(reinterpret_cast<const char*>(box() + 5), 250)); }

  ConsoleHarness h;
};

TEST_F(Music, PlayPostsTheNameAndANewRequestNumberWithoutCallingTheHost) {
  EXPECT_EQ(qvn_music_play("starlit_drift.mod"), 1u);
  EXPECT_EQ(command(), 1);
  EXPECT_EQ(request_bytes(), (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(name(), "starlit_drift.mod");
  EXPECT_EQ(qvn_music_play("user:mine.xm"), 2u);
  EXPECT_EQ(request_bytes(), (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_EQ(name(), "user:mine.xm");
  // Posted, not waited for: the host serves the music mailbox on its own schedule.
  EXPECT_EQ(h.host().serve_calls, 0);
}

TEST_F(Music, RequestNumbersCarryAcrossBytesAndSkipZero) {
  const struct {
    uint32_t before;
    uint32_t after;
    std::vector<uint8_t> stored;
  } cases[] = {
      {0x000000FF, 0x00000100, {0x00, 0x01, 0x00, 0x00}},
      {0x00FFFFFF, 0x01000000, {0x00, 0x00, 0x00, 0x01}},
      {0xFFFFFFFE, 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
      {0xFFFFFFFF, 1, {0x01, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    set_request(c.before);
    EXPECT_EQ(qvn_music_play("a.mod"), c.after);
    EXPECT_EQ(request_bytes(), c.stored);
  }
}

TEST_F(Music, NamesAreCutAt250AndLeaveNoTailOfAnEarlierName) {
  memset(box() + 5, 'x', 251);  // stale bytes, byte 255 included
  const std::string long_name(300, 'n');
  qvn_music_play(long_name.c_str());
  EXPECT_EQ(name(), long_name.substr(0, 250));
  EXPECT_EQ(box()[255], 0);

  qvn_music_play("b.mod");
  EXPECT_EQ(name(), "b.mod");
  for (int i = 5 + 5; i < 256; ++i) ASSERT_EQ(box()[i], 0) << "byte " << i;
}

TEST_F(Music, NullNameLeavesTheMailboxAlone) {
  qvn_music_play("a.mod");
  box()[0] = 7;
  EXPECT_EQ(qvn_music_play(nullptr), 0u);
  EXPECT_EQ(command(), 7);
  EXPECT_EQ(request_bytes(), (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(name(), "a.mod");
}

// Stop, pause and resume leave the request number as the play left it (how they fold with it: below).
TEST_F(Music, CommandsAfterAPlayKeepTheNumber) {
  for (void (*post)() : {qvn_music_stop, qvn_music_pause, qvn_music_resume}) {
    const uint32_t n = qvn_music_play("a.mod");
    post();
    EXPECT_EQ(request_bytes(), (std::vector<uint8_t>{uint8_t(n), 0, 0, 0}));
    EXPECT_EQ(qvn_music_play("a.mod"), n + 1);
  }
}

TEST_F(Music, VolumeAndModeGoToTheirRegisters) {
  qvn_music_set_volume(0.25f);
  qvn_music_set_mode(2);
  float music, second;
  memcpy(&music, h.base() + QUARN_VOLUME_REGISTERS_OFFSET, 4);
  memcpy(&second, h.base() + QUARN_VOLUME_REGISTERS_OFFSET + 4, 4);
  EXPECT_EQ(music, 0.25f);
  EXPECT_EQ(second, 1.0f);
  EXPECT_EQ(h.base()[QUARN_MUSIC_MODE_BYTE_OFFSET], 2);
  // Out-of-range volumes are the host's to clamp.
  qvn_music_set_volume(3.0f);
  memcpy(&music, h.base() + QUARN_VOLUME_REGISTERS_OFFSET, 4);
  EXPECT_EQ(music, 3.0f);
  EXPECT_EQ(command(), 0);
}

}  // namespace

// A request's fate as the engine's song-status record tells it, with the engine's writes played by hand.
TEST_F(Music, StatusFollowsARequestFromQueuedToPlayingEndedOrFailed) {
  auto engine = [&](uint32_t playing, uint32_t ends, uint32_t failed) {
    uint8_t* s = h.base() + QUARN_SONG_STATUS_OFFSET;
    quarn_store_u32le(s + QUARN_SONG_STATUS_END_COUNT, ends);
    quarn_store_u32le(s + QUARN_SONG_STATUS_FAILED_REQUEST, failed);
    quarn_store_u32le(s + QUARN_SONG_STATUS_SONG_ID, playing);
  };
  auto status = [](uint32_t request) {
    uint32_t ends = 99;
    const uint32_t state = qvn_music_status(request, &ends);
    return std::pair{state, ends};
  };
  using State = std::pair<uint32_t, uint32_t>;
  const uint32_t first = qvn_music_play("a.mod");
  EXPECT_EQ(status(first), (State{QVN_SONG_QUEUED, 0}));
  engine(first, 0, 0);
  EXPECT_EQ(status(first), (State{QVN_SONG_PLAYING, 0}));
  engine(first, 2, 0);
  EXPECT_EQ(status(first), (State{QVN_SONG_ENDED, 2}));
  EXPECT_EQ(qvn_music_status(first, nullptr), uint32_t{QVN_SONG_ENDED});

  // A later request replaces it; that one fails to load while the first song goes on.
  const uint32_t second = qvn_music_play("missing.mod");
  engine(0, 0, 0);
  EXPECT_EQ(status(first), (State{QVN_SONG_ENDED, 0}));
  EXPECT_EQ(status(second), (State{QVN_SONG_QUEUED, 0}));
  engine(first, 3, second);
  EXPECT_EQ(status(second), (State{QVN_SONG_FAILED, 0}));

  // A stop ends the newest request even before the engine has started it.
  const uint32_t third = qvn_music_play("b.mod");
  qvn_music_stop();
  EXPECT_EQ(status(third), (State{QVN_SONG_ENDED, 0}));
  EXPECT_EQ(status(qvn_music_play("c.mod")), (State{QVN_SONG_QUEUED, 0}));

  // A pause shows on the song that plays until a resume or a stop; a song started later plays unpaused.
  const uint32_t fourth = qvn_music_play("d.mod");
  engine(fourth, 1, 0);
  qvn_music_pause();
  EXPECT_EQ(status(fourth), (State{QVN_SONG_PAUSED, 1}));
  qvn_music_resume();
  EXPECT_EQ(status(fourth), (State{QVN_SONG_ENDED, 1}));
  engine(fourth, 0, 0);
  qvn_music_pause();
  EXPECT_EQ(status(fourth), (State{QVN_SONG_PAUSED, 0}));
  const uint32_t fifth = qvn_music_play("e.mod");
  engine(fifth, 0, 0);
  EXPECT_EQ(status(fifth), (State{QVN_SONG_PLAYING, 0}));
  qvn_music_pause();
  qvn_music_stop();
  EXPECT_EQ(status(fifth), (State{QVN_SONG_PLAYING, 0}));  // until the engine takes the stop

  // 0 and numbers never handed out name no song.
  EXPECT_EQ(status(0), (State{QVN_SONG_ENDED, 0}));
  EXPECT_EQ(status(12345), (State{QVN_SONG_ENDED, 0}));
}

// The requests of one frame leave the one command that does what they would do in their order.
TEST_F(Music, TheRequestsOfAFrameFoldIntoOneCommand) {
  enum { kPlay = 1, kStop = 2, kPause = 3, kResume = 4, kPlayPaused = QUARN_MUSIC_PLAY_PAUSED };
  const struct {
    const char* calls;  // p play, s stop, u pause, r resume
    uint8_t command;
  } cases[] = {
      {"pu", kPlayPaused}, {"pr", kPlay},      {"pur", kPlay},       {"pru", kPlayPaused}, {"ps", kStop},
      {"pus", kStop},      {"up", kPlay},      {"sp", kPlay},        {"su", kStop},        {"sr", kStop},
      {"ur", kResume},     {"ru", kPause},     {"pup", kPlay},       {"pss", kStop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calls);
    box()[0] = 0;  // the host took the last frame's command
    for (const char* k = c.calls; *k != 0; ++k) {
      if (*k == 'p') qvn_music_play("a.mod");
      if (*k == 's') qvn_music_stop();
      if (*k == 'u') qvn_music_pause();
      if (*k == 'r') qvn_music_resume();
    }
    EXPECT_EQ(command(), c.command);
  }
  // The host's "no audio" answer is no command waiting: what follows is posted as it is.
  for (const auto& [call, expected] : {std::pair{'u', kPause}, std::pair{'r', kResume}}) {
    box()[0] = QUARN_MUSIC_NO_AUDIO;
    call == 'u' ? qvn_music_pause() : qvn_music_resume();
    EXPECT_EQ(command(), expected);
  }
}

// Without an audio device the host answers in the mailbox: the newest request reads "no audio", not
// failed, until a stop; older ones have ended.
TEST_F(Music, NoAudioIsToldFromAFailedSong) {
  const uint32_t first = qvn_music_play("a.mod");
  const uint32_t second = qvn_music_play("b.mod");
  EXPECT_EQ(qvn_music_status(second, nullptr), uint32_t{QVN_SONG_QUEUED});
  box()[0] = QUARN_MUSIC_NO_AUDIO;
  EXPECT_EQ(qvn_music_status(second, nullptr), uint32_t{QVN_SONG_NO_AUDIO});
  EXPECT_EQ(qvn_music_status(first, nullptr), uint32_t{QVN_SONG_ENDED});
  qvn_music_stop();
  box()[0] = QUARN_MUSIC_NO_AUDIO;
  EXPECT_EQ(qvn_music_status(second, nullptr), uint32_t{QVN_SONG_ENDED});
}

// Listings of the music folder: asked without waiting on the host, numbered as requests are, and read once
// the host's answer is for the listing asked or a later one; a make stays asked until the host takes it.
TEST_F(Music, FolderListingsAreAskedAndTheAnswerReadWhenItCame) {
  uint8_t* folder = h.base() + QUARN_MUSIC_FOLDER_OFFSET;
  auto answer = [folder](uint32_t listing, const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
      std::memcpy(folder + QUARN_MUSIC_FOLDER_NAMES + i * 256, names[i].c_str(), names[i].size() + 1);
    }
    quarn_store_u32le(folder + QUARN_MUSIC_FOLDER_COUNT, uint32_t(names.size()));
    quarn_store_u32le(folder + QUARN_MUSIC_FOLDER_ANSWERED, listing);
  };
  static char names[4][256];
  const uint32_t first = qvn_music_folder_ask(true);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(folder[QUARN_MUSIC_FOLDER_MAKE], 1);
  const uint32_t second = qvn_music_folder_ask(false);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(folder[QUARN_MUSIC_FOLDER_MAKE], 1) << "a later ask dropped the make";
  EXPECT_EQ(quarn_load_u32le(folder + QUARN_MUSIC_FOLDER_ASKED), 2u);
  EXPECT_EQ(h.host().serve_calls, 0);

  EXPECT_EQ(qvn_music_folder_result(first, names, 4), -1);
  answer(first, {"a.mod", "b.xm"});
  EXPECT_EQ(qvn_music_folder_result(first, names, 4), 2);
  EXPECT_STREQ(names[1], "b.xm");
  EXPECT_EQ(qvn_music_folder_result(second, names, 4), -1) << "an answer asked before the newest ask";
  const std::string longest(255, 'n');
  answer(second, {"x", "y", longest, "z", "w"});
  EXPECT_EQ(qvn_music_folder_result(first, names, 4), 4) << "the later answer serves the earlier ask, cut to max";
  EXPECT_EQ(std::string(names[2]), longest);
  EXPECT_EQ(qvn_music_folder_result(second, nullptr, 4), 0);
  EXPECT_EQ(qvn_music_folder_result(0, names, 4), -1);

  // Numbers wrap past 0, and an answer just before the wrap is older than the ask after it.
  quarn_store_u32le(folder + QUARN_MUSIC_FOLDER_ASKED, 0xFFFFFFFFu);
  const uint32_t wrapped = qvn_music_folder_ask(false);
  EXPECT_EQ(wrapped, 1u);
  answer(0xFFFFFFFFu, {"old.mod"});
  EXPECT_EQ(qvn_music_folder_result(wrapped, names, 4), -1);
  answer(wrapped, {});
  EXPECT_EQ(qvn_music_folder_result(wrapped, names, 4), 0);
}
