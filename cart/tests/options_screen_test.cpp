#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "entry_internal.h"
#include "game_harness.h"
#include "house_settings.h"
#include "options_screen.h"
#include "player_input.h"
#include "prefs.h"
#include "video_mode.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

InputFrame idle() { return InputFrame{}; }
InputFrame fire() {
  InputFrame f{};
  f.p1_fire_held = 1;
  return f;
}
InputFrame stick(int dx, int dy) {
  InputFrame f{};
  f.p1_dx = dx;
  f.p1_dy = dy;
  return f;
}

// Opens the screen and runs out its start delay.
void open_ready(OptionsScreen& screen, const PrefsImage& image) {
  options_screen_open(screen, image);
  PrefsImage scratch = image;
  for (int i = 0; i < 80; ++i) options_screen_update(screen, idle(), scratch);
  ASSERT_EQ(screen.start_delay, 0);
}

// One scripted press: the input on acting ticks until the screen takes it, then released.
bool press(OptionsScreen& screen, PrefsImage& image, const InputFrame& input) {
  for (int i = 0; i < 4; ++i) {
    if (!options_screen_update(screen, input, image)) return false;
    if (screen.wait_release) break;
  }
  return options_screen_update(screen, idle(), image);
}

class OptionsScreenTest : public testing::Test {
 protected:
  void SetUp() override { house_defaults(); }
  GameHarness harness;
};

TEST_F(OptionsScreenTest, OpensOnSavePreferencesAndFireClosesAfterTheDelay) {
  OptionsScreen screen{};
  PrefsImage image = prefs_defaults();
  options_screen_open(screen, image);
  EXPECT_EQ(screen.cursor, kOptionSaveRow);
  EXPECT_EQ(screen.start_delay, 75);
  // FIRE held from the start is waited out, then the delay runs.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(options_screen_update(screen, fire(), image));
  int ticks = 0;
  while (options_screen_update(screen, ticks < 80 ? idle() : fire(), image)) ASSERT_LT(++ticks, 200);
  EXPECT_GE(ticks, 75);
  EXPECT_TRUE(options_screen_wants_save(screen));
  EXPECT_FALSE(screen.active);
  EXPECT_TRUE(prefs_equal(image, prefs_defaults()));
}

TEST_F(OptionsScreenTest, CursorSkipsHiddenRowsAndStopsAtTheEnds) {
  OptionsScreen screen{};
  PrefsImage image = prefs_defaults();
  open_ready(screen, image);
  press(screen, image, stick(0, 1));
  EXPECT_EQ(screen.cursor, 15);
  std::vector<int> seen;
  for (int i = 0; i < 16; ++i) {
    press(screen, image, stick(0, -1));
    seen.push_back(screen.cursor);
  }
  const std::vector<int> want = {14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 2, 1, 1, 1, 1};
  EXPECT_EQ(seen, want);
  press(screen, image, stick(0, 1));
  press(screen, image, stick(0, 1));
  EXPECT_EQ(screen.cursor, 4);
  // FIRE away from the last row only jumps there.
  EXPECT_TRUE(press(screen, image, fire()));
  EXPECT_EQ(screen.cursor, 15);
}

TEST_F(OptionsScreenTest, EditedRowsReachTheImageAndHouseSettings) {
  OptionsScreen screen{};
  PrefsImage image = prefs_defaults();
  prefs_set_byte(image, 29, 9);  // out of range: shows the first value
  open_ready(screen, image);
  EXPECT_EQ(screen.values[6], 0);
  auto go_to = [&](int row) {
    while (screen.cursor > row) press(screen, image, stick(0, -1));
    while (screen.cursor < row) press(screen, image, stick(0, 1));
  };
  go_to(1);
  press(screen, image, stick(1, 0));  // MC68000
  go_to(7);
  for (int i = 0; i < 6; ++i) press(screen, image, stick(1, 0));  // stops at the last value
  EXPECT_EQ(screen.values[7], 3);
  press(screen, image, stick(-1, 0));
  go_to(11);
  press(screen, image, stick(1, 0));
  go_to(13);
  press(screen, image, stick(1, 0));
  press(screen, image, stick(1, 0));  // MUSIC & EFFECTS
  EXPECT_EQ(screen.values[13], 2);
  go_to(12);
  press(screen, image, stick(-1, 0));  // PRESERVATION: two sound modes, two voice packs
  EXPECT_EQ(screen.values[12], 1);
  EXPECT_EQ(screen.values[13], 0);
  EXPECT_EQ(screen.values[14], 0);
  EXPECT_EQ(options_row_count(screen, 13), 2);
  go_to(15);
  press(screen, image, stick(1, 0));  // USE PREFERENCES
  EXPECT_FALSE(press(screen, image, fire()));

  EXPECT_FALSE(options_screen_wants_save(screen));
  EXPECT_EQ(prefs_get_u16(image, 6), 2);  // MC68000 plays as MC68020
  EXPECT_EQ(prefs_get_byte(image, 30), 2);
  EXPECT_EQ(prefs_get_byte(image, 32), 1);
  EXPECT_EQ(prefs_get_byte(image, 29), 0);
  EXPECT_EQ(house_get(kHouseEdition), kPreservation);
  EXPECT_EQ(house_get(kHouseSoundMode), 0);
  EXPECT_EQ(house_get(kHouseVoicePack), 0);
}

// The whole round through the game: the first start opens the screen, SAVE PREFERENCES writes the
// file, and a second visit that changes nothing leaves the file alone.
TEST(OptionsScreenGame, PreferencesFileWrittenOnlyWhenItsBytesDiffer) {
  GameHarness harness;
  harness.init();
  GameState& game = mutable_game_state();
  game_tick(game, idle());
  ASSERT_EQ(game.top_mode, MODE_OPTIONS);
  int ticks = 0;
  while (game.top_mode == MODE_OPTIONS) {
    game_tick(game, ticks < 80 ? idle() : fire());
    ASSERT_LT(++ticks, 200);
  }
  auto saves = harness.saves();
  ASSERT_EQ(saves.count("ZORBIX.PREFERENCES"), 1u);
  const std::vector<uint8_t> first = saves["ZORBIX.PREFERENCES"];
  ASSERT_EQ(first.size(), 36u);
  EXPECT_EQ(first[1], 0x7A);
  EXPECT_EQ(first[9], 1);
  // ENHANCED by default, so without a file the game starts in NTSC: bit 0x20 of byte 17 clear.
  EXPECT_EQ(first[17] & 0x20, 0);
  EXPECT_EQ(game.prefs_saved_valid, 1);

  // Remove the file: an unchanged image is not written again.
  std::remove((harness.console().sandbox() + "/ZORBIX.PREFERENCES").c_str());
  game.top_mode = MODE_TITLE;
  game_tick(game, idle());
  save_on_exit(game);
  EXPECT_EQ(harness.saves().count("ZORBIX.PREFERENCES"), 0u);
  // A change is.
  prefs_set_byte(game.prefs, 28, 1);
  save_on_exit(game);
  saves = harness.saves();
  ASSERT_EQ(saves.count("ZORBIX.PREFERENCES"), 1u);
  EXPECT_EQ(saves["ZORBIX.PREFERENCES"][28], 1);
  harness.shutdown();
}

}  // namespace
}  // namespace szorbix
