// Music through the game harness: the music mailbox bytes for each sound mode and key, song ends and
// failed requests from the simulated song status, the user's music folder and "SZORBIX.SONG".
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "game_harness.h"
#include "music.h"
#include "sound.h"
#include "sound_data.h"

namespace szorbix {
namespace {

namespace fs = std::filesystem;
using szorbix_test::GameHarness;

struct Mailbox {
  uint8_t command;
  uint32_t request;
  std::string name;
};

class MusicTest : public testing::Test {
 protected:
  void SetUp() override {
    auto& files = h_.console().host().data_files;
    for (const char* pool : sound_data::kPoolFiles) {
      files[std::string("data/") + pool] = std::vector<uint8_t>(sound_data::kPoolBytes, 1);
    }
    for (const char* wave : sound_data::kWaveFiles) files[std::string("data/") + wave] = std::vector<uint8_t>(64, 1);
  }

  Mailbox mailbox() const {
    const uint8_t* box = h_.base() + QUARN_MUSIC_MAILBOX_OFFSET;
    uint32_t request = 0;
    for (int i = 0; i < 4; ++i) request |= uint32_t(box[1 + i]) << (8 * i);
    return {box[0], request, std::string(reinterpret_cast<const char*>(box + 5))};
  }
  // The host took the request.
  void serve() { h_.base()[QUARN_MUSIC_MAILBOX_OFFSET] = 0; }
  float volume_register() const {
    float v;
    std::memcpy(&v, h_.base() + QUARN_VOLUME_REGISTERS_OFFSET, 4);
    return v;
  }

  void add_user_songs(std::initializer_list<const char*> names) {
    fs::create_directories(fs::path(h_.console().sandbox()) / "music");
    for (const char* n : names) std::ofstream(fs::path(h_.console().sandbox()) / "music" / n) << "x";
  }
  void imported() { ++h_.console().system().import_counter; }

  // Starts the sound as the game does, with the song choice enabled; the host answers the music folder's
  // listing that start asked for, and the first tick takes it.
  void start(int choice = kDefaultSongRow) {
    load_sample_pools();
    set_extended_sound_modes(true);
    apply_song_choice(true, choice);
    h_.serve_music_folder();
    audio_tick();
  }
  // One game tick, then the host answers the folder's listing as it does after a frame's draw.
  void tick_and_serve() {
    audio_tick();
    h_.serve_music_folder();
  }
  // A tick asks for the folder's listing, the host answers it, the next tick takes it.
  void rescan() {
    tick_and_serve();
    audio_tick();
  }

  // The song now requested ends once (the engine's end counter of that song rises) and one game tick
  // runs.
  void song_ends() {
    const Mailbox m = mailbox();
    ends_ = m.request == ended_request_ ? ends_ + 1 : 1;
    ended_request_ = m.request;
    h_.set_song_status(m.request, ends_, 0);
    audio_tick();
  }
  void song_fails() {
    h_.set_song_status(0, 0, mailbox().request);
    audio_tick();
  }

  std::string song_file() {
    std::ifstream in(fs::path(h_.console().sandbox()) / "SZORBIX.SONG", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  GameHarness h_;
  uint32_t ends_ = 0;
  uint32_t ended_request_ = 0;
};

TEST_F(MusicTest, StartOfSoundSetsModeVolumeAndPlaysTheDefaultSong) {
  load_sample_pools();
  EXPECT_EQ(h_.base()[QUARN_MUSIC_MODE_BYTE_OFFSET], 1);
  EXPECT_EQ(volume_register(), 0.5f);
  const Mailbox m = mailbox();
  EXPECT_EQ(m.command, 1);
  EXPECT_EQ(m.request, 1u);
  EXPECT_EQ(m.name, "music.mod");
  EXPECT_EQ(music_request(), 1u);
}

// Each sound mode: which effect channels may sound and what the music mailbox is told.
TEST_F(MusicTest, SoundModesSetChannelsAndMusic) {
  start();
  serve();
  struct Case {
    int mode;
    uint32_t mask;
    uint8_t command;  // 0: nothing posted
    int shown;
  };
  const Case cases[] = {
      {2, 0xF, 0, 2},  // music was on: it stays
      {1, 0xF, 2, 1},  // music off: stop
      {3, 0x0, 0, 3},  // already off
      {0, 0x0, 1, 0},  // music back on: play
      {3, 0x0, 2, 3},
      {2, 0xF, 1, 2},
      {7, 0x0, 0, 0},  // out of range: mode 0
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    set_sound_mode(k.mode);
    EXPECT_EQ(effect_channel_mask(), k.mask);
    EXPECT_EQ(mailbox().command, k.command);
    if (k.command == 1) {
      EXPECT_EQ(mailbox().name, "music.mod");
    }
    EXPECT_EQ(sound_mode_shown(), k.shown);
    serve();
  }
  // Without extended modes only two exist.
  set_extended_sound_modes(false);
  set_sound_mode(2);
  EXPECT_EQ(sound_mode(), 0);
  EXPECT_EQ(clamp_sound_mode(3, true), 3);
  EXPECT_EQ(clamp_sound_mode(2, false), 0);
  EXPECT_STREQ(sound_mode_short_label(2), "E+M");
}

TEST_F(MusicTest, MusicKeys) {
  start();
  set_sound_mode(3);  // no sound
  set_sound_mode(1);  // effects only, music off
  serve();
  // Switching every channel off with the music off brings the music back.
  for (int key = 1; key <= 3; ++key) {
    music_key(key);
    EXPECT_EQ(mailbox().command, 0);
  }
  EXPECT_EQ(effect_channel_mask(), 0x8u);
  music_key(4);
  EXPECT_EQ(effect_channel_mask(), 0u);
  EXPECT_EQ(mailbox().command, 1);
  EXPECT_TRUE(music_on());
  serve();
  // Not in sound mode 3.
  set_sound_mode(3);
  music_key(1);
  serve();
  music_key(1);
  EXPECT_EQ(mailbox().command, 0);
  EXPECT_FALSE(music_on());

  // E steps through the modes.
  music_key(5);
  EXPECT_EQ(sound_mode(), 0);
  music_key(5);
  EXPECT_EQ(sound_mode(), 1);

  // F10: effects off, music on, the next song.
  serve();
  music_key(6);
  EXPECT_EQ(sound_mode(), 0);
  EXPECT_EQ(effect_channel_mask(), 0u);
  EXPECT_EQ(song_choice(), 3);
  EXPECT_EQ(mailbox().command, 1);
  EXPECT_EQ(mailbox().name, "starlit_drift.mod");

  // Volume keys: +2 up to 64, -2 down to 0, * toggles 0 and 64.
  struct Step {
    int key;
    int volume;
  };
  set_master_volume(62);
  const Step steps[] = {{7, 64}, {7, 64}, {8, 62}, {9, 0}, {8, 0}, {9, 64}};
  for (const Step& s : steps) {
    music_key(s.key);
    EXPECT_EQ(music_volume(), s.volume);
    EXPECT_EQ(volume_register(), float(s.volume) / 64.0f);
  }
}

TEST_F(MusicTest, AllInTurnMovesOnWhenTheSongEnds) {
  start(kSongChoiceAllInTurn);
  EXPECT_EQ(mailbox().name, "coming_from_the_sky.mod");
  const char* next[] = {"enigma.mod", "music.mod", "starlit_drift.mod", "nodes_of_yeondir.mod",
                        "planetarium.mod", "space_flight.mod", "the_alibi.mod", "coming_from_the_sky.mod"};
  for (const char* name : next) {
    const uint32_t before = mailbox().request;
    song_ends();
    EXPECT_EQ(mailbox().request, before + 1);
    EXPECT_EQ(mailbox().name, name);
  }
  // The new song just started, or a status for another request: nothing changes.
  const uint32_t request = mailbox().request;
  h_.set_song_status(request, 0, 0);
  audio_tick();
  h_.set_song_status(request - 1, 5, 0);
  audio_tick();
  EXPECT_EQ(mailbox().request, request);
}

TEST_F(MusicTest, AFixedChoicePlaysOn) {
  start(5);
  EXPECT_EQ(mailbox().name, "planetarium.mod");
  serve();
  song_ends();
  song_ends();
  EXPECT_EQ(mailbox().command, 0);
  EXPECT_EQ(song_playing(), 5);
}

TEST_F(MusicTest, ShuffleNeverRepeatsTheSongPlaying) {
  start(kSongChoiceShuffle);
  std::set<int> seen;
  for (int i = 0; i < 200; ++i) {
    const int before = song_playing();
    song_ends();
    EXPECT_NE(song_playing(), before);
    EXPECT_LT(song_playing(), 8);
    seen.insert(song_playing());
  }
  EXPECT_EQ(seen.size(), 8u);
}

// A user song that fails under ALL IN TURN is marked and skipped; a wrap stops at the built-in songs.
TEST_F(MusicTest, FailedUserSongsAreSkipped) {
  add_user_songs({"b.xm", "A.mod"});
  start(kSongChoiceAllInTurn);
  EXPECT_EQ(user_song_count(), 2);
  EXPECT_STREQ(user_song_entry(0), "user:A.mod");
  for (int i = 0; i < 8; ++i) song_ends();
  EXPECT_EQ(mailbox().name, "user:A.mod");
  song_fails();
  EXPECT_EQ(mailbox().name, "user:b.xm");
  song_fails();
  EXPECT_EQ(mailbox().name, "coming_from_the_sky.mod");
  // Going round again passes the two failed songs.
  for (int i = 0; i < 8; ++i) song_ends();
  EXPECT_EQ(mailbox().name, "coming_from_the_sky.mod");
  // A failed built-in song changes nothing.
  serve();
  song_fails();
  EXPECT_EQ(mailbox().command, 0);
}

// A chosen user song that fails keeps its place and stays the saved choice while the default song plays;
// F10 goes on to the song after it, and later rounds pass over it.
TEST_F(MusicTest, AChosenUserSongThatFailsKeepsItsPlace) {
  add_user_songs({"a.mod", "b.mod", "c.mod"});
  std::ofstream(fs::path(h_.console().sandbox()) / "SZORBIX.SONG") << "b.mod";
  start(11);
  ASSERT_EQ(song_choice(), 11);
  EXPECT_EQ(mailbox().name, "user:b.mod");
  testing::internal::CaptureStdout();
  song_fails();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[szorbix] The chosen song would not play; playing ZORBIX.MUSIC.\n");
  EXPECT_EQ(song_choice(), 11);
  EXPECT_EQ(song_playing(), kDefaultSongRow);
  EXPECT_EQ(mailbox().name, "music.mod");
  EXPECT_EQ(song_file(), "b.mod");

  music_key(kMusicKeyNextSong);
  EXPECT_EQ(song_choice(), 12);
  EXPECT_EQ(mailbox().name, "user:c.mod");
  EXPECT_EQ(song_file(), "c.mod");
  // Round again with F10: a, then c; b is passed over.
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    music_key(kMusicKeyNextSong);
    names.push_back(mailbox().name);
  }
  EXPECT_EQ(names[10], "user:a.mod");
  EXPECT_EQ(names[11], "user:c.mod");
  // A new scan of the folder (a file dropped) gives it another chance.
  imported();
  rescan();
  for (int i = 0; i < 12; ++i) music_key(kMusicKeyNextSong);
  EXPECT_EQ(mailbox().name, "user:b.mod");
}

// A song that failed while the music folder was away (a disk unplugged) is passed over while the folder stays
// away, and comes back into the round once an F10 after the folder came back has had the folder listed
// (by the host, answered after the frame), without a file dropped.
TEST_F(MusicTest, SongsThatFailedWhileTheFolderWasAwayAreTriedAgainOnceItIsBack) {
  add_user_songs({"a.mod", "b.mod", "c.mod"});
  std::ofstream(fs::path(h_.console().sandbox()) / "SZORBIX.SONG") << "b.mod";
  start(11);
  ASSERT_EQ(mailbox().name, "user:b.mod");
  const fs::path music = fs::path(h_.console().sandbox()) / "music";
  const fs::path away = fs::path(h_.console().sandbox()) / "music.away";
  fs::rename(music, away);
  testing::internal::CaptureStdout();
  song_fails();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[szorbix] The chosen song would not play; playing ZORBIX.MUSIC.\n");
  auto round_of_steps = [this] {
    std::set<std::string> names;
    for (int i = 0; i < 14; ++i) {  // every one of the 13 choices, after the step whose listing comes late
      music_key(kMusicKeyNextSong);
      names.insert(mailbox().name);
      tick_and_serve();
    }
    return names;
  };
  EXPECT_EQ(round_of_steps().count("user:b.mod"), 0u) << "tried again while the folder is still away";
  fs::rename(away, music);
  EXPECT_EQ(round_of_steps().count("user:b.mod"), 1u) << "not tried again once the folder is back";
}

// Without an audio device the host answers each request "no audio": the game says so once and keeps the
// choice; in the next run, with audio, the chosen song plays.
TEST_F(MusicTest, NoAudioDeviceKeepsTheChoice) {
  add_user_songs({"a.mod", "b.mod"});
  std::ofstream(fs::path(h_.console().sandbox()) / "SZORBIX.SONG") << "b.mod";
  start(11);
  auto no_audio = [&] {
    h_.base()[QUARN_MUSIC_MAILBOX_OFFSET] = QUARN_MUSIC_NO_AUDIO;
    audio_tick();
  };
  testing::internal::CaptureStdout();
  no_audio();
  set_sound_mode(1);  // E: effects only, then music back
  set_sound_mode(0);
  no_audio();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[szorbix] There is no audio device; the game plays without music.\n");
  EXPECT_EQ(song_choice(), 11);
  EXPECT_EQ(song_playing(), 9);
  EXPECT_EQ(song_file(), "b.mod");

  const int saved = sound_live_song();
  reset_music_state();
  start(saved);
  EXPECT_EQ(mailbox().name, "user:b.mod");
  h_.set_song_status(mailbox().request, 0, 0);
  serve();
  audio_tick();
  EXPECT_EQ(qvn_music_status(music_request(), nullptr), uint32_t{QVN_SONG_PLAYING});
  EXPECT_EQ(song_choice(), 11);
}

// Stepping the choice skips missing user numbers, and landing on a user song writes its file name.
TEST_F(MusicTest, SteppingWritesTheChosenSongFile) {
  add_user_songs({"zeta.mod", "Alpha.XM"});
  start(7);
  EXPECT_TRUE(step_song_choice());
  EXPECT_EQ(song_choice(), kSongChoiceAllInTurn);
  step_song_choice();
  EXPECT_EQ(song_choice(), kSongChoiceShuffle);
  step_song_choice();
  EXPECT_EQ(song_choice(), 10);
  EXPECT_EQ(song_playing(), 8);
  EXPECT_EQ(song_file(), "Alpha.XM");
  step_song_choice();
  EXPECT_EQ(song_file(), "zeta.mod");
  step_song_choice();
  EXPECT_EQ(song_choice(), 0) << "12..19 are skipped";
  // Disabled (PRESERVATION): the choice stays and the default song plays.
  restore_song_choice(false, 5);
  EXPECT_FALSE(step_song_choice());
  EXPECT_EQ(song_playing(), 2);
}

TEST_F(MusicTest, RestoringAUserChoiceReadsTheSongFile) {
  add_user_songs({"one.mod", "two.kzvm"});
  std::ofstream(fs::path(h_.console().sandbox()) / "SZORBIX.SONG") << "two.kzvm";
  start(10);
  EXPECT_EQ(song_choice(), 11);
  EXPECT_EQ(mailbox().name, "user:two.kzvm");

  struct Case {
    const char* file;  // null: no file
  };
  for (const Case& k : {Case{nullptr}, Case{""}, Case{"gone.mod"}}) {
    if (k.file == nullptr) {
      fs::remove(fs::path(h_.console().sandbox()) / "SZORBIX.SONG");
    } else {
      std::ofstream(fs::path(h_.console().sandbox()) / "SZORBIX.SONG") << k.file;
    }
    testing::internal::CaptureStdout();
    restore_song_choice(true, 12);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[szorbix] The chosen song is not in your music folder; playing ZORBIX.MUSIC.\n");
    EXPECT_EQ(song_choice(), 2);
  }
  restore_song_choice(true, 25);
  EXPECT_EQ(song_choice(), 2);
}

TEST_F(MusicTest, FolderScanKeepsTenSongsAToZ) {
  add_user_songs({"l.mod", "k.mod", "j.mod", "i.mod", "h.mod", "g.mod", "f.mod", "E.mod", "d.mod", "c.mod", "b.mod",
                  "a.mod", ".hidden.mod", "notes.txt", ".mod", "x.MOD.bak"});
  fs::create_directories(fs::path(h_.console().sandbox()) / "music" / "sub");
  testing::internal::CaptureStdout();
  start();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[szorbix] Your music folder holds 12 songs; the game plays the first 10, A to Z.\n");
  ASSERT_EQ(user_song_count(), 10);
  EXPECT_STREQ(user_song_entry(0), "user:a.mod");
  EXPECT_STREQ(user_song_entry(4), "user:E.mod");
  EXPECT_STREQ(user_song_entry(9), "user:j.mod");
  EXPECT_EQ(find_user_song("user:k.mod"), -1);
  // No rescan until the import counter moves.
  add_user_songs({"0.mod"});
  EXPECT_FALSE(scan_music_folder());
  h_.serve_music_folder();
  EXPECT_FALSE(scan_music_folder());
  imported();
  testing::internal::CaptureStdout();
  rescan();
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(user_song_entry(0), "user:0.mod");
}

TEST_F(MusicTest, AChosenSongThatLeavesTheFolderFallsBack) {
  add_user_songs({"keep.mod", "mine.mod"});
  std::ofstream(fs::path(h_.console().sandbox()) / "SZORBIX.SONG") << "mine.mod";
  start(10);
  ASSERT_EQ(song_choice(), 11);
  fs::remove(fs::path(h_.console().sandbox()) / "music" / "mine.mod");
  add_user_songs({"dropped.mod"});
  imported();
  testing::internal::CaptureStdout();
  rescan();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[szorbix] The chosen song left your music folder; playing ZORBIX.MUSIC.\n");
  EXPECT_EQ(song_choice(), 2);
  EXPECT_EQ(song_playing(), 2);
  // What the label names is what plays.
  EXPECT_EQ(mailbox().name, "music.mod");
  char label[kSongChoiceLabelSize];
  song_choice_label(label);
  EXPECT_STREQ(label, "MUSIC GONE HERE");
}

TEST_F(MusicTest, AUserSongPlayingFollowsItsNewPlace) {
  add_user_songs({"m.mod"});
  start(kSongChoiceAllInTurn);
  for (int i = 0; i < 8; ++i) song_ends();
  ASSERT_EQ(song_playing(), 8);
  add_user_songs({"a.mod"});
  imported();
  rescan();
  EXPECT_EQ(song_playing(), 9);
  fs::remove(fs::path(h_.console().sandbox()) / "music" / "m.mod");
  imported();
  rescan();
  EXPECT_EQ(song_playing(), 7);
}

// A jingle takes the effect channels and plays its song; when it ends the music returns, and the
// channels only with end_jingle.
TEST_F(MusicTest, JinglesSaveAndRestore) {
  start();
  set_sound_mode(2);
  start_jingle(3);
  EXPECT_FALSE(jingle_playing());
  start_jingle(2);
  EXPECT_EQ(mailbox().name, "jingle2.mod");
  EXPECT_EQ(effect_channel_mask(), 0u);
  start_jingle(1);  // the first save stands
  EXPECT_EQ(mailbox().name, "jingle1.mod");
  song_ends();
  EXPECT_FALSE(jingle_playing());
  EXPECT_EQ(mailbox().name, "music.mod");
  EXPECT_EQ(effect_channel_mask(), 0u);
  end_jingle();
  EXPECT_EQ(effect_channel_mask(), 0xFu);

  // Ended while it still plays: back to the song at once.
  start_jingle(1);
  end_jingle();
  EXPECT_FALSE(jingle_playing());
  EXPECT_EQ(mailbox().name, "music.mod");
  EXPECT_EQ(effect_channel_mask(), 0xFu);
}

TEST_F(MusicTest, ChoiceLabels) {
  add_user_songs({"a very long song name here.mod", "x.y.mod"});
  start();
  char label[kSongChoiceLabelSize];
  struct Case {
    int choice;
    const char* text;
  };
  const Case cases[] = {{2, "MUSIC GONE HERE"},
                        {3, "MUSIC STARLIT DRIFT"},
                        {8, "MUSIC ALL IN TURN +2"},
                        {9, "MUSIC SHUFFLE +2"},
                        {10, "MUSIC a very long song "},
                        {11, "MUSIC x.y"}};
  for (const Case& k : cases) {
    if (k.choice >= 10) {
      while (song_choice() != k.choice) step_song_choice();
    } else {
      restore_song_choice(true, k.choice);
    }
    song_choice_label(label);
    EXPECT_STREQ(label, k.text) << k.choice;
  }
}

}  // namespace
}  // namespace szorbix

namespace szorbix {
namespace {

// The running game: start-up asks for the default song, and every game tick follows the song status.
TEST(GameMusic, TheRunningGameFollowsItsSongs) {
  szorbix_test::GameHarness h;
  h.init_quietly();
  const uint8_t* box = h.base() + QUARN_MUSIC_MAILBOX_OFFSET;
  EXPECT_EQ(h.base()[QUARN_MUSIC_MODE_BYTE_OFFSET], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(box + 5), "music.mod");
  EXPECT_TRUE(song_choice_enabled());

  start_jingle(2);
  EXPECT_STREQ(reinterpret_cast<const char*>(box + 5), "jingle2.mod");
  h.frame();
  EXPECT_TRUE(jingle_playing());
  h.set_song_status(music_request(), 1, 0);
  for (int f = 0; f < 5; ++f) h.frame();
  EXPECT_FALSE(jingle_playing());
  EXPECT_STREQ(reinterpret_cast<const char*>(box + 5), "music.mod");
  h.shutdown();
}

}  // namespace
}  // namespace szorbix
