#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "entry_internal.h"
#include "front_text.h"
#include "game_clock.h"
#include "game_harness.h"
#include "prefs.h"
#include "qvn.h"
#include "game_state.h"
#include "house_settings.h"
#include "player_input.h"
#include "title.h"
#include "title_menu.h"
#include "video_mode.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

class TitleTest : public testing::Test {
 protected:
  // Edition and standard as `apply_options` leaves them, then the title set up.
  void setup(int edition, int standard) {
    house_defaults();
    house_set(kHouseEdition, edition);
    const bool modern = edition_not_preservation(edition);
    set_video_modern(modern, standard);
    set_wide_screen(false);
    set_video_mode(standard);
    set_title_style(modern, 0);
    title = TitleController{};
    title_setup(title, 0, 0);
  }
  int32_t tick(const InputFrame& f = InputFrame{}) { return title_menu_update(title, f); }
  // Runs idle ticks until the input delay has passed.
  void settle() {
    for (int i = 0; i < 60 && title.input_delay > 0; ++i) tick();
  }
  int32_t press(InputFrame f) {
    settle();
    return tick(f);
  }
  GameHarness harness;
  TitleController title{};
};

InputFrame key(int32_t amiga) {
  InputFrame f{};
  f.attract_hotkey = amiga;
  return f;
}
InputFrame dy(int d) {
  InputFrame f{};
  f.p1_dy = d;
  return f;
}

TEST_F(TitleTest, AttractPagesCycleOnTheirTimers) {
  setup(kRestoration, 0);
  EXPECT_EQ(title_page_shown(title), 0);
  EXPECT_EQ(title.input_delay, 30);
  std::vector<int32_t> pages;
  int ticks = 0;
  while (pages.size() < 9 && ticks < 20000) {
    const int32_t before = title.page;
    tick();
    ++ticks;
    if (title.page != before) pages.push_back(title.page);
  }
  const std::vector<int32_t> want = {4, 8, 12, 16, 20, 24, 28, 32, kPageVectorShow};
  EXPECT_EQ(pages, want);
  // Page 0 shows 1000 ticks, VERSION 1500, INSTRUCTIONS 500, the rest as listed: 7250 in all.
  EXPECT_NEAR(ticks, 1000 + 1500 + 500 + 1000 + 750 * 5, 10);
  // The vector show runs to its end and returns to the picture.
  int show = 0;
  while (title.page == kPageVectorShow && show < 2000) {
    tick();
    ++show;
  }
  EXPECT_EQ(title.page, 0);
  EXPECT_GT(show, 700);
  EXPECT_EQ(title.attract_counter, 1);
}

TEST_F(TitleTest, HeldHotkeyKeepsItsPageUntilReleased) {
  setup(kEnhanced, 0);
  press(key(37));  // H
  EXPECT_EQ(title.page, kPageHallOfFame);
  for (int i = 0; i < 2000; ++i) tick(key(37));
  EXPECT_EQ(title.page, kPageHallOfFame);
  tick();
  EXPECT_EQ(title.page, 0);
}

TEST_F(TitleTest, QuitPromptAnswers) {
  setup(kRestoration, 0);
  struct Case {
    InputFrame answer;
    int32_t code;
  };
  InputFrame y{}, n{}, left{}, right{};
  y.answer_key = 21;
  n.answer_key = 54;
  left.p1_dx = -1;
  right.p1_dx = 1;
  const Case cases[] = {{y, kTitleCodeQuit}, {left, kTitleCodeQuit}, {n, kTitleNothing}, {right, kTitleNothing}};
  for (const Case& c : cases) {
    InputFrame quit{};
    quit.quit_pressed = 1;
    EXPECT_EQ(press(quit), kTitleNothing);
    ASSERT_TRUE(title_shows_prompt(title));
    EXPECT_EQ(tick(), kTitleNothing);  // no answer yet
    EXPECT_EQ(tick(c.answer), c.code);
    EXPECT_FALSE(title_shows_prompt(title));
    EXPECT_EQ(title.page, 0);
    EXPECT_EQ(title.input_delay, 30);
  }
}

TEST_F(TitleTest, VideoSwitchJumpsToGameControl) {
  setup(kRestoration, 0);
  press(key(53));  // B holds the bonuses page
  tick();          // released: back to the picture
  InputFrame video{};
  video.video_switch_pressed = 1;
  EXPECT_EQ(press(video), kTitleCodeVideo);
  EXPECT_EQ(title.page, kPageGameControl);
  EXPECT_EQ(title.input_delay, 40);
}

TEST_F(TitleTest, HotkeysByEdition) {
  struct Case {
    int edition;
    int32_t amiga;
    int32_t result;
    int32_t delay;
  };
  const Case cases[] = {
      {kRestoration, 84, kTitleCodeSong, 30},   // F5
      {kPreservation, 84, kTitleNothing, 3},    // the soundtrack cannot be chosen
      {kPreservation, 38, kTitleNothing, 3},    // J: one title screen only
      {kRestoration, 38, kTitleCodeStyle, 30},
      {kRestoration, 83, kTitleNothing, 3},     // F4 needs the enhanced menu
      {kEnhanced, 83, kTitleCodeVoicePack, 30},
      {kRestoration, 66, kTitleCodeVideo, 40},  // TAB
      {kRestoration, 2, kTitleCodeDifficulty | (1 << 16), 3},
      {kRestoration, 82, kTitleCodePlayers | (2 << 16), 3},
      {kRestoration, 64, kTitleCodeStart, 3},   // Space
  };
  for (const Case& c : cases) {
    setup(c.edition, 0);
    EXPECT_EQ(press(key(c.amiga)), c.result) << c.edition << " key " << c.amiga;
    EXPECT_EQ(title.input_delay, c.delay) << c.edition << " key " << c.amiga;
  }
  setup(kRestoration, 0);
  press(key(2));
  press(key(81));
  EXPECT_EQ(std::string(title.difficulty_marks, 3), " / ");
  EXPECT_EQ(std::string(title.players_marks, 3), " / ");
  EXPECT_EQ(title.page, kPageGameControl);
}

TEST_F(TitleTest, CursorWalksTheMenuAndFiresItsLines) {
  setup(kRestoration, 0);
  EXPECT_EQ(press(InputFrame{[] {
              InputFrame f{};
              f.start_pressed = 1;
              return f;
            }()}),
            kTitleCodeStart);  // hidden cursor: START plays

  setup(kRestoration, 0);
  press(dy(1));  // from PRESS FIRE TO PLAY down wraps to the ESC line
  EXPECT_EQ(title.cursor_line, 0);
  EXPECT_EQ(title.markers[0], '/');
  EXPECT_EQ(title.page, kPageGameControl);
  EXPECT_EQ(title.input_delay, 8);
  for (int i = 0; i < 8; ++i) press(dy(1));
  EXPECT_EQ(title.cursor_line, 8);  // F1
  InputFrame fire{};
  fire.p1_fire_held = 1;
  EXPECT_EQ(press(fire), kTitleCodePlayers);
  press(dy(-1));
  press(dy(-1));
  EXPECT_EQ(title.cursor_line, kMenuSoundLine);
  EXPECT_EQ(press(fire), kTitleCodeSoundMode);
  EXPECT_EQ(title.input_delay, 30);

  // The enhanced menu (ENHANCED, PAL) walks its own order through CONTROL OPTIONS and BOOT OPTIONS.
  setup(kEnhanced, 0);
  ASSERT_TRUE(enhanced_menu_active());
  std::vector<int> lines;
  for (int i = 0; i < 4; ++i) {
    press(dy(1));
    lines.push_back(title.cursor_line);
  }
  EXPECT_EQ(lines, (std::vector<int>{0, 15, 1, 3}));
  press(dy(-1));
  EXPECT_EQ(title.cursor_line, 1);
  EXPECT_EQ(press(fire), kTitleCodeOptions);  // G: GO TO BOOT OPTIONS
  press(dy(-1));
  EXPECT_EQ(press(fire), kTitleCodeControls);

  // ENHANCED in NTSC: no enhanced menu, and the cursor skips the hidden M line.
  setup(kEnhanced, 1);
  EXPECT_FALSE(enhanced_menu_active());
  press(dy(1));
  press(dy(1));
  press(dy(1));
  EXPECT_EQ(title.cursor_line, 3);
}

TEST_F(TitleTest, GameControlRowsMoveByEdition) {
  struct Case {
    int edition;
    int standard;
    int32_t y_pal, y_ntsc, want;
  };
  const Case cases[] = {
      {kPreservation, 0, 86, 74, 86},  {kRestoration, 0, 86, 74, 94},   {kRestoration, 0, 258, 210, 258},
      {kRestoration, 1, 86, 74, 74},   {kEnhanced, 0, 78, 66, 74},      {kEnhanced, 0, 110, 98, 122},
      {kEnhanced, 0, 144, 126, 164},   {kEnhanced, 0, 152, 134, 172},   {kEnhanced, 0, 178, 154, 194},
      {kEnhanced, 0, 228, 198, 240},   {kEnhanced, 0, 258, 210, 258},
  };
  for (const Case& c : cases) {
    setup(c.edition, c.standard);
    EXPECT_EQ(menu_row_y(c.y_pal, c.y_ntsc), c.want) << c.edition << "/" << c.standard << " row " << c.y_pal;
  }
  setup(kEnhanced, 0);
  EXPECT_EQ(menu_line_y(2), 180);  // VOICE PACK below the volume line
  int count = 0;
  const TitleTextRow* extra = menu_extra_rows(count);
  ASSERT_EQ(count, 9);
  EXPECT_STREQ(extra[2].text, "CONTROL OPTIONS");
  EXPECT_EQ(extra[2].y_pal, 82);
  EXPECT_STREQ(extra[8].text, "VOICE PACK");
  const TitleTextRow quit{96, 78, 66, 1, "QUIT GAME, EXIT TO DOS"};
  EXPECT_STREQ(menu_remap_text(quit), "QUIT GAME");
  const TitleTextRow hall{96, 94, 82, 1, "HALL OF FAME"};
  EXPECT_STREQ(menu_remap_text(hall), "GO TO BOOT OPTIONS");
  EXPECT_TRUE(menu_row_hidden(102));
  EXPECT_TRUE(menu_row_hidden(160));

  setup(kRestoration, 1);
  menu_extra_rows(count);
  EXPECT_EQ(count, 0);  // no CONTROL OPTIONS row in NTSC
  setup(kPreservation, 0);
  EXPECT_STREQ(menu_remap_text(quit), "QUIT GAME, EXIT TO DOS");
  EXPECT_FALSE(menu_row_hidden(102));
}

// A pen's brightness on the screen, 0..255, through the palette the player sees.
int brightness(uint8_t pen) {
  uint8_t r = 0, g = 0, b = 0;
  qvn_palette_get(pen, &r, &g, &b);
  return (30 * r + 59 * g + 11 * b) / 100;
}

// The title as a player sees it on the built graphics, in every edition, at its first start's standard and
// after TAB: the picture fills the screen (the wide picture's side columns too) with no black row, the PRESS
// FIRE TO PLAY line lies on the band the picture leaves dark for it, and the quit prompt sits where the
// screen's height puts it. Every other page is drawn as well.
TEST(TitleAsDrawn, PictureTextLineAndQuitPromptFollowTheScreen) {
  struct Case {
    const char* edition;
    bool tab;  // the standard switched once on the title
    int standard;
    int32_t width, height;
    bool free_band;  // the short screen shows the picture's upper rows, where the planet's rim crosses the
                     // line's first letters: the picture has no dark band at that height
  };
  const Case cases[] = {
      {"restoration", false, kNtsc, 320, 273, true}, {"restoration", true, kPal, 320, 273, true},
      {"preservation", false, kPal, 320, 273, true}, {"preservation", true, kNtsc, 320, 230, false},
      {"enhanced", false, kNtsc, 486, 273, true},    {"enhanced", true, kPal, 486, 273, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.edition) + (c.tab ? " after TAB" : " at first start"));
    szorbix_test::set_launch_args({{"edition", c.edition}});
    GameHarness harness;
    ASSERT_TRUE(szorbix_test::load_built_data());
    harness.init_quietly();
    GameState& game = szorbix_test::game_on_title();
    if (c.tab) {
      for (int i = 0; i < 60 && game.title.input_delay > 0; ++i) game_tick(game, InputFrame{});
      InputFrame video{};
      video.video_switch_pressed = 1;
      game_tick(game, video);
    }
    EXPECT_EQ(video_standard(), c.standard);
    ASSERT_EQ(qvn_screen_width, c.width);
    ASSERT_EQ(qvn_screen_height, c.height);
    const int32_t w = qvn_screen_width, h = qvn_screen_height;
    const int32_t board = w == kWideWidth ? kBoardLeft : 0;
    auto shown_in = [&](int32_t y, int32_t x0, int32_t x1, int least) {
      int n = 0;
      for (int32_t x = x0; x < x1; ++x) n += brightness(qvn_framebuffer[y * w + x]) > least;
      return n;
    };

    set_title_page(game.title, 0);
    game_draw(game);
    int black_rows = 0;
    for (int32_t y = 0; y < h; ++y) {
      const bool black = shown_in(y, 0, w, 8) == 0;
      black_rows += black;
      EXPECT_FALSE(black) << "row " << y;
      if (black_rows > 3) break;
    }
    if (board > 0) {
      // Each side column is painted, not left black beside the board's window.
      int left = 0, right = 0;
      for (int32_t y = 0; y < h; ++y) {
        left += shown_in(y, 0, board, 8);
        right += shown_in(y, board + kNormalWidth, w, 8);
      }
      EXPECT_GT(left, board * h / 2);
      EXPECT_GT(right, board * h / 2);
    }

    // The text line where the screen's height puts it: its own letters there, and under and around them
    // (a row above to a row below) almost nothing bright of the picture: stars, no logo, no planet's rim.
    const int32_t text_y = h == 273 ? 258 : 210;
    const char* text = " P R E S S  F I R E  T O  P L A Y ";
    std::vector<uint8_t> screen(qvn_framebuffer, qvn_framebuffer + size_t(w) * size_t(h));
    std::memset(qvn_framebuffer, 0, screen.size());
    enter_playfield_view();
    front_draw_text(24, text_y, 2, text);
    leave_playfield_view();
    std::vector<uint8_t> letters(qvn_framebuffer, qvn_framebuffer + screen.size());
    int letter_pixels = 0, letters_matching = 0, bright_picture = 0, band = 0;
    for (int32_t y = text_y - 1; y < text_y + 9; ++y) {
      for (int32_t x = board + 24; x < board + 24 + 34 * 8; ++x) {
        const size_t i = size_t(y) * size_t(w) + size_t(x);
        if (letters[i] != 0) {
          ++letter_pixels;
          letters_matching += screen[i] == letters[i];
        } else {
          ++band;
          bright_picture += brightness(screen[i]) > 100;
        }
      }
    }
    ASSERT_GT(letter_pixels, 200);
    EXPECT_EQ(letters_matching, letter_pixels);
    if (c.free_band) {
      EXPECT_LT(bright_picture, band / 100) << "bright picture pixels around the text line";
    }

    // The quit prompt (the plain one, or ENHANCED's dialog) starts its upper row of twinkles where the
    // screen's height puts it: the first busy row of the board's columns.
    InputFrame quit{};
    quit.quit_pressed = 1;
    for (int i = 0; i < 60 && game.title.input_delay > 0; ++i) game_tick(game, InputFrame{});
    game_tick(game, quit);
    // The ENHANCED dialog spreads its twinkles out from the middle over its first ticks.
    for (int i = 0; i < 40; ++i) game_tick(game, InputFrame{});
    ASSERT_TRUE(title_quit_prompt_shown(game.title));
    game_draw(game);
    int32_t first_busy = -1;
    for (int32_t y = 0; y < h && first_busy < 0; ++y) {
      if (shown_in(y, board, board + kNormalWidth, 8) >= 40) first_busy = y;
    }
    const int32_t top = h == 273 ? 120 : 100;
    EXPECT_GE(first_busy, top);
    EXPECT_LE(first_busy, top + 4);

    TitleController& title = game.title;
    title.quit_prompt = 0;
    for (int32_t page : {4, 8, 12, 16, 20, 24, 28, 32, 36}) {
      set_title_page(title, page);
      game_draw(game);
    }
  }
}

// Through the game's dispatcher: with a preferences file in place the title comes up at once; ESC and Y
// ask the host to quit after saving, and the unchanged preferences file is left alone.
TEST(TitleGame, QuitFromTheTitleSavesAndAsksToQuit) {
  GameHarness harness;
  PrefsImage prefs = prefs_defaults();
  ASSERT_TRUE(save_prefs_file(prefs));
  harness.init();
  GameState& game = mutable_game_state();
  game_tick(game, InputFrame{});
  ASSERT_EQ(game.top_mode, MODE_TITLE);
  std::remove((harness.console().sandbox() + "/ZORBIX.PREFERENCES").c_str());
  InputFrame quit{};
  quit.quit_pressed = 1;
  for (int i = 0; i < 40; ++i) game_tick(game, InputFrame{});
  game_tick(game, quit);
  ASSERT_TRUE(title_shows_prompt(game.title));
  InputFrame yes{};
  yes.answer_key = 21;
  game_tick(game, yes);
  EXPECT_TRUE(take_quit_request(game));
  const auto saves = harness.saves();
  EXPECT_EQ(saves.count("SZORBIX.HOUSE"), 1u);
  EXPECT_EQ(saves.count("ZORBIX.PREFERENCES"), 0u);
}

}  // namespace
}  // namespace szorbix
