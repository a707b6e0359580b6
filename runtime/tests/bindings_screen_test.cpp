// The input-bindings screen, run as the terminal's panel and driven through the input registers: moving
// between rows, capturing a key or pad button into the selected slot, clearing, cancelling, the capture's
// time limit, and the Escape that closes it never reaching the cartridge.
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <vector>

#include "terminal_fixture.h"

namespace {

using terminal_test::TerminalTest;

constexpr uint32_t kUp = 128, kDown = 129, kLeft = 130, kEnter = 10, kEsc = 27, kBksp = 8;
const std::string kNotSaved = "qvn_binds.dat was not saved; the change is kept and tried again at the next save.";

bool same(InputBinding a, InputBinding b) { return a.kind == b.kind && a.code == b.code && a.value == b.value; }

struct BindingsScreen : TerminalTest {
  BindingsScreen() {
    qvn_terminal_init(nullptr);
    qvn_terminal_close();
    tick();  // actions initialised
  }
  uint8_t* pad(uint32_t p) { return h.base() + QUARN_PAD_REGISTERS_OFFSET + p * QUARN_PAD_SLOT_SIZE; }
  void connect(uint32_t p, uint32_t identity) {
    pad(p)[QUARN_PAD_CONNECTED] = 1;
    memcpy(pad(p) + QUARN_PAD_IDENTITY, &identity, 4);
    snprintf(reinterpret_cast<char*>(pad(p) + QUARN_PAD_NAME), QUARN_PAD_NAME_SIZE, "pad%u", identity);
  }
  void tap_pad(uint32_t p, uint32_t button) {
    uint8_t& b = pad(p)[QUARN_PAD_BUTTONS + button];
    b = static_cast<uint8_t>((((b >> 1) + 1) & 0x7F) << 1);
    tick();
  }
  InputBinding key_slot(uint32_t player, int32_t action, uint32_t slot) {
    return qvn_action_key_binding(player, action, slot);
  }
  // Draws the terminal and counts the pixels in the error colour, the notice's.
  int error_pixels() {
    qvn_terminal_draw();
    TextStyle error;
    qvn_terminal_style(&error, QVN_TERM_ERROR);
    int n = 0;
    for (int32_t y = 0; y < qvn_screen_height; ++y) {
      for (int32_t x = 0; x < qvn_screen_width; ++x) n += h.pixel(x, y) == error.colour;
    }
    return n;
  }
};

TEST_F(BindingsScreen, UpFromTheFirstActionWrapsThroughThePlayerAndDeviceRowsToTheLast) {
  qvn_bindui_open_all();
  EXPECT_TRUE(qvn_terminal_is_open());
  tap_tick(kUp);  // player row
  tap_tick(kUp);  // device row
  tap_tick(kUp);  // the last action
  tap_tick(kEnter);
  EXPECT_TRUE(tap_tick('Q'));
  const int32_t last = qvn_action_count() - 1;
  EXPECT_TRUE(same(key_slot(0, last, 0), InputBinding{1, 'Q', 0}));
  EXPECT_TRUE(std::filesystem::exists(h.sandbox() + "/qvn_binds.dat"));

  // The screen draws as the terminal's panel: its title bar in the title colour.
  qvn_terminal_draw();
  int32_t y0 = 0;
  qvn_terminal_layout(nullptr, &y0, nullptr, nullptr);
  EXPECT_EQ(h.pixel(20, y0 + 5), 5);
}

TEST_F(BindingsScreen, LeftOnThePlayerRowWrapsToPlayerFour) {
  qvn_bindui_open_all();
  tap_tick(kUp);
  tap_tick(kLeft);
  tap_tick(kDown);  // back to the first action, now for player 4
  tap_tick(kEnter);
  tap_tick('Q');
  EXPECT_TRUE(same(key_slot(3, 0, 0), InputBinding{1, 'Q', 0}));
  EXPECT_TRUE(same(key_slot(0, 0, 0), InputBinding{1, kUp, 0}));
}

TEST_F(BindingsScreen, CaptureBindsClearsCancelsAndTimesOut) {
  qvn_bindui_open_all();
  tap_tick(kEnter);
  tap_tick(' ');
  EXPECT_TRUE(same(key_slot(0, 0, 0), InputBinding{1, ' ', 0}));

  tap_tick(kEnter);
  tap_tick(kEsc);  // cancels the capture only
  EXPECT_TRUE(qvn_terminal_is_open());
  tap_tick('Q');
  EXPECT_TRUE(same(key_slot(0, 0, 0), InputBinding{1, ' ', 0}));

  tap_tick(kEnter);
  tap_tick(kBksp);
  EXPECT_TRUE(same(key_slot(0, 0, 0), InputBinding{}));

  // Right to slot 1, which holds 'W'; a capture left alone ends after 5 s with it unchanged.
  tap_tick(131);
  tap_tick(kEnter);
  for (int i = 0; i < 5; ++i) tick(1.0f);
  tap_tick('Q');
  EXPECT_TRUE(same(key_slot(0, 0, 1), InputBinding{1, 'W', 0}));

  // Unbinding needs no capture.
  tap_tick(138);
  EXPECT_TRUE(same(key_slot(0, 0, 1), InputBinding{}));
}

TEST_F(BindingsScreen, EscapeThatClosesItNeverReachesTheCartridge) {
  qvn_bindui_open_all();
  press(kEsc);
  EXPECT_TRUE(tick());
  EXPECT_FALSE(qvn_terminal_is_open());
  EXPECT_TRUE(tick());  // still held
  release(kEsc);
  EXPECT_TRUE(tick());  // released in this tick
  EXPECT_FALSE(tick());
}

TEST_F(BindingsScreen, OpenedForAPadBindsThatPadsProfile) {
  connect(0, 111);
  connect(1, 222);
  tick();
  ASSERT_EQ(qvn_pad_profile(1), 2);
  qvn_bindui_open(1);
  tap_tick(kEnter);
  tap_pad(1, 7);
  EXPECT_TRUE(same(qvn_action_pad_binding(1, 0, 0), InputBinding{3, 7, 0}));
  EXPECT_TRUE(same(qvn_action_pad_binding(0, 0, 0), InputBinding{3, 0, 0}));  // the other model keeps its own

  // Another pad's B cancels a capture; its X clears the slot.
  tap_tick(kEnter);
  tap_pad(0, 5);
  EXPECT_TRUE(qvn_terminal_is_open());
  EXPECT_TRUE(same(qvn_action_pad_binding(1, 0, 0), InputBinding{3, 7, 0}));
  // RB pages: on this screen five actions fit a page, so the cursor goes from action 0 to action 5.
  tap_pad(1, 9);
  ASSERT_STREQ(qvn_action_name(5), "B");
  ASSERT_TRUE(same(qvn_action_pad_binding(1, 5, 0), InputBinding{3, 5, 0}));
  tap_tick(kEnter);
  tap_pad(0, 6);
  EXPECT_TRUE(same(qvn_action_pad_binding(1, 5, 0), InputBinding{}));
  EXPECT_TRUE(same(qvn_action_pad_binding(1, 0, 0), InputBinding{3, 7, 0}));
}

TEST_F(BindingsScreen, PagesKeepThePositionWithinThePage) {
  // 700 x 250 with the built-in theme and these names: two columns of four rows, eight actions a page.
  qvn_gfx_set_resolution(700, 250);
  qvn_host_select_framebuffer(0);
  for (int i = 0; i < 12; ++i) {
    const std::string name = std::string("X").append(std::to_string(i));
    qvn_action_register(name.c_str(), InputBinding{}, InputBinding{});
  }
  ASSERT_EQ(qvn_action_count(), 20);
  qvn_bindui_open_all();
  for (int i = 0; i < 10; ++i) tap_tick(kDown);
  tap_tick(143);  // Page Down: action 10 -> 18
  tap_tick(kEnter);
  tap_tick('Z');
  EXPECT_TRUE(same(key_slot(0, 18, 0), InputBinding{1, 'Z', 0}));
  tap_tick(143);  // past the last page: action 18 -> 2
  tap_tick(kEnter);
  tap_tick('Q');
  EXPECT_TRUE(same(key_slot(0, 2, 0), InputBinding{1, 'Q', 0}));
  qvn_terminal_draw();  // three pages drawn without a fault
}

// Font slot 3 with the game's font sizes and their narrow cells (16: 6 x 13 down to 8: 3 x 7), every glyph
// but the blank solid ink, so a text's pixel count tells how many of its characters were drawn whole.
struct SolidSize {
  uint8_t size, width, height;
};
constexpr SolidSize kGameSizes[] = {{16, 6, 13}, {14, 5, 12}, {12, 5, 10}, {10, 4, 8}, {8, 3, 7}};

void write_game_sized_font(uint8_t* base) {
  std::vector<qvn_test::FontSize> sizes;
  for (const SolidSize& c : kGameSizes) {
    sizes.push_back({c.size, c.width, c.height, [](uint32_t glyph, uint32_t, uint32_t) { return glyph != 0; }});
  }
  qvn_test::write_font_slot(base, 3, sizes);
  qvn_text_scan_fonts();
}

// The "not saved" notice after a failed save, at the smallest screen it fits whole and at larger ones up
// to the largest the runtime takes: whole inside the panel (every character's cell inked), with nothing
// else drawn in its box, and the title bar as it was. Below the smallest it is cut, but still under the
// title bar.
TEST_F(BindingsScreen, TheNotSavedNoticeIsShownWholeBelowTheTitleAtEverySize) {
  const int32_t inked = int32_t(std::count_if(kNotSaved.begin(), kNotSaved.end(), [](char c) { return c != ' '; }));
  write_game_sized_font(h.base());
  const std::filesystem::path file = h.sandbox() + "/qvn_binds.dat";
  const TerminalConfig& theme = qvn::terminal().config;
  struct Case {
    int32_t width, height;
    bool whole;
  };
  for (const Case& c : {Case{160, 100, true}, Case{320, 120, true}, Case{320, 273, true}, Case{640, 200, true},
                        Case{8192, 1365, true}, Case{160, 99, false}, Case{28, 29, false}, Case{1, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::filesystem::remove_all(file);
    qvn_gfx_set_resolution(uint32_t(c.width), uint32_t(c.height));
    qvn_host_select_framebuffer(0);
    qvn_bindui_open_all();
    tick();
    tap_tick(kBksp);  // saved: no notice
    const auto page = [&] {
      memset(qvn_framebuffer, 0, size_t(c.width) * size_t(c.height));
      qvn_terminal_draw();
      return std::vector<uint8_t>(qvn_framebuffer, qvn_framebuffer + size_t(c.width) * size_t(c.height));
    };
    const std::vector<uint8_t> before = page();
    std::filesystem::remove_all(file);
    std::filesystem::create_directory(file);  // no file can take its name
    testing::internal::CaptureStdout();
    tap_tick(kBksp);
    testing::internal::GetCapturedStdout();
    const std::vector<uint8_t> after = page();

    int32_t x0 = 0, y0 = 0, w = 0, hgt = 0;
    qvn_terminal_layout(&x0, &y0, &w, &hgt);
    const int32_t title_end = y0 + theme.styles[1].size + 21;  // the first row below the title bar
    const auto at = [&](const std::vector<uint8_t>& p, int32_t x, int32_t y) { return p[size_t(y) * c.width + x]; };
    int32_t count = 0;
    int32_t left = c.width, right = -1, top = c.height, bottom = -1;
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        const bool title_row = y > y0 && y < title_end;
        if (title_row) {
          ASSERT_EQ(at(after, x, y), at(before, x, y)) << "title bar at " << x << ", " << y;
        }
        if (at(after, x, y) != theme.error_colour) continue;
        ++count;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    if (!c.whole) continue;
    bool whole = false;
    for (const SolidSize& s : kGameSizes) whole = whole || count == inked * s.width * s.height;
    EXPECT_TRUE(whole) << count << " notice pixels";
    EXPECT_GE(top, title_end);
    EXPECT_LE(bottom, y0 + hgt - 1);
    EXPECT_GE(left, x0 + 1);
    EXPECT_LE(right, x0 + w - 2);
    for (int32_t y = top; y <= bottom; ++y) {
      for (int32_t x = left; x <= right; ++x) {
        const uint8_t p = at(after, x, y);
        ASSERT_TRUE(p == theme.error_colour || p == theme.fill_colour) << "under the notice at " << x << ", " << y;
      }
    }
  }
}

// A change that cannot be saved is said as the game's saves say it: on standard output, in the terminal's
// lines and in the screen's footer, until a save succeeds. The change itself is kept.
TEST_F(BindingsScreen, AChangeThatCannotBeSavedIsSaidUntilASaveSucceeds) {
  const std::filesystem::path file = h.sandbox() + "/qvn_binds.dat";
  std::filesystem::create_directory(file);  // no file can take its name
  qvn_bindui_open_all();
  const int quiet = error_pixels();

  testing::internal::CaptureStdout();
  tap_tick(kBksp);  // clears the selected slot and saves
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[WARN] " + kNotSaved + "\n");
  EXPECT_TRUE(same(key_slot(0, 0, 0), InputBinding{}));
  std::string said;  // the terminal's lines are cut to its width
  for (const terminal_test::Line& line : lines()) {
    if (line.kind == QVN_TERM_ERROR) said += (said.empty() ? "" : " ") + line.text;
  }
  EXPECT_EQ(said, kNotSaved);
  EXPECT_GT(error_pixels(), quiet);

  std::filesystem::remove(file);
  tap_tick(kEnter);
  tap_tick('Q');
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(error_pixels(), quiet);
}

// The notice follows the file, not the screen's own calls: a save of the bindings that lands by another
// route (the cartridge's own, the screen still open) takes it away; one that fails as well leaves it.
TEST_F(BindingsScreen, TheNotSavedNoticeGoesWhenTheBindingsAreSavedByAnotherRoute) {
  const std::filesystem::path file = h.sandbox() + "/qvn_binds.dat";
  std::filesystem::create_directory(file);
  qvn_bindui_open_all();
  const int quiet = error_pixels();
  testing::internal::CaptureStdout();
  tap_tick(kBksp);
  testing::internal::GetCapturedStdout();
  EXPECT_GT(error_pixels(), quiet);

  EXPECT_FALSE(qvn_binds_save());
  tick();
  EXPECT_GT(error_pixels(), quiet);

  std::filesystem::remove(file);
  EXPECT_TRUE(qvn_binds_save());
  tick();
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(error_pixels(), quiet);
}

}  // namespace
