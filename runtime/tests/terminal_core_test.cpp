// Developer terminal core: theme defaults, opening and locking, printing into the scroll-back, the line
// editor with history and completion, panels and command dispatch, driven through the input registers.
#include "terminal_fixture.h"

namespace {

using terminal_test::Line;
using terminal_test::TerminalTest;

struct TerminalCore : TerminalTest {
  // Opens the terminal after a default init, so typed keys reach the line editor from the first
  // tick; after init the scroll-back holds the three greeting lines.
  TerminalCore() {
    qvn_gfx_set_resolution(1280, 273);  // wide enough for every message on one line
    qvn_terminal_init(nullptr);
    qvn_terminal_open();
  }
  // Counts the scroll-back lines equal to text, to show that a command ran exactly once.
  int count_text(const std::string& text) const {
    int n = 0;
    for (const Line& l : lines()) n += l.text == text;
    return n;
  }
};

TEST_F(TerminalCore, InitPrintsTheGreetingAndFillsZeroThemeFields) {
  const std::vector<Line> got = lines();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].text, "Quarn Developer Terminal");
  EXPECT_EQ(got[0].kind, QVN_TERM_HEADING);
  EXPECT_EQ(got[2].text, "Try: ls, bind, cat my_file.txt, palette 15, peek wram 0 16");
  EXPECT_EQ(got[2].kind, QVN_TERM_HINT);

  // Zero fields take the defaults and nonzero ones are kept, while a height of 7.0 is clamped to
  // 1.0; open_at_start opens the terminal during init.
  TerminalConfig theme{};
  theme.open_at_start = 1;
  theme.height = 7.0f;
  theme.fill_colour = 9;
  theme.styles[4].size = 20;
  theme.styles[1].shadow_offset = 3;
  qvn_terminal_init(&theme);
  const TerminalConfig& c = qvn::terminal().config;
  EXPECT_TRUE(qvn_terminal_is_open());
  EXPECT_EQ(c.height, 1.0f);
  EXPECT_EQ(c.fill_colour, 9);
  EXPECT_EQ(c.border_colour, 5);
  EXPECT_EQ(c.error_colour, 31);
  EXPECT_EQ(c.styles[4].size, 20);
  EXPECT_EQ(c.styles[0].size, 16);
  EXPECT_EQ(c.styles[2].colour, 40);
  EXPECT_EQ(c.styles[3].line_gap, -4);
  EXPECT_EQ(c.styles[0].opacity, 1.0f);
  EXPECT_EQ(c.styles[0].shadow_colour, 2);
  EXPECT_EQ(c.styles[1].shadow_colour, 0);  // a shadow the theme asked for keeps its colour
  EXPECT_EQ(c.styles[0].font, 0);           // taken as given

  TextStyle error;
  // The error kind takes its size from style slot 3 and its colour from error_colour.
  qvn_terminal_style(&error, QVN_TERM_ERROR);
  EXPECT_EQ(error.colour, 31);
  EXPECT_EQ(error.size, c.styles[3].size);
}

TEST_F(TerminalCore, LockedTerminalTypesTheToggleKeysUnlockedOneToggles) {
  // While locked, the grave accent and tilde are typed as text and key 96 does not close the
  // terminal; tick returns true when the terminal takes the frame.
  qvn_terminal_lock(1);
  type("a`~");
  tap(96);
  EXPECT_TRUE(tick());
  EXPECT_TRUE(qvn_terminal_is_open());
  EXPECT_EQ(input(), "a`~");

  qvn_terminal_lock(0);
  // Unlocked, key 96 closes the terminal and tick returns false, leaving the frame to the game.
  type("`");
  tap(96);
  EXPECT_FALSE(tick());
  EXPECT_FALSE(qvn_terminal_is_open());
  // While the terminal is closed, key 96 opens it again.
  type("`b");
  tap(96);
  EXPECT_TRUE(tick());
  EXPECT_TRUE(qvn_terminal_is_open());
  EXPECT_EQ(input(), "b");  // opening empties the line; the grave accent is not typed
  // Key 126 closes it as well.
  tap(126);
  EXPECT_FALSE(tick());
  EXPECT_FALSE(qvn_terminal_is_open());
}

TEST_F(TerminalCore, ClosedTerminalDropsTypedTextAndDoesNotTakeTheFrame) {
  qvn_terminal_close();
  type("xyz");
  EXPECT_FALSE(tick());
  // The typed characters are still drained, so none is left for the game to read.
  EXPECT_EQ(qvn_key_next_char(), 0);
}

TEST_F(TerminalCore, EnterAndItsNewlineInOneTickRunTheLineOnce) {
  // enter_line delivers the Enter key and its newline character in one tick; the echo and the help
  // heading each appear once.
  enter_line("help");
  EXPECT_EQ(count_text("BUILT-IN COMMANDS"), 1);
  EXPECT_EQ(count_text("> help"), 1);
  EXPECT_EQ(input(), "");
}

TEST_F(TerminalCore, HistoryKeepsOneOfTwoEqualLinesAndWrapsOnUp) {
  enter_line("ls");
  // A line equal to the newest history entry is not stored again.
  enter_line("ls");
  EXPECT_EQ(qvn::terminal().history_count, 1);
  // Key 128 steps back through history and key 129 forward; stepping forward past the newest entry
  // gives an empty line.
  tap_tick(128);
  EXPECT_EQ(input(), "ls");
  tap_tick(128);
  EXPECT_EQ(input(), "ls");
  tap_tick(129);
  EXPECT_EQ(input(), "");

  enter_line("sys");
  tap_tick(128);
  EXPECT_EQ(input(), "sys");
  tap_tick(128);
  EXPECT_EQ(input(), "ls");
  tap_tick(128);
  EXPECT_EQ(input(), "sys");  // past the oldest: the newest again
}

TEST_F(TerminalCore, EmptyLineEchoesThePromptAndAddsNoHistory) {
  enter_line("");
  EXPECT_EQ(lines().back().text, "> ");
  EXPECT_EQ(lines().back().kind, QVN_TERM_COMMAND);
  EXPECT_EQ(qvn::terminal().history_count, 0);
}

TEST_F(TerminalCore, CompletionExtendsByTheFixedUsageWords) {
  struct Case {
    const char* typed;
    const char* completed;
  };
  // Key 9 completes a unique prefix to the command name plus the leading fixed words of its usage
  // and a trailing blank. A prefix with no match leaves the line as it is, and the cursor always
  // ends at the end of the line.
  const Case cases[] = {
      {"tog", "toggle fullscreen "}, {"toggle v", "toggle vsync "}, {"x", "x"},
      {"he", "help "},               {"pe", "peek wram "},         {"fo", "format --confirm "},
      {"cl", "clear "},              {"m", "mkdir "},              {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    tap_tick(10);  // empties the line
    for (int i = 0; i < 3; ++i) tick();
    type(c.typed);
    tick();
    tap_tick(9);
    EXPECT_EQ(input(), c.completed);
    EXPECT_EQ(qvn::terminal().cursor, int(strlen(c.completed)));
  }

  // Control and Space complete too, and the blank is not typed.
  tap_tick(10);
  for (int i = 0; i < 3; ++i) tick();
  type("wr");
  tick();
  // Key 134 is Control: while it is held, key 32 with its blank character completes the line
  // instead of typing a blank.
  press(134);
  tap(32);
  type(" ");
  tick();
  release(134);
  EXPECT_EQ(input(), "write ");
}

TEST_F(TerminalCore, EditingKeysMoveInsertAndErase) {
  type("acd");
  tick();
  // Key 130 moves the cursor left; two steps put it before c.
  tap_tick(130);
  tap_tick(130);
  type("b");
  tick();
  EXPECT_EQ(input(), "abcd");
  tap_tick(141);  // End
  tap_tick(8);    // Backspace
  EXPECT_EQ(input(), "abc");
  tap_tick(140);  // Home
  tap_tick(138);  // Delete
  EXPECT_EQ(input(), "bc");
  press(134);  // Control held: no typing
  type("z");
  tick();
  press(136);  // ... unless Alt is held too
  type("y");
  tick();
  release(134);
  release(136);
  EXPECT_EQ(input(), "ybc");
  // The line stops growing at kTerminalLineChars.
  type(std::string(200, 'q'));
  tick();
  EXPECT_EQ(qvn::terminal().length, qvn::kTerminalLineChars);
}

TEST_F(TerminalCore, LongLinesWrapAndTheScrollbackKeepsTheNewest96) {
  qvn_terminal_clear();
  qvn_terminal_print(std::string(170, 'w').c_str(), QVN_TERM_OUTPUT);
  const int per_line = (qvn_terminal_text_width() + 1) / (terminal_test::kCell + 1);  // 8-pixel cells, spacing 1
  std::vector<Line> got = lines();
  ASSERT_GE(got.size(), 2u);
  // Each wrapped line is limited by the screen width and by the 158-character store limit,
  // whichever is smaller.
  for (const Line& l : got) EXPECT_LE(int(l.text.size()), std::min(per_line, 158));
  EXPECT_EQ(got[0].text.size(), size_t(per_line));

  // A wide screen lets the store's own limit cut first.
  qvn_gfx_set_resolution(2000, 200);
  qvn_terminal_clear();
  qvn_terminal_print(std::string(170, 'w').c_str(), QVN_TERM_OUTPUT);
  got = lines();
  ASSERT_EQ(got.size(), 2u);
  // 170 characters split as 158 + 12.
  EXPECT_EQ(got[0].text.size(), 158u);
  EXPECT_EQ(got[1].text.size(), 12u);

  qvn_terminal_clear();
  for (int i = 0; i < 97; ++i) qvn_terminal_printf(QVN_TERM_OUTPUT, "line %d", i);
  got = lines();
  ASSERT_EQ(got.size(), 96u);
  EXPECT_EQ(got.front().text, "line 1");
  EXPECT_EQ(got.back().text, "line 96");
}

TEST_F(TerminalCore, PageKeysScrollWithinTheStoredLines) {
  qvn_terminal_set_height(1.0f);
  qvn_terminal_clear();
  for (int i = 0; i < 40; ++i) qvn_terminal_printf(QVN_TERM_OUTPUT, "%d", i);
  int32_t h = 0;
  qvn_terminal_layout(nullptr, nullptr, nullptr, &h);
  const int v = qvn_terminal_visible_lines(h);
  ASSERT_LT(v, 40);
  // Key 142 scrolls back one page of v lines, and scroll is capped at 40 - v, where the oldest
  // line reaches the top.
  tap_tick(142);
  EXPECT_EQ(qvn::terminal().scroll, std::min(v, 40 - v));
  for (int i = 0; i < 5; ++i) tap_tick(142);
  EXPECT_EQ(qvn::terminal().scroll, 40 - v);
  // Key 143 scrolls forward one page, never below 0.
  tap_tick(143);
  EXPECT_EQ(qvn::terminal().scroll, std::max(0, 40 - 2 * v));
  // New output resets the view to the newest lines.
  qvn_terminal_print("new", QVN_TERM_OUTPUT);
  EXPECT_EQ(qvn::terminal().scroll, 0);
}

bool g_keep_panel = true;
int g_panel_updates = 0;
// Counts the updates and returns g_keep_panel, which decides whether the panel stays installed.
bool counting_panel(float) {
  ++g_panel_updates;
  return g_keep_panel;
}

TEST_F(TerminalCore, PanelTakesTheFrameUntilItsUpdateReturnsFalse) {
  g_keep_panel = true;
  g_panel_updates = 0;
  qvn_terminal_set_panel(counting_panel, nullptr);
  type("abc");
  // The installed panel takes the frame and the typed characters, so neither the input line nor
  // the character queue receives them.
  EXPECT_TRUE(tick());
  EXPECT_EQ(g_panel_updates, 1);
  EXPECT_EQ(input(), "");
  EXPECT_EQ(qvn_key_next_char(), 0);

  g_keep_panel = false;
  // Returning false removes the panel on that tick, but the terminal stays open and still takes
  // the frame.
  EXPECT_TRUE(tick());
  EXPECT_TRUE(qvn_terminal_is_open());
  type("d");
  EXPECT_TRUE(tick());
  EXPECT_EQ(g_panel_updates, 2);
  EXPECT_EQ(input(), "d");  // the line editor again

  qvn_terminal_set_panel(counting_panel, nullptr);
  // Closing the terminal removes an installed panel.
  qvn_terminal_close();
  qvn_terminal_open();
  EXPECT_FALSE(qvn::panel_installed(qvn::terminal()));
}

TEST_F(TerminalCore, UnknownCommandAndWordSplitting) {
  // Only the first word is named in the unknown-command message.
  std::vector<Line> got = run("frobnicate now");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "Unknown command 'frobnicate'. Type help.");
  EXPECT_EQ(got[0].kind, QVN_TERM_ERROR);
  // Aliases run their command; blanks and tabs separate words.
  got = run(" \tdir\t ");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].text, "DIR: /");
}

}  // namespace
