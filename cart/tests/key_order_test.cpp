// Keys that come close together act in the order pressed, through the key path the player's host feeds
// (key registers, the key press ring and the text ring, written as the host writes them) and the game's
// own update: hiscore names typed at every speed with Enter or Backspace close behind, by one player and
// by two in turn, and the music keys of one frame.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "game_harness.h"
#include "game_state.h"
#include "hiscores.h"
#include "music.h"
#include "phases.h"
#include "qvn.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

// One key of a typed burst: its key code and the byte it puts in the text ring (0 for none).
struct Key {
  uint8_t code;
  uint8_t text;
};

Key key_for(char c) {
  if (c == '\n') return {QVN_KEY_ENTER, '\n'};
  if (c == '\b') return {QVN_KEY_BACKSPACE, '\b'};
  return {uint8_t(std::toupper(static_cast<unsigned char>(c))), uint8_t(c)};
}

class KeyOrder : public testing::Test {
 protected:
  void SetUp() override {
    h_.init_quietly();
    game_ = &szorbix_test::game_on_title();
    for (int i = 0; i < 5; ++i) h_.frame();
  }

  // Host frames of keys: each frame's keys go down (with their text) in that frame and come up in the
  // next; a key pressed again while down counts again, as the host counts it.
  void play(const std::vector<std::vector<Key>>& frames) {
    std::vector<Key> down;
    for (const std::vector<Key>& keys : frames) {
      for (const Key& k : down) h_.release_key(k.code);
      for (const Key& k : keys) {
        h_.press_key(k.code);
        if (k.text != 0) h_.put_text(k.text);
      }
      h_.frame();
      down = keys;
    }
    for (const Key& k : down) h_.release_key(k.code);
    h_.frame();
  }

  GameHarness h_;
  GameState* game_ = nullptr;
};

// ---- Hiscore names --------------------------------------------------------------------------------

// `name` typed with `spacing` host frames from one key to the next (0: all in one frame), then `closer`
// (Enter, or Backspace and what follows it) `gap` frames after the last letter (0: in the same frame).
std::vector<std::vector<Key>> typing(const std::string& name, int spacing, const std::string& closer, int gap) {
  std::vector<std::vector<Key>> frames(1);
  for (size_t i = 0; i < name.size(); ++i) {
    if (i > 0) frames.resize(frames.size() + size_t(spacing));
    frames.back().push_back(key_for(name[i]));
  }
  frames.resize(frames.size() + size_t(gap));
  for (char c : closer) frames.back().push_back(key_for(c));
  return frames;
}

std::string row_name(const GameState& g, int place) {
  const HiscoreEntry& e = g.hiscores.tables[g.difficulty][place];
  return std::string(e.name, kHiscoreNameLength);
}

std::string padded(const std::string& s) { return s + std::string(size_t(kHiscoreNameLength) - s.size(), ' '); }

struct Typist {
  const char* typed;
  const char* closer;
  const char* stored;
};

// Every speed of typing (a key every third frame, one a frame, all in one frame) with Enter, or Backspace
// with the last letter typed again and Enter, 0 to 10 frames behind the last letter; one player, two
// taking turns and two at once. Each name is stored as typed, nothing of it reaches the next player's
// entry, and each entry ends on its own Enter.
TEST_F(KeyOrder, HiscoreNamesAreStoredAsTypedAtEverySpeed) {
  const Typist firsts[] = {{"dave", "\n", "DAVE"}, {"davx", "\be\n", "DAVE"}};
  const Typist seconds[] = {{"kim", "\n", "KIM"}, {"kix", "\bm\n", "KIM"}};
  const int32_t modes[] = {kOnePlayer, kTwoTakingTurns, kTwoAtOnce};
  for (int32_t mode : modes) {
    for (int spacing : {3, 1, 0}) {
      for (int gap = 0; gap <= 10; ++gap) {
        for (int closer = 0; closer < 2; ++closer) {
          SCOPED_TRACE(testing::Message() << "players mode " << mode << ", a key every " << spacing
                                          << " frames, closing " << gap << " frames behind, "
                                          << (closer ? "Backspace" : "Enter"));
          TearDown();
          SetUp();
          const bool two = mode != kOnePlayer;
          game_->players_mode = mode;
          hiscore_defaults(game_->hiscores);  // the last case's names gone
          game_->hiscore_cursor = 0;
          for (int p = 0; p < 2; ++p) {
            game_->players[p].score = 99999999 - p;
            game_->players[p].level = 1;
          }
          enter_hiscores(*game_);
          ASSERT_TRUE(name_entry_active(*game_));
          for (int i = 0; i < 10; ++i) h_.frame();  // the entry's opening delay

          play(typing(firsts[closer].typed, spacing, firsts[closer].closer, gap));
          for (int i = 0; i < 200 && name_entry_id(*game_) != 0 && name_entry_player(*game_) == 0; ++i) h_.frame();
          EXPECT_EQ(row_name(*game_, 0), padded(firsts[closer].stored));
          if (!two) {
            EXPECT_FALSE(name_entry_active(*game_));
            continue;
          }
          ASSERT_TRUE(name_entry_active(*game_));
          ASSERT_EQ(name_entry_player(*game_), 1);
          EXPECT_EQ(std::string(game_->hiscores.entry_name, kHiscoreNameLength), padded(""));
          for (int i = 0; i < 10; ++i) h_.frame();
          play(typing(seconds[closer].typed, spacing, seconds[closer].closer, gap));
          for (int i = 0; i < 200 && name_entry_active(*game_); ++i) h_.frame();
          EXPECT_FALSE(name_entry_active(*game_));
          EXPECT_EQ(row_name(*game_, 0), padded(firsts[closer].stored));
          EXPECT_EQ(row_name(*game_, 1), padded(seconds[closer].stored));
        }
      }
    }
  }
}

// The rest of a burst after its Enter belongs to nobody: one frame holding "bob", Enter and "kim" stores
// BOB and opens player two's entry empty; his own keys then make his name.
TEST_F(KeyOrder, KeysAfterTheEnterThatEndsAnEntryAreDropped) {
  game_->players_mode = kTwoTakingTurns;
  game_->hiscore_cursor = 0;
  for (int p = 0; p < 2; ++p) game_->players[p].score = 99999999 - p;
  enter_hiscores(*game_);
  for (int i = 0; i < 10; ++i) h_.frame();
  play(typing("bob\nkim", 0, "", 0));
  for (int i = 0; i < 100 && name_entry_player(*game_) == 0; ++i) h_.frame();
  EXPECT_EQ(row_name(*game_, 0), padded("BOB"));
  ASSERT_EQ(name_entry_player(*game_), 1);
  for (int i = 0; i < 30; ++i) h_.frame();
  EXPECT_EQ(std::string(game_->hiscores.entry_name, kHiscoreNameLength), padded(""));
  play(typing("al", 1, "\n", 1));
  for (int i = 0; i < 100 && name_entry_active(*game_); ++i) h_.frame();
  EXPECT_EQ(row_name(*game_, 1), padded("AL"));
}

// The stick's moves take their turn in the same stream: "ab" in one frame, then Left, Up and Enter in the
// three frames after it, all before the entry has taken the B: the cursor goes back onto the B, Up makes it
// the next character of the stick's alphabet, and Enter comes last.
TEST_F(KeyOrder, StickMovesTakeTheirTurnAmongTheLetters) {
  game_->hiscores.entry_name[0] = 0;
  ASSERT_GE(hiscore_add(game_->hiscores, game_->difficulty, 99999999u, 0, 1, HiscoreCounters{}), 0);
  for (int i = 0; i < 10; ++i) h_.frame();
  play({{key_for('a'), key_for('b')}, {{QVN_KEY_LEFT, 0}}, {{QVN_KEY_UP, 0}}, {key_for('\n')}});
  for (int i = 0; i < 60 && name_entry_active(*game_); ++i) h_.frame();
  EXPECT_FALSE(name_entry_active(*game_));
  EXPECT_EQ(row_name(*game_, 0), padded("AC"));
}

// ---- Music keys -----------------------------------------------------------------------------------

// The music keys of one frame act in the order pressed, each press once: F10 then E leaves E's mode
// after F10's; "=", "=", "-" is one step up; E three times is three modes on.
TEST_F(KeyOrder, MusicKeysOfAFrameActInTheOrderPressed) {
  const Key f10{uint8_t(QVN_KEY_F1 + 9), 0};
  set_sound_mode(2);
  play({{f10, key_for('e')}});
  EXPECT_EQ(sound_mode(), 1);  // F10: music only (0); then E: the next mode
  set_sound_mode(2);
  play({{key_for('e'), f10}});
  EXPECT_EQ(sound_mode(), 0);  // E undone by F10
  const int volume = sound_live_volume();
  play({{key_for('='), key_for('='), key_for('-')}});
  EXPECT_EQ(sound_live_volume(), volume + 2);
  set_sound_mode(0);
  play({{key_for('e'), key_for('e'), key_for('e')}});
  EXPECT_EQ(sound_mode(), extended_sound_modes() ? 3 : 1);
}

}  // namespace
}  // namespace szorbix
