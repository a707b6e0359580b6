// Typing a hiscore name through the key path the player's host feeds: each key goes down in the key
// registers with its character in the text ring, in the same host frame, and the game runs its own update.
// While a name is entered, a key that types a character types it and does nothing else.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "game_harness.h"
#include "game_state.h"
#include "hiscores.h"
#include "music.h"
#include "qvn.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

class NameTyping : public testing::Test {
 protected:
  void SetUp() override {
    h_.init_quietly();
    game_ = &szorbix_test::game_on_title();
    for (int i = 0; i < 5; ++i) h_.frame();
  }

  // A name entry for a new best score, settled past its opening delay.
  void start_entry() {
    game_->hiscores.entry_name[0] = 0;  // no name known yet: the entry asks for one
    ASSERT_GE(hiscore_add(game_->hiscores, game_->difficulty, 99999999u, 0, 1, HiscoreCounters{}), 0);
    ASSERT_TRUE(name_entry_active(*game_));
    for (int i = 0; i < 10; ++i) h_.frame();
  }

  // One key tapped in one host frame: down with its character (letters as typed without Shift), then up
  // in the next frame, as fast as a host reports keys.
  void tap(char c) {
    const uint8_t key = uint8_t(std::toupper(static_cast<unsigned char>(c)));
    h_.press_key(key);
    h_.put_text(uint8_t(c));
    h_.frame();
    h_.release_key(key);
    h_.frame();
  }
  // A key without a character; Enter and Backspace bring theirs, as the host's do.
  void tap_key(uint8_t key) {
    h_.press_key(key);
    if (key == QVN_KEY_ENTER || key == QVN_KEY_BACKSPACE) h_.put_text(key);
    h_.frame();
    h_.release_key(key);
    for (int i = 0; i < 10; ++i) h_.frame();
  }

  std::string entry_name() const { return std::string(game_->hiscores.entry_name, kHiscoreNameLength); }
  std::string stored_name() const {
    const HiscoreEntry& e = game_->hiscores.tables[game_->hiscores.entry_table][game_->hiscores.entry_place];
    return std::string(e.name, kHiscoreNameLength);
  }

  GameHarness h_;
  GameState* game_ = nullptr;
};

// Every letter, digit and blank, typed as fast as the host reports keys, arrive as typed: no letter moves
// the cursor or ends the entry (A, D, S, W, J, L steer; Z, K and Space fire), E leaves the sound mode
// alone, P does not pause; Enter ends the entry with the name as typed.
class NameTypedAsTyped : public NameTyping, public testing::WithParamInterface<const char*> {};

TEST_P(NameTypedAsTyped, EveryLetterDigitAndBlank) {
  const char* name = GetParam();
  const int mode = sound_mode();
  start_entry();
  for (const char* c = name; *c != 0; ++c) tap(*c);
  for (int i = 0; i < 30; ++i) h_.frame();  // the entry takes what waits, one character a tick
  ASSERT_TRUE(name_entry_active(*game_)) << "a typed key ended the entry";
  std::string want(name);
  for (char& ch : want) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(entry_name(), want);
  EXPECT_EQ(sound_mode(), mode);
  EXPECT_EQ(game_->top_mode, MODE_TITLE);
  tap_key(QVN_KEY_ENTER);
  EXPECT_FALSE(name_entry_active(*game_));
  EXPECT_EQ(stored_name(), want);
}

INSTANTIATE_TEST_SUITE_P(AllKeys, NameTypedAsTyped,
                         testing::Values("abcd efghijk", "lmno pqrstuv", "wxyz 0123456", "789 dave    "));

// Arrow keys and Backspace keep their roles in the entry; the music's function keys still act.
TEST_F(NameTyping, ArrowsBackspaceAndEnterKeepTheirRoles) {
  start_entry();
  tap('a');
  tap('b');
  for (int i = 0; i < 10; ++i) h_.frame();
  tap_key(QVN_KEY_BACKSPACE);
  EXPECT_EQ(entry_name().substr(0, 2), "A ");
  tap_key(QVN_KEY_LEFT);  // back onto the A
  EXPECT_EQ(game_->hiscores.entry_cursor, 0);
  tap_key(QVN_KEY_UP);  // the stick's alphabet: the character after A
  EXPECT_EQ(entry_name().substr(0, 1), "B");
  set_sound_mode(2);
  tap_key(uint8_t(QVN_KEY_F1 + 9));  // F10: the next song, sound mode 0
  EXPECT_EQ(sound_mode(), 0);
  tap_key(QVN_KEY_ENTER);
  EXPECT_FALSE(name_entry_active(*game_));
  EXPECT_EQ(stored_name().substr(0, 1), "B");
}

}  // namespace
}  // namespace szorbix
