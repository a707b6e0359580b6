// The terminal as a fresh process finds it, before any reset a test harness does: it has the built-in
// theme, whether or not the cartridge calls init, and a terminal opened without init draws. The checks
// run in a child process started for them alone, so nothing this test binary ran before can set the state.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "terminal_fixture.h"

extern char** environ;

namespace {

constexpr const char* kChildFlag = "QVN_FRESH_PROCESS_CHILD";

bool same_style(const TextStyle& a, const TextStyle& b) {
  return a.font == b.font && a.colour == b.colour && a.size == b.size && a.letter_spacing == b.letter_spacing &&
         a.line_gap == b.line_gap && a.opacity == b.opacity && a.shadow_offset == b.shadow_offset &&
         a.shadow_colour == b.shadow_colour && a.colours == nullptr && a.offsets_y == nullptr &&
         a.spacing == nullptr;
}

// The terminal tests' console, built outside a test fixture.
struct Console : terminal_test::TerminalTest {
  void TestBody() override {}
};

// Runs in the child: the first runtime calls of the process.
void check_fresh_terminal() {
  const TerminalConfig untouched = qvn::terminal().config;
  qvn_terminal_init(nullptr);
  const TerminalConfig& c = qvn::terminal().config;
  for (const TerminalConfig* t : {&untouched, &c}) {
    EXPECT_EQ(t->open_at_start, 0);
    EXPECT_EQ(t->height, 0.25f);
    EXPECT_EQ(t->upper_case, 1);
    const uint8_t header[6] = {t->fill_colour,  t->border_colour, t->title_colour,
                               t->footer_colour, t->error_colour,  t->success_colour};
    const uint8_t want[6] = {3, 5, 5, 2, 31, 45};
    EXPECT_EQ(memcmp(header, want, sizeof want), 0);
    const uint8_t colours[5] = {130, 15, 40, 14, 52};
    for (int i = 0; i < 5; ++i) {
      const TextStyle want_style = {3, colours[i], 16, 1, -4, 1.0f, i < 4 ? 1 : 0, 2, nullptr, nullptr, nullptr,
                                    nullptr};
      EXPECT_TRUE(same_style(t->styles[i], want_style)) << "style " << i;
    }
  }
  TextStyle hint;
  qvn_terminal_style(&hint, QVN_TERM_HINT);
  EXPECT_EQ(hint.font, 3);
  EXPECT_EQ(hint.shadow_offset, 0);

  // A cartridge that opens the terminal without init: the harness's reset must leave what a fresh
  // process has, and the panel, title bar and title text appear in the built-in colours.
  Console console;
  EXPECT_EQ(memcmp(&qvn::terminal().config, &untouched, sizeof untouched), 0);
  qvn_terminal_open();
  qvn_terminal_draw();
  int32_t y0 = 0, h = 0;
  qvn_terminal_layout(nullptr, &y0, nullptr, &h);
  EXPECT_EQ(console.h.pixel(14, y0), 5);        // border
  EXPECT_EQ(console.h.pixel(20, y0 + 5), 5);    // title bar
  EXPECT_EQ(console.h.pixel(26, y0 + 12), 15);  // "QUARN TERMINAL"
  EXPECT_EQ(console.h.pixel(20, y0 + 40), 3);   // panel fill
}

TEST(TerminalFreshProcess, StartsWithTheBuiltInTheme) {
  if (getenv(kChildFlag) != nullptr) {
    check_fresh_terminal();
    return;
  }
  const std::string filter = "--gtest_filter=TerminalFreshProcess.StartsWithTheBuiltInTheme";
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, const_cast<char*>(filter.c_str()), nullptr};
  ASSERT_EQ(setenv(kChildFlag, "1", 1), 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe, nullptr, nullptr, argv, environ);
  unsetenv(kChildFlag);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks in the fresh process failed (output above)";
}

}  // namespace
