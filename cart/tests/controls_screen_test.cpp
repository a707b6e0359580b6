#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "controls.h"
#include "controls_screen.h"
#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "qvn.h"
#include "title_menu.h"
#include "quarn/console_memory.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;
using szorbix_test::set_launch_args;

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 10;
constexpr uint8_t kEscape = 27;
constexpr uint8_t kSpace = 32;
constexpr uint8_t kUp = 128;
constexpr uint8_t kDown = 129;
constexpr uint8_t kRight = 131;
constexpr uint8_t kDelete = 138;
constexpr uint8_t kPageDown = 143;

using LaunchArgs = std::vector<std::pair<std::string, std::string>>;

struct Started {
  GameHarness harness;
  explicit Started(LaunchArgs args = {}) {
    set_launch_args(std::move(args));
    harness.init_quietly();
  }
  ~Started() { set_launch_args({}); }
  // The first start's OPTIONS screen, left with FIRE.
  void to_title() {
    for (int f = 0; f < 100; ++f) harness.frame(2);
    for (int taps = 0; taps < 20 && game_state().top_mode == MODE_OPTIONS; ++taps) {
      tap(kSpace);
      for (int f = 0; f < 20; ++f) harness.frame(2);
    }
  }
  void tap(uint8_t key) {
    harness.press_key(key);
    harness.frame(2);
    harness.release_key(key);
    harness.frame(2);
  }
  bool has_file() const { return harness.saves().count(kControlsFileName) != 0; }
  std::vector<uint8_t> file() const { return harness.saves().at(kControlsFileName); }
  const ControlsScreen& screen() const { return controls_screen(); }
};

// A pad in one of the four pad register slots, as the host writes it.
struct Pad {
  uint8_t* slot;
  Pad(GameHarness& h, int index, uint32_t identity)
      : slot(h.base() + QUARN_PAD_REGISTERS_OFFSET + index * QUARN_PAD_SLOT_SIZE) {
    slot[QUARN_PAD_CONNECTED] = 1;
    std::memcpy(slot + QUARN_PAD_IDENTITY, &identity, 4);
  }
  void unplug() {
    slot[QUARN_PAD_CONNECTED] = 0;
    std::memset(slot + QUARN_PAD_IDENTITY, 0, 4);
  }
  void button(int b, bool down) {
    uint8_t& reg = slot[QUARN_PAD_BUTTONS + b];
    reg = uint8_t(down ? ((reg & 0xFE) + 2) | 1 : reg & 0xFE);
  }
};

// Player one's slot-0 LEFT binding in a controls file: kind and code bytes.
std::pair<uint8_t, uint8_t> file_left_binding(const std::vector<uint8_t>& f) { return {f[12], f[13]}; }

TEST(ControlsScreen, OpensFromGameControlRebindsSavesAndCloses) {
  Started s;
  s.to_title();
  ASSERT_EQ(game_state().top_mode, MODE_TITLE);
  // The GAME CONTROL cursor on the CONTROL OPTIONS line (how the cursor walks there is the title's).
  TitleController& title = mutable_game_state().title;
  title.cursor_shown = 1;
  title.cursor_line = 15;
  ASSERT_TRUE(menu_line_is_control_options(15));
  ASSERT_FALSE(qvn_terminal_is_open());
  for (int f = 0; f < 20; ++f) s.harness.frame(2);  // the title's input delay runs out
  s.harness.press_key(kSpace);
  for (int f = 0; f < 10 && !s.screen().open; ++f) s.harness.frame(2);
  s.harness.release_key(kSpace);
  s.harness.frame(2);
  ASSERT_TRUE(s.screen().open);
  EXPECT_TRUE(qvn_terminal_is_open());
  EXPECT_EQ(s.screen().page.kind, kPageKeyboard);
  EXPECT_EQ(s.screen().page.number, 0);
  EXPECT_EQ(s.screen().row, 1);  // LEFT
  // The game stands still while the screen is up.
  const auto snapshot = [] {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&game_state());
    return std::vector<uint8_t>(bytes, bytes + sizeof(GameState));
  };
  const std::vector<uint8_t> frozen = snapshot();

  s.tap(kEnter);
  ASSERT_TRUE(s.screen().capturing);
  s.harness.press_key('Q');
  s.harness.frame(2);
  EXPECT_FALSE(s.screen().capturing);
  EXPECT_EQ(get_binding(0, kActionLeft, 0).code, uint32_t('Q'));
  EXPECT_EQ(s.screen().key_to_release, uint32_t('Q'));
  s.harness.release_key('Q');
  s.harness.frame(2);
  EXPECT_FALSE(s.has_file());  // saved on closing
  EXPECT_TRUE(snapshot() == frozen);

  s.tap(kEscape);
  EXPECT_FALSE(s.screen().open);
  EXPECT_FALSE(qvn_terminal_is_open());
  ASSERT_TRUE(s.has_file());
  const std::vector<uint8_t> f = s.file();
  ASSERT_EQ(f.size(), 357u);
  EXPECT_EQ(file_left_binding(f), std::make_pair(uint8_t(1), uint8_t('Q')));
  for (int i = 0; i < 5; ++i) s.harness.frame(2);
  EXPECT_FALSE(snapshot() == frozen);  // and runs again once it closes
}

TEST(ControlsScreen, CaptureCancelClearAndTheLastControlsKey) {
  Started s;
  s.tap('O');  // CONTROLS on the keyboard: player one's keyboard page
  ASSERT_TRUE(s.screen().open);
  EXPECT_EQ(s.screen().page.kind, kPageKeyboard);
  // Escape cancels a capture and does not also close the screen.
  s.tap(kEnter);
  ASSERT_TRUE(s.screen().capturing);
  s.tap(kEscape);
  EXPECT_FALSE(s.screen().capturing);
  EXPECT_TRUE(s.screen().open);
  EXPECT_EQ(get_binding(0, kActionLeft, 0).code, uint32_t(130));
  // The left mouse button cannot be captured; Delete gives an empty slot.
  s.tap(kEnter);
  s.harness.base()[QUARN_MOUSE_REGISTERS_OFFSET + QUARN_MOUSE_BUTTONS] = 3;  // left button down
  s.harness.frame(2);
  EXPECT_TRUE(s.screen().capturing);
  s.tap(kDelete);
  EXPECT_FALSE(s.screen().capturing);
  EXPECT_EQ(get_binding(0, kActionLeft, 0).kind, 0u);
  // CONTROLS sits at display position 9, row 10: clearing its only key is refused.
  for (int i = 0; i < 9; ++i) s.tap(kDown);
  ASSERT_EQ(s.screen().row, 10);
  s.tap(kBackspace);
  EXPECT_STREQ(s.screen().message, "KEEP ONE KEY ON CONTROLS");
  EXPECT_EQ(get_binding(0, kActionControls, 0).code, uint32_t('O'));
  // The captured key does not also act: O would close the screen.
  s.tap(kEnter);
  s.harness.press_key(kRight);  // not yet: only O is taken
  s.harness.press_key('O');
  s.harness.frame(2);
  EXPECT_EQ(s.screen().column, 0);
  s.harness.release_key('O');
  s.harness.release_key(kRight);
  s.harness.frame(2);
  EXPECT_TRUE(s.screen().open);
  EXPECT_EQ(s.screen().column, 0);
  // RESTORE DEFAULTS wraps round from the header going up.
  s.tap(kUp);
  while (s.screen().row != 0) s.tap(kUp);
  s.tap(kUp);
  s.tap(kEnter);
  EXPECT_STREQ(s.screen().message, "DEFAULTS RESTORED");
  EXPECT_EQ(get_binding(0, kActionLeft, 0).code, uint32_t(130));
  // Restored to the shipped controls: closing writes nothing.
  s.tap('O');
  EXPECT_FALSE(s.screen().open);
  EXPECT_FALSE(s.has_file());
}

TEST(ControlsScreen, PadPagesOpenSwapAndFollowUnplugging) {
  Started s;
  Pad one(s.harness, 0, 0x1111);
  Pad two(s.harness, 1, 0x2222);
  s.harness.frame(2);
  // SELECT on the second pad opens that pad's page.
  two.button(13, true);
  s.harness.frame(2);
  two.button(13, false);
  s.harness.frame(2);
  ASSERT_TRUE(s.screen().open);
  EXPECT_EQ(s.screen().page.kind, kPagePad);
  EXPECT_EQ(s.screen().page.number, 1);
  EXPECT_EQ(s.screen().row, 2);  // D-PAD UP
  // Right steps the bound action through the display order: UP (display 2) to DOWN.
  s.tap(kRight);
  EXPECT_EQ(pad_layout_entry(1, 0), kActionDown);
  s.tap(kBackspace);
  EXPECT_EQ(pad_layout_entry(1, 0), kUnboundAction);
  // The player row swaps the pad's player.
  s.tap(kUp);
  ASSERT_EQ(s.screen().row, 1);
  s.tap(kEnter);
  EXPECT_EQ(pad_player(1), 0);
  // Unplugging the shown pad moves the screen to the first page.
  two.unplug();
  s.harness.frame(2);
  EXPECT_EQ(s.screen().page.kind, kPagePad);
  EXPECT_EQ(s.screen().page.number, 0);
  EXPECT_EQ(s.screen().row, 0);
  // Pages: pad 1, keyboard 1, keyboard 2, about, wrapping.
  std::vector<int> kinds;
  for (int i = 0; i < 4; ++i) {
    s.tap(kPageDown);
    kinds.push_back(s.screen().page.kind);
  }
  EXPECT_EQ(kinds, (std::vector<int>{kPageKeyboard, kPageKeyboard, kPageAbout, kPagePad}));
  // Pad B closes the screen and saves the changed layout.
  one.button(5, true);
  s.harness.frame(2);
  EXPECT_FALSE(s.screen().open);
  EXPECT_TRUE(s.has_file());
}

TEST(ControlsScreen, EveryPageDrawsInsideThePanel) {
  Started s;
  Pad one(s.harness, 0, 0x1111);
  s.harness.frame(2);
  s.tap('O');
  ASSERT_TRUE(s.screen().open);
  int32_t x = 0, y = 0, w = 0, h = 0;
  qvn_terminal_layout(&x, &y, &w, &h);
  for (int page = 0; page < 5; ++page) {
    SCOPED_TRACE(page);
    s.harness.frame(2);
    const std::vector<uint8_t> pages = s.harness.pages();
    const size_t size = size_t(qvn_screen_width) * size_t(qvn_screen_height);
    // Without fonts in the sandbox the text draws nothing; the title bar and the highlight box show
    // that the panel drew, and nothing of it may reach past the panel's rectangle.
    bool title_bar = false;
    bool clean_outside = true;
    const auto at = [&](size_t p, int32_t col, int32_t row) {
      return pages[p + size_t(row) * size_t(qvn_screen_width) + size_t(col)];
    };
    for (size_t p = 0; p + size <= pages.size(); p += size) {
      if (at(p, 0, 0) != 232 || at(p, x + 2, y + 2) != 235) continue;
      title_bar = true;
      for (int32_t row = 0; row < qvn_screen_height; ++row) {
        for (int32_t col = 0; col < qvn_screen_width; ++col) {
          // The terminal's own border lines sit on the rectangle's right and bottom edges.
          const bool inside = col >= x && col <= x + w && row >= y && row <= y + h;
          if (!inside && at(p, col, row) != 232) clean_outside = false;
        }
      }
    }
    EXPECT_TRUE(title_bar);
    EXPECT_TRUE(clean_outside);
    s.tap(kPageDown);
  }
}

}  // namespace
}  // namespace szorbix
