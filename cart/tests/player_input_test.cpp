/*
 * Checks how held keys and pad state become an InputFrame. Keys drives the real controls: it
 * presses keys through the harness, polls them as an update does and samples one frame. Tests
 * cover movement priority, player-two keys in shared and separate mode, command keys that depend
 * on Ctrl and the workstation flag, and the startup controls help. InputLatch is tested directly:
 * presses gathered over several updates reach only the first tick, while movement always comes
 * from that tick's own frame.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "autopilot.h"
#include "controls.h"
#include "game_harness.h"
#include "player_input.h"
#include "prefs.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

// The key code these tests press together with a letter to act as Ctrl.
constexpr uint8_t kCtrl = 134;

struct Keys {
  GameHarness harness;
  Keys() {
    harness.init_quietly();
  }
  // Holds the keys for one latch of the registers, polls the controls as the game's update does and samples
  // a frame (no game tick runs, so no screen opens to take the keys).
  InputFrame hold(std::initializer_list<uint8_t> keys, bool separate = false) {
    // Keys are released and polled again after sampling, so the next hold starts from a clean
    // state and its presses register as new.
    for (uint8_t k : keys) harness.press_key(k);
    poll();
    InputFrame f{};
    sample_input_frame(&f, separate);
    for (uint8_t k : keys) harness.release_key(k);
    poll();
    return f;
  }
  void poll() {
    qvn_input_begin_frame();
    poll_controls();
  }
};

TEST(PlayerInput, MovementFromHeldActions) {
  Keys k;
  struct Case {
    std::initializer_list<uint8_t> keys;
    int dx, dy, left, right;
  };
  // When both directions are held on one axis, left beats right and up beats down. When both axes
  // are held, only the horizontal one moves, as with W and A.
  const Case cases[] = {
      {{130}, -1, 0, 1, 0},          // Left arrow
      {{'D'}, 1, 0, 0, 1},
      {{130, 131}, -1, 0, 1, 0},     // both: LEFT wins
      {{'W', 'A'}, -1, 0, 1, 0},     // horizontal first
      {{'W'}, 0, -1, 0, 0},
      {{'S', 'W'}, 0, -1, 0, 0},
      {{'S'}, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const InputFrame f = k.hold(c.keys);
    SCOPED_TRACE(int(*c.keys.begin()));
    EXPECT_EQ(f.p1_dx, c.dx);
    EXPECT_EQ(f.p1_dy, c.dy);
    EXPECT_EQ(f.p1_left, c.left);
    EXPECT_EQ(f.p1_right, c.right);
  }
}

TEST(PlayerInput, PlayerTwoKeysMoveBothHalvesUnlessSeparate) {
  Keys k;
  // Without separate, player two's keys also drive player one's half. With separate, player one
  // stays idle, and Space fires only for player one.
  InputFrame f = k.hold({'J', 'K'});
  EXPECT_EQ(f.p1_dx, -1);
  EXPECT_EQ(f.p2_dx, -1);
  EXPECT_TRUE(f.p1_fire_held && f.p1_fire_pressed && f.p2_fire_held);
  f = k.hold({'J', 'K'}, true);
  EXPECT_EQ(f.p1_dx, 0);
  EXPECT_EQ(f.p1_fire_held, 0);
  EXPECT_EQ(f.p2_dx, -1);
  EXPECT_EQ(f.p2_left, 1);
  EXPECT_EQ(f.p2_fire_pressed, 1);
  f = k.hold({' '}, true);
  EXPECT_EQ(f.p1_fire_pressed, 1);
  EXPECT_EQ(f.p2_fire_pressed, 0);
  EXPECT_TRUE(input_fire_pressed(&f));
  InputFrame swapped{};
  f = k.hold({'L'}, true);
  // input_from_player_two copies player two's half into player one's fields, so L becomes a right
  // move for player one.
  input_from_player_two(&swapped, &f, true);
  EXPECT_EQ(swapped.p1_dx, 1);
  EXPECT_EQ(swapped.p1_right, 1);
}

TEST(PlayerInput, CommandsAndRawKeys) {
  Keys k;
  InputFrame f = k.hold({10});
  EXPECT_EQ(f.start_pressed, 1);
  EXPECT_EQ(f.any_key_pressed, 1);
  f = k.hold({'G'});
  EXPECT_EQ(f.game_options_pressed, 1);
  // Holding Ctrl turns off the plain G options key and the hotkeys. Ctrl with V switches video
  // only when the workstation flag is set, while Tab switches it without Ctrl.
  f = k.hold({kCtrl, 'G'});  // Ctrl with G is not the options key
  EXPECT_EQ(f.game_options_pressed, 0);
  f = k.hold({kCtrl, 'V'});  // not a workstation
  EXPECT_EQ(f.video_switch_pressed, 0);
  k.harness.console().system().workstation = 1;
  f = k.hold({kCtrl, 'V'});
  EXPECT_EQ(f.video_switch_pressed, 1);
  f = k.hold({kCtrl, 'T'});
  EXPECT_EQ(f.bench_key, 81);
  EXPECT_EQ(f.attract_hotkey, 0);  // Ctrl held: no hotkey
  f = k.hold({kCtrl, '0'});
  EXPECT_EQ(f.bench_action, 10);
  k.harness.console().system().workstation = 0;
  f = k.hold({9});
  EXPECT_EQ(f.video_switch_pressed, 1);  // Tab
  EXPECT_EQ(k.hold({'P'}).pause_pressed, 1);
  EXPECT_EQ(k.hold({27}).quit_pressed, 1);
  EXPECT_EQ(k.hold({8}).backspace_pressed, 1);
  EXPECT_EQ(k.hold({'H'}).attract_hotkey, 37);
  // With 2 and H held together, the hotkey is 2, because the first match in the table wins.
  EXPECT_EQ(k.hold({'2', 'H'}).attract_hotkey, 2);  // table order
  EXPECT_EQ(k.hold({'Y'}).answer_key, 21);
  EXPECT_EQ(k.hold({'N'}).answer_key, 54);
}

TEST(PlayerInput, LatchCarriesPressesToTheFirstTickOnly) {
  InputLatch latch{};
  InputFrame pressed{};
  pressed.start_pressed = 1;
  pressed.p2_fire_pressed = 1;
  pressed.music_keys = MusicKeys{{3}, 1};
  pressed.typed = 'x';
  pressed.p1_dx = -1;
  const InputFrame quiet{};

  // An update without a tick: the press waits.
  InputFrame f10 = quiet;
  f10.music_keys = MusicKeys{{6}, 1};
  input_latch_add(&latch, &pressed);
  input_latch_add(&latch, &f10);
  input_latch_add(&latch, &quiet);
  InputFrame tick = quiet;
  input_latch_apply(&latch, &tick);
  EXPECT_EQ(tick.start_pressed, 1);
  EXPECT_EQ(tick.p2_fire_pressed, 1);
  ASSERT_EQ(tick.music_keys.count, 2);  // both updates' music keys, in order
  EXPECT_EQ(tick.music_keys.codes[0], 3);
  EXPECT_EQ(tick.music_keys.codes[1], 6);
  EXPECT_EQ(tick.typed, 'x');
  EXPECT_EQ(tick.p1_dx, 0);  // movement comes from the fresh frame
  // Two ticks in one update: the second sees nothing.
  input_latch_add(&latch, &pressed);
  InputFrame first = pressed;
  input_latch_apply(&latch, &first);
  InputFrame second = pressed;
  input_latch_apply(&latch, &second);
  EXPECT_EQ(first.start_pressed, 1);
  EXPECT_EQ(second.start_pressed, 0);
  EXPECT_EQ(second.music_keys.count, 0);
  EXPECT_EQ(second.p1_dx, -1);
  // The first typed character stays.
  InputFrame other = quiet;
  other.typed = 'y';
  input_latch_add(&latch, &pressed);
  input_latch_add(&latch, &other);
  input_latch_apply(&latch, &tick);
  EXPECT_EQ(tick.typed, 'x');
}

TEST(PlayerInput, ControlsHelpNamesTheBoundKeys) {
  GameHarness harness;
  // The help is printed during init, so stdout is captured around it.
  testing::internal::CaptureStdout();
  harness.init();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string expected = std::string("[szorbix] Controls (press ") + qvn_key_name('O') +
                               ", or the pad's SELECT, to change any of them):\n";
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  EXPECT_NE(out.find("            Leaving    " + std::string(qvn_key_name(27)) +
                     " on the title asks QUIT GAME: Y or LEFT\n"),
            std::string::npos);
  EXPECT_NE(out.find("on GAME CONTROL's F5 line, after SHUFFLE.\n"), std::string::npos);
}

}  // namespace
}  // namespace szorbix

namespace szorbix {
namespace {

// Separate input is read only with two players at once and the autopilot inactive.
TEST(PlayerInput, OnlyTwoAtOnceWithoutTheAutopilotReadsSeparateControls) {
  AutopilotState pilot{};
  autopilot_reset(&pilot);
  EXPECT_FALSE(autopilot_separate_input(&pilot, kOnePlayer));
  EXPECT_FALSE(autopilot_separate_input(&pilot, kTwoTakingTurns));
  EXPECT_TRUE(autopilot_separate_input(&pilot, kTwoAtOnce));
  pilot.active = 1;
  EXPECT_FALSE(autopilot_separate_input(&pilot, kTwoAtOnce));
}

}  // namespace
}  // namespace szorbix
