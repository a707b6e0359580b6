// Keys that come close together act in the order pressed, through the key path the player's host feeds
// (key registers, the key press ring and the text ring, written as the host writes them) and the game's
// own update: hiscore names typed at every speed with Enter or Backspace close behind, by one player and
// by two in turn, and the music keys of one frame.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "game_harness.h"
#include "game_state.h"
#include "game_tick.h"
#include "gameplay_helpers.h"
#include "hiscores.h"
#include "music.h"
#include "phases.h"
#include "qvn.h"
#include "title.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

constexpr uint8_t kF10 = QVN_KEY_F1 + 9;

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

// ---- Which presses belong to a screen -------------------------------------------------------------

// How a key is pressed: tapped (down for a few frames), held (down for `kHeldFrames`) or held with the
// host's auto-repeat (its character typed again every second frame once the repeat starts).
enum class Press { tap, hold, hold_repeating };
constexpr int kTapFrames = 4;
constexpr int kHeldFrames = 150;
constexpr int kSettleFrames = 120;  // past every screen's opening wait

struct OwnedScreen {
  const char* name;
  Key key;
  std::function<void(GameState&)> open;
  std::function<bool(const GameState&)> acted;  // the key's press answered the screen
  std::function<void(GameState&)> before_it = [](GameState&) {};  // the screen the key goes down on
};

bool quit_asked(GameHarness& h) {
  for (const auto& call : h.console().host().syscalls) {
    if (call.command == QUARN_SYSCALL_REQUEST_QUIT) return true;
  }
  return false;
}

// Every screen that takes a confirm or FIRE, for one player and for player two taking his turn: a key
// that went down before the screen opened is not a press for it, held or auto-repeating, until it is
// pressed again; the same key pressed once the screen is open answers it, however it is pressed.
TEST_F(KeyOrder, AKeyHeldIntoAScreenIsNotAPressForIt) {
  auto entry_for = [](int32_t mode, int player) {
    return [mode, player](GameState& g) {
      game_reset(g);
      g.players_mode = mode;
      hiscore_defaults(g.hiscores);
      for (int p = 0; p < 2; ++p) g.players[p].score = 99999999 - p;
      g.hiscore_cursor = uint8_t(player);
      enter_hiscores(g);
    };
  };
  auto entry_ended = [](const GameState& g) { return !name_entry_active(g); };
  GameHarness* h = &h_;
  const OwnedScreen screens[] = {
      {"player one's name entry", key_for('\n'), entry_for(kOnePlayer, 0), entry_ended},
      {"player two's name entry, taking turns", key_for('\n'), entry_for(kTwoTakingTurns, 1), entry_ended},
      {"continue, one player", {QVN_KEY_SPACE, ' '},
       [](GameState& g) {
         g.players_mode = kOnePlayer;
         game_start(g);
         g.players[0].purse.lives = 0;
         g.flow.deaths_pending = 1;
       },
       [](const GameState& g) { return g.phase != PHASE_CONTINUE; }},
      {"continue, player two taking turns", {QVN_KEY_K, 'k'},
       [](GameState& g) {
         g.players_mode = kTwoTakingTurns;
         game_start(g);
         g.current_player = 1;
         g.players[1].purse.lives = 0;
         g.flow.deaths_pending = 1;
       },
       [](const GameState& g) { return g.phase != PHASE_CONTINUE; }},
      {"quit prompt", key_for('y'), [](GameState& g) {
         game_reset(g);
         title_hotkey(g.title, 69);  // Esc's own code on the title
       },
       [h](const GameState&) { return quit_asked(*h); }},
      {"options", {QVN_KEY_SPACE, ' '}, [](GameState& g) { open_options(g); },
       [](const GameState& g) { return g.top_mode != MODE_OPTIONS; }},  // FIRE on SAVE leaves
      {"title after a game", {QVN_KEY_SPACE, ' '}, [](GameState& g) { game_reset(g); },
       [](const GameState& g) { return g.top_mode == MODE_GAME || wipe_active(g.wipe); },
       [](GameState& g) {
         game_start(g);
         enter_game_over(g);
       }},
  };
  for (const OwnedScreen& screen : screens) {
    for (Press press : {Press::tap, Press::hold, Press::hold_repeating}) {
      for (bool before : {true, false}) {
        SCOPED_TRACE(testing::Message() << screen.name << ", "
                                        << (press == Press::tap ? "tapped" : press == Press::hold ? "held" : "held repeating")
                                        << (before ? " from before it opened" : " once it was open"));
        TearDown();
        SetUp();
        h_.console().host().syscalls.clear();
        screen.before_it(*game_);
        h_.frame();
        const Key k = screen.key;
        auto down = [&] {
          h_.press_key(k.code);
          if (k.text != 0) h_.put_text(k.text);
        };
        // The key's frames: down, then held (typing its character again when repeating), then up.
        auto run_key = [&](const std::function<void(int)>& at_frame) {
          down();
          const int frames = press == Press::tap ? kTapFrames : kHeldFrames;
          for (int f = 0; f < frames; ++f) {
            at_frame(f);
            if (press == Press::hold_repeating && f >= 15 && f % 2 == 0 && k.text != 0) h_.put_text(k.text);
            h_.frame();
          }
          h_.release_key(k.code);
          h_.frame();
        };
        bool acted = false;
        if (before) {
          if (press == Press::tap) {
            run_key([](int) {});
            screen.open(*game_);
          } else {
            run_key([&](int f) {
              if (f == 2) screen.open(*game_);
            });
          }
          for (int i = 0; i < 60; ++i) h_.frame();
          acted = screen.acted(*game_);
        } else {
          screen.open(*game_);
          for (int i = 0; i < kSettleFrames; ++i) h_.frame();
          ASSERT_FALSE(screen.acted(*game_)) << "the screen ended by itself";
          run_key([&](int) { acted = acted || screen.acted(*game_); });
          acted = acted || screen.acted(*game_);
        }
        EXPECT_EQ(acted, !before);
      }
    }
  }
}

// Taking turns, player one ends "DAVE" by holding Return for 1.5 s, its line end typed again by the host's
// auto-repeat, the last repeats read in the frame that lets it go (a long frame); player two's entry opens
// and stays open until his own Return, which stores "KIM" whole.
TEST_F(KeyOrder, AReturnHeldToEndOneNameLeavesTheNextEntryOpen) {
  game_->players_mode = kTwoTakingTurns;
  game_->hiscore_cursor = 0;
  for (int p = 0; p < 2; ++p) game_->players[p].score = 99999999 - p;
  enter_hiscores(*game_);
  for (int i = 0; i < 10; ++i) h_.frame();
  // The name, then Return: down with its line end, held 90 frames with the repeat from the 30th frame,
  // every 2nd frame.
  auto type_and_hold_return = [&](const std::string& name) {
    play(typing(name, 2, "", 2));
    h_.press_key(QVN_KEY_ENTER);
    h_.put_text('\n');
    for (int f = 0; f < 90; ++f) {
      if (f >= 30 && f % 2 == 0) h_.put_text('\n');
      h_.frame();
    }
    for (int i = 0; i < 3; ++i) h_.put_text('\n');
    h_.release_key(QVN_KEY_ENTER);
    for (int i = 0; i < 30; ++i) h_.frame();
  };
  type_and_hold_return("dave");
  EXPECT_EQ(row_name(*game_, 0), padded("DAVE"));
  ASSERT_TRUE(name_entry_active(*game_)) << "player two's entry was ended by player one's Return";
  ASSERT_EQ(name_entry_player(*game_), 1);
  type_and_hold_return("kim");
  EXPECT_FALSE(name_entry_active(*game_));
  EXPECT_EQ(row_name(*game_, 1), padded("KIM"));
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

// ---- A long frame ---------------------------------------------------------------------------------

// A mouse button or a pad button pressed twice within one frame (a click, let go, a click) acts twice, in
// order, as keys do: the right mouse button (PAUSE) and the pad's START (which also pauses) twice pause and
// unpause, three times pause.
TEST_F(KeyOrder, TwoPressesOfAMouseOrPadButtonInOneFrameBothAct) {
  h_.connect_pad(0);
  game_->players_mode = kOnePlayer;
  game_start(*game_);
  for (int i = 0; i < 2000 && game_->phase != PHASE_PLAYING; ++i) h_.frame();
  ASSERT_EQ(game_->phase, PHASE_PLAYING);
  const std::function<void(int)> clicks[] = {
      [&](int n) {
        for (int i = 0; i < n; ++i) {
          h_.press_mouse(QVN_MOUSE_RIGHT);
          h_.release_mouse(QVN_MOUSE_RIGHT);
        }
      },
      [&](int n) {
        for (int i = 0; i < n; ++i) {
          h_.press_pad(0, QVN_PAD_START);
          h_.release_pad(0, QVN_PAD_START);
        }
      },
  };
  for (const auto& click : clicks) {
    for (int n : {2, 1, 2, 1, 3}) {
      SCOPED_TRACE(testing::Message() << n << " presses");
      const bool before = game_->paused != 0;
      click(n);
      for (int i = 0; i < 4; ++i) h_.frame();
      EXPECT_EQ(game_->paused != 0, before != (n % 2 == 1));
    }
    click(game_->paused ? 1 : 0);
    for (int i = 0; i < 4; ++i) h_.frame();
    ASSERT_FALSE(game_->paused);
  }
}

// Keys pressed twice or more in one long frame (the player stood still, every press waits in the rings):
// each press acts, in order. P, P on the board pauses and unpauses; Esc, Y on the title opens the quit
// prompt and answers it; "=" twenty times raises the music by twenty steps.
TEST_F(KeyOrder, EveryPressOfALongFrameActsInOrder) {
  // Presses of `keys` in one frame, each down and up again before the frame ends.
  auto long_frame = [&](const std::vector<uint8_t>& keys) {
    for (uint8_t key : keys) {
      h_.press_key(key);
      h_.release_key(key);
    }
    for (int i = 0; i < 4; ++i) h_.frame();
  };
  for (int i = 0; i < 100; ++i) h_.frame();  // the title takes keys
  set_master_volume(0);
  long_frame(std::vector<uint8_t>(20, '='));
  EXPECT_EQ(sound_live_volume(), 40);

  long_frame({QVN_KEY_ESCAPE, QVN_KEY_Y});
  EXPECT_TRUE(quit_asked(h_)) << "Esc then Y did not quit";

  game_->players_mode = kOnePlayer;
  game_start(*game_);
  for (int i = 0; i < 2000 && game_->phase != PHASE_PLAYING; ++i) h_.frame();
  ASSERT_EQ(game_->phase, PHASE_PLAYING);
  long_frame({QVN_KEY_P});
  EXPECT_TRUE(game_->paused);
  long_frame({QVN_KEY_P});
  EXPECT_FALSE(game_->paused);
  long_frame({QVN_KEY_P, QVN_KEY_P});
  EXPECT_FALSE(game_->paused) << "the second P of the frame was lost";
  long_frame({QVN_KEY_P, kF10, QVN_KEY_P, QVN_KEY_P});
  EXPECT_TRUE(game_->paused);
  EXPECT_EQ(sound_mode(), 0);
}

}  // namespace
}  // namespace szorbix
