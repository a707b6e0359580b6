// Sound-mode and channel keys pressed while a jingle plays: the jingle's end keeps what the player chose,
// exactly as the same keys give without a jingle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_harness.h"
#include "music.h"
#include "sound.h"
#include "sound_data.h"

namespace szorbix {
namespace {

constexpr int kF6 = 1, kF7 = 2, kF8 = 3, kF9 = 4, kE = 5;

// What the player is left with.
struct Outcome {
  int mode, shown;
  uint32_t channels;
  bool music;
  std::string song;  // what the music mailbox last asked for ("" after a stop)
  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "mode " << o.mode << " shown " << o.shown << " channels " << o.channels << " music " << o.music
            << " song '" << o.song << "'";
}

enum class Ending { song_then_phase, phase_while_playing };

struct Jingle {
  const char* name;
  int type;  // the jingle the game plays there
};

// Starts the sound in `mode`, plays the jingle (type 0: none), presses `keys` while it plays, then lets it
// end as the game does: the song runs out and the phase ends it, or the phase ends it while it still plays.
Outcome play(int mode, int jingle, Ending ending, const std::vector<int>& keys) {
  szorbix_test::GameHarness h;
  auto& files = h.console().host().data_files;
  for (const char* pool : sound_data::kPoolFiles) {
    files[std::string("data/") + pool] = std::vector<uint8_t>(sound_data::kPoolBytes, 1);
  }
  for (const char* wave : sound_data::kWaveFiles) files[std::string("data/") + wave] = std::vector<uint8_t>(64, 1);
  load_sample_pools();
  set_extended_sound_modes(true);
  apply_song_choice(true, kDefaultSongRow);
  set_sound_mode(mode);
  if (jingle != 0) start_jingle(jingle);
  for (int key : keys) {
    music_key(key);
    audio_tick();
  }
  if (jingle != 0 && ending == Ending::song_then_phase) {
    h.set_song_status(music_request(), 1, 0);
    audio_tick();
  }
  sound_stop_jingles();
  audio_tick();
  const uint8_t* box = h.base() + QUARN_MUSIC_MAILBOX_OFFSET;
  // Command 1 asks for a song; the mailbox is not served here, so it holds the last request.
  return {sound_mode(), sound_mode_shown(), effect_channel_mask(), music_on(),
          box[0] == 1 ? reinterpret_cast<const char*>(box + 5) : ""};
}

TEST(JingleKeys, ModeAndChannelKeysDuringAJingleAreKeptWhenItEnds) {
  const Jingle jingles[] = {{"promotion", 2}, {"interlude", 1}, {"storm lost", 2}};
  const std::vector<int> presses[] = {{kE},        {kE, kE},   {kE, kE, kE}, {kF6},
                                      {kF7, kF9}, {kF6, kF7, kF8, kF9}, {kE, kF8}};
  for (int mode : {0, 1, 2, 3}) {
    for (const std::vector<int>& keys : presses) {
      const Outcome without = play(mode, 0, Ending::song_then_phase, keys);
      for (const Jingle& j : jingles) {
        for (Ending ending : {Ending::song_then_phase, Ending::phase_while_playing}) {
          SCOPED_TRACE(testing::Message() << j.name << ", mode " << mode << ", " << keys.size() << " keys from "
                                          << keys.front() << ", ended "
                                          << (ending == Ending::song_then_phase ? "after" : "while playing"));
          EXPECT_EQ(play(mode, j.type, ending, keys), without);
        }
      }
    }
  }
}

// A jingle with no key pressed gives back what was there before it.
TEST(JingleKeys, AnUntouchedJingleGivesBackTheModeItFound) {
  for (int mode : {0, 1, 2, 3}) {
    EXPECT_EQ(play(mode, 2, Ending::song_then_phase, {}), play(mode, 0, Ending::song_then_phase, {})) << mode;
    EXPECT_EQ(play(mode, 1, Ending::phase_while_playing, {}), play(mode, 0, Ending::song_then_phase, {})) << mode;
  }
}

}  // namespace
}  // namespace szorbix
