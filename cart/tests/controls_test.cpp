#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "controls.h"
#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "quarn/console_memory.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

constexpr uint8_t kSpace = 32;
constexpr uint8_t kEnter = 10;

// A started game with its console text swallowed.
struct Started {
  GameHarness harness;
  explicit Started(const std::vector<uint8_t>* controls_file = nullptr) {
    if (controls_file) write_sandbox(kControlsFileName, *controls_file);
    harness.init_quietly();
  }
  void write_sandbox(const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(std::filesystem::path(harness.console().sandbox()) / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // The registers latched and the controls read, as the game's update reads them, with no game tick (so no
  // screen opens to take the presses).
  void poll() {
    qvn_input_begin_frame();
    poll_controls();
  }
  bool has_file() const { return harness.saves().count(kControlsFileName) != 0; }
  std::vector<uint8_t> file() const { return harness.saves().at(kControlsFileName); }
  void remove_file() { std::filesystem::remove(std::filesystem::path(harness.console().sandbox()) / kControlsFileName); }
  void tap(uint8_t key) {
    harness.press_key(key);
    harness.frame(2);
    harness.release_key(key);
    harness.frame(2);
  }
};

uint8_t check_of(const std::vector<uint8_t>& bytes, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return uint8_t((sum & 0xFF) ^ 0xA5);
}

// A well-formed file of A actions, no pad layouts, with player one's LEFT on key Q and every other action
// on key X (slot 0 only).
std::vector<uint8_t> controls_file(int actions) {
  std::vector<uint8_t> f = {'S', 'Z', 'C', 'T', 1, uint8_t(actions), 24, 0, 0, 1, 0, 0};
  for (int player = 0; player < 2; ++player) {
    for (int a = 0; a < actions; ++a) {
      const bool bind = player == 0;
      f.insert(f.end(), {uint8_t(bind ? 1 : 0), uint8_t(bind ? (a == 0 ? 'Q' : 'X') : 0), 0, 0});
    }
  }
  f.push_back(check_of(f, f.size()));
  return f;
}

// Real keys all the way: the first start's OPTIONS screen is left with FIRE, then FIRE on the title
// starts a game.
TEST(Controls, FireKeyOnTheTitleStartsAGame) {
  Started s;
  for (int f = 0; f < 4; ++f) s.harness.frame(2);
  ASSERT_EQ(game_state().top_mode, MODE_OPTIONS);
  for (int f = 0; f < 100; ++f) s.harness.frame(2);
  for (int taps = 0; taps < 20 && game_state().top_mode == MODE_OPTIONS; ++taps) {
    s.tap(kSpace);
    for (int f = 0; f < 20; ++f) s.harness.frame(2);
  }
  ASSERT_EQ(game_state().top_mode, MODE_TITLE);
  for (int f = 0; f < 100; ++f) s.harness.frame(2);
  ASSERT_EQ(game_state().top_mode, MODE_TITLE);
  ASSERT_FALSE(game_state().wipe.active);
  s.harness.press_key(kSpace);
  bool started = false;
  for (int f = 0; f < 300 && !started; ++f) {
    s.harness.frame(2);
    // The wide screen starts the game through the screen wipe.
    started = game_state().top_mode == MODE_GAME || game_state().wipe.active;
  }
  EXPECT_TRUE(started);
}

TEST(Controls, ShippedKeysAndSuppression) {
  Started s;
  s.harness.press_key('K');  // player two's FIRE
  s.harness.update();
  EXPECT_TRUE(action_held(1, kActionFire));
  EXPECT_TRUE(action_pressed(1, kActionFire));
  EXPECT_FALSE(action_held(0, kActionFire));
  EXPECT_TRUE(action_held(kAnyPlayer, kActionFire));
  s.harness.update();
  EXPECT_TRUE(action_held(1, kActionFire));
  EXPECT_FALSE(action_pressed(1, kActionFire));
  // A held action counts for nobody until it is let go.
  suppress_held_actions();
  s.harness.update();
  EXPECT_FALSE(action_held(1, kActionFire));
  s.harness.release_key('K');
  s.harness.update();
  s.harness.press_key('K');
  s.harness.update();
  EXPECT_TRUE(action_pressed(1, kActionFire));
  // Out of range asks give false.
  EXPECT_FALSE(action_held(2, kActionFire));
  EXPECT_FALSE(action_held(0, 14));
  EXPECT_EQ(action_name(14), std::string());
  EXPECT_TRUE(action_player_one_only(14));
  EXPECT_EQ(action_display_order(4), kActionFire);
  EXPECT_EQ(action_display_order(5), kActionStart);
  EXPECT_EQ(action_display_order(14), 14);
}

TEST(Controls, SetBindingResults) {
  Started s;
  struct Case {
    int player, action, slot;
    InputBinding b;
    int result;
  };
  const Case cases[] = {
      {0, kActionControls, 1, {0, 0, 0}, 1},        // already empty
      {0, kActionControls, 0, {0, 0, 0}, 3},        // the last key of CONTROLS
      {0, kActionQuit, 0, {0, 0, 0}, 0},            // QUIT may be left without a key
      {0, kActionQuit, 0, {0, 0, 0}, 1},
      {0, kActionFire, 1, {1, 0, 0}, 2},            // key code 0
      {0, kActionFire, 1, {2, 5, 0}, 2},            // mouse button outside 1..4
      {0, kActionFire, 1, {1, 'X', 1}, 2},          // a value
      {0, kActionFire, 1, {3, 4, 0}, 2},            // pad kinds live in the layouts
      {0, kActionFire, 2, {1, 'X', 0}, 2},          // slot
      {1, kActionPause, 0, {1, 'X', 0}, 2},         // player one only
      {2, kActionFire, 0, {1, 'X', 0}, 2},
      {1, kActionFire, 1, {2, 4, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.player << " " << c.action << " " << c.slot);
    EXPECT_EQ(set_binding(c.player, c.action, c.slot, c.b), c.result);
  }
  EXPECT_EQ(get_binding(0, kActionControls, 0).code, uint32_t('O'));
  EXPECT_EQ(get_binding(1, kActionFire, 1).kind, 2u);
  reset_player_bindings(1);
  EXPECT_EQ(get_binding(1, kActionFire, 1).kind, 0u);
}

TEST(ControlsFile, WrittenOnlyWhenChangedWithItsCheckByte) {
  {
    Started s;
    ASSERT_TRUE(save_controls_file());
    EXPECT_FALSE(s.has_file());  // shipped controls: nothing to keep
    ASSERT_EQ(set_binding(0, kActionFire, 0, InputBinding{1, 'Q', 0}), 0);
    ASSERT_TRUE(save_controls_file());
    const std::vector<uint8_t> f = s.file();
    ASSERT_EQ(f.size(), 357u);
    EXPECT_EQ(std::memcmp(f.data(), "SZCT\x01\x0E\x18\x08", 8), 0);
    EXPECT_EQ((std::vector<uint8_t>(f.begin() + 8, f.begin() + 12)), (std::vector<uint8_t>{0, 1, 0, 0}));
    // FIRE is action 5: slot 0 kind 1 code Q, slot 1 key Z.
    EXPECT_EQ((std::vector<uint8_t>(f.begin() + 12 + 20, f.begin() + 12 + 24)),
              (std::vector<uint8_t>{1, 'Q', 1, 'Z'}));
    // PAUSE keeps its mouse button (right, 1).
    EXPECT_EQ(f[12 + 24 + 2], 2);
    EXPECT_EQ(f[12 + 24 + 3], 1);
    // Free layouts: identity 0, player 0, all unbound.
    EXPECT_EQ(f[124], 0);
    EXPECT_EQ(f[128], 0);
    EXPECT_EQ(f[129], 255);
    EXPECT_EQ(f[356], check_of(f, 356));
    // The same controls again: the file is not rewritten.
    s.remove_file();
    ASSERT_TRUE(save_controls_file());
    EXPECT_FALSE(s.has_file());
    ASSERT_EQ(set_binding(0, kActionFire, 0, InputBinding{1, 'E', 0}), 0);
    ASSERT_TRUE(save_controls_file());
    EXPECT_TRUE(s.has_file());
  }
  // A new start reads it back.
  std::vector<uint8_t> image;
  {
    Started s;
    ASSERT_EQ(set_binding(0, kActionFire, 0, InputBinding{1, 'Q', 0}), 0);
    ASSERT_TRUE(save_controls_file());
    image = s.file();
  }
  Started s(&image);
  EXPECT_EQ(get_binding(0, kActionFire, 0).code, uint32_t('Q'));
  // Read bytes count as written: saving the same controls writes nothing.
  s.remove_file();
  ASSERT_TRUE(save_controls_file());
  EXPECT_FALSE(s.has_file());
}

TEST(ControlsFile, ShortFileRestoresItsActionsOnly) {
  const std::vector<uint8_t> f = controls_file(5);
  ASSERT_EQ(f.size(), 13u + 40u);
  Started s(&f);
  EXPECT_EQ(get_binding(0, kActionLeft, 0).code, uint32_t('Q'));
  EXPECT_EQ(get_binding(0, kActionLeft, 1).kind, 0u);
  EXPECT_EQ(get_binding(0, kActionStart, 0).code, uint32_t('X'));
  EXPECT_EQ(get_binding(0, kActionFire, 0).code, uint32_t(' '));  // past A: shipped
  EXPECT_EQ(get_binding(1, kActionLeft, 0).kind, 0u);
  EXPECT_EQ(pad_player(1), 1);
}

TEST(ControlsFile, BadFilesAreIgnoredWhole) {
  const auto bad = [](auto change) {
    std::vector<uint8_t> f = controls_file(5);
    change(f);
    return f;
  };
  const auto refix = [](std::vector<uint8_t>& f) { f.back() = check_of(f, f.size() - 1); };
  const std::vector<std::vector<uint8_t>> files = {
      bad([](auto& f) { f.back() ^= 1; }),                         // check byte off by one
      bad([&](auto& f) { f[4] = 2; refix(f); }),                   // version
      bad([&](auto& f) { f[0] = 'X'; refix(f); }),                 // magic
      bad([&](auto& f) { f[5] = 0; refix(f); }),                   // A
      bad([&](auto& f) { f.insert(f.end() - 1, 0); refix(f); }),   // size
      bad([&](auto& f) { f[9] = 2; refix(f); }),                   // pad player
      bad([&](auto& f) { f[12] = 2; f[13] = 9; refix(f); }),       // mouse button 9
      bad([&](auto& f) { f[12] = 1; f[13] = 0; refix(f); }),       // key 0
      bad([&](auto& f) { f[12 + 20 + 16] = 1; f[12 + 20 + 17] = 'X'; refix(f); }),  // P2 START
      std::vector<uint8_t>(12, 0),
  };
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    Started s(&files[i]);
    EXPECT_EQ(get_binding(0, kActionLeft, 0).code, 130u);
    EXPECT_EQ(get_binding(0, kActionLeft, 1).code, uint32_t('A'));
    EXPECT_EQ(s.file(), files[i]);  // left as it was
  }
}

// Pad registers as the host writes them.
struct Pad {
  uint8_t* slot;
  Pad(GameHarness& h, int pad, uint32_t identity)
      : slot(h.base() + QUARN_PAD_REGISTERS_OFFSET + pad * QUARN_PAD_SLOT_SIZE) {
    slot[QUARN_PAD_CONNECTED] = 1;
    std::memcpy(slot + QUARN_PAD_IDENTITY, &identity, 4);
  }
  void button(int b, bool down) {
    uint8_t& reg = slot[QUARN_PAD_BUTTONS + b];
    reg = uint8_t(down ? ((reg & 0xFE) + 2) | 1 : reg & 0xFE);
  }
  void axis(int a, float v) { std::memcpy(slot + QUARN_PAD_AXES + 4 * a, &v, 4); }
};

TEST(ControlsPads, ShippedLayoutStartAlsoPausesAndStickActs) {
  Started s;
  Pad pad(s.harness, 1, 0xBEEF);
  s.poll();
  pad.button(12, true);  // START
  s.poll();
  EXPECT_TRUE(action_pressed(1, kActionStart));
  EXPECT_TRUE(action_pressed(1, kActionPause));
  EXPECT_FALSE(action_pressed(0, kActionStart));
  EXPECT_EQ(action_pad(kActionPause), 1);
  pad.button(12, false);
  pad.axis(0, -0.6f);  // left stick left
  s.poll();
  EXPECT_TRUE(action_held(1, kActionLeft));
  EXPECT_TRUE(action_pressed(1, kActionLeft));
  EXPECT_TRUE(pad_input_held(1, 6));
  s.poll();
  EXPECT_FALSE(action_pressed(1, kActionLeft));
  pad.axis(0, -0.4f);
  s.poll();
  EXPECT_FALSE(action_held(1, kActionLeft));
  EXPECT_EQ(action_pad(kActionPause), -1);
}

TEST(ControlsPads, SameKindOfPadKeepsALayoutPerPlayer) {
  Started s;
  Pad one(s.harness, 0, 77);
  Pad two(s.harness, 1, 77);
  s.harness.update();
  ASSERT_EQ(set_pad_layout_entry(0, 14, kActionFire), 0);  // X fires for player one
  EXPECT_TRUE(pad_has_own_layout(0));
  EXPECT_FALSE(pad_has_own_layout(1));
  EXPECT_EQ(pad_layout_entry(1, 14), kActionFire);  // follows the other player's layout
  ASSERT_EQ(set_pad_layout_entry(1, 14, kActionUp), 0);
  EXPECT_EQ(pad_layout_entry(0, 14), kActionFire);
  EXPECT_EQ(pad_layout_entry(1, 14), kActionUp);
  // SELECT is the pad's only way to the controls.
  EXPECT_EQ(set_pad_layout_entry(1, 23, kUnboundAction), 3);
  EXPECT_EQ(set_pad_layout_entry(2, 0, kActionFire), 2);  // not connected
  reset_pad_layout(1);  // player one's layout exists: player two gets the shipped entries back
  EXPECT_EQ(pad_layout_entry(1, 14), kUnboundAction);
  reset_pad_layout(0);
  EXPECT_EQ(pad_layout_entry(0, 14), kUnboundAction);
  // Both layouts survive the file.
  ASSERT_EQ(set_pad_layout_entry(1, 15, kActionFire), 0);
  ASSERT_TRUE(save_controls_file());
  const std::vector<uint8_t> image = s.file();
  ASSERT_EQ(image.size(), 357u);
  ASSERT_TRUE(load_controls_file());
  EXPECT_EQ(pad_layout_entry(1, 15), kActionFire);
}

}  // namespace
}  // namespace szorbix
