#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blitter_text.h"
#include "entry_internal.h"
#include "game_clock.h"
#include "game_harness.h"
#include "phases.h"
#include "players.h"
#include "szorbix/entry.h"
#include "terminal_theme.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

struct RunResult {
  std::vector<uint8_t> pages;
  std::map<std::string, std::vector<uint8_t>> saves;
  std::vector<uint8_t> state;
  std::string out;
};

// A whole run: start-up, a minute of play at 60 frames a second with scripted keys and song status,
// and shutdown.
RunResult run_game(const char* seed) {
  setenv("QUARN_ENTROPY_SEED", seed, 1);
  GameHarness harness;
  testing::internal::CaptureStdout();
  harness.init();
  for (int f = 0; f < 3600; ++f) {
    if (f % 97 == 0) harness.press_key(32);
    if (f % 97 == 5) harness.release_key(32);
    if (f % 600 == 0) harness.set_song_status(1, uint32_t(f / 600), 0);
    harness.frame(2);
  }
  harness.shutdown();
  RunResult r;
  r.out = testing::internal::GetCapturedStdout();
  unsetenv("QUARN_ENTROPY_SEED");
  r.pages = harness.pages();
  r.saves = harness.saves();
  const GameState& state = game_state();
  const auto* bytes = reinterpret_cast<const uint8_t*>(&state);
  r.state.assign(bytes, bytes + sizeof state);
  return r;
}

TEST(GameRun, ThousandsOfUpdatesFromStartToShutdown) {
  const RunResult r = run_game("12345");
  EXPECT_EQ(r.out.rfind("SZORBIX - Sorvan Zorbix (v1.0) - ready. For Orvald.\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("SZORBIX - shutting down. Thank you, Orvald.\n"), std::string::npos);
  EXPECT_EQ(game_state().top_mode, MODE_TITLE);
  // Never saved before, the house settings and preferences reach the sandbox on the way out.
  EXPECT_EQ(r.saves.count("SZORBIX.HOUSE"), 1u);
  EXPECT_EQ(r.saves.count("ZORBIX.PREFERENCES"), 1u);
}

TEST(GameRun, AFixedSeedGivesByteIdenticalRuns) {
  const RunResult a = run_game("12345");
  const RunResult b = run_game("12345");
  EXPECT_TRUE(a.pages == b.pages);
  EXPECT_TRUE(a.saves == b.saves);
  EXPECT_TRUE(a.state == b.state);
  // The seed reaches the game's own random state.
  const RunResult c = run_game("54321");
  EXPECT_FALSE(a.state == c.state);
}

TEST(GameRun, QuitRequestAsksTheHostOrLeavesFullscreenOnTheWeb) {
  for (bool web : {false, true}) {
    SCOPED_TRACE(web ? "web" : "desktop");
    GameHarness harness;
    harness.init_quietly();
    harness.console().system().platform_kind = web ? 4 : 3;
    harness.update();  // the first fullscreen look
    harness.console().system().fullscreen = 1;
    harness.update();
    harness.console().host().syscalls.clear();
    mutable_game_state().quit_request = 1;
    harness.update();
    ASSERT_EQ(harness.console().host().syscalls.size(), 1u);
    const auto& call = harness.console().host().syscalls[0];
    if (web) {
      EXPECT_EQ(call.command, QUARN_SYSCALL_REQUEST_FULLSCREEN);
      EXPECT_EQ(call.i32, 0);
    } else {
      EXPECT_EQ(call.command, QUARN_SYSCALL_REQUEST_QUIT);
    }
    EXPECT_EQ(game_state().quit_request, 0);
  }
}

// Going fullscreen (and back) asks once to keep the display awake (and to let it sleep).
TEST(GameRun, FullscreenKeepsTheDisplayAwake) {
  GameHarness harness;
  harness.init_quietly();
  auto& calls = harness.console().host().syscalls;
  calls.clear();
  harness.update();
  EXPECT_TRUE(calls.empty());
  for (int on : {1, 0}) {
    harness.console().system().fullscreen = uint32_t(on);
    harness.update();
    harness.update();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, QUARN_SYSCALL_KEEP_DISPLAY_AWAKE);
    EXPECT_EQ(calls[0].i32, on);
    calls.clear();
  }
}

TEST(TerminalTheme, PaletteSwapSetsFourEntriesAndRestoresExactly) {
  GameHarness harness;
  for (uint32_t i = 0; i < 256; ++i) qvn_palette_set(i, uint8_t(i), uint8_t(255 - i), uint8_t(i * 7));
  std::vector<uint8_t> before(harness.console().palette(), harness.console().palette() + 1024);

  TerminalPaletteSave save{};
  terminal_palette_swap(&save, false);  // already closed: nothing
  EXPECT_TRUE(std::equal(before.begin(), before.end(), harness.console().palette()));

  terminal_palette_swap(&save, true);
  EXPECT_EQ(save.active, 1);
  const uint8_t expected[4][3] = {{8, 12, 24}, {230, 236, 248}, {112, 129, 153}, {255, 246, 220}};
  for (int k = 0; k < 4; ++k) {
    uint8_t r, g, b;
    qvn_palette_get(uint8_t(232 + k), &r, &g, &b);
    EXPECT_EQ(r, expected[k][0]);
    EXPECT_EQ(g, expected[k][1]);
    EXPECT_EQ(b, expected[k][2]);
  }
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 232 * 4, harness.console().palette()));

  terminal_palette_swap(&save, false);
  EXPECT_EQ(save.active, 0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), harness.console().palette()));
}

TEST(TerminalTheme, ThemeAndBackground) {
  TerminalConfig theme;
  terminal_theme(&theme);
  EXPECT_EQ(theme.open_at_start, 0);
  EXPECT_EQ(theme.height, 1.0f);
  const uint8_t header[7] = {theme.upper_case,   theme.fill_colour,  theme.border_colour, theme.title_colour,
                             theme.footer_colour, theme.error_colour, theme.success_colour};
  const uint8_t want[7] = {1, 232, 234, 235, 234, 235, 233};
  EXPECT_EQ(std::memcmp(header, want, sizeof want), 0);
  const uint8_t colours[5] = {233, 232, 233, 233, 234};
  for (int i = 0; i < 5; ++i) {
    const TextStyle& s = theme.styles[i];
    EXPECT_EQ(s.font, 3);
    EXPECT_EQ(s.size, 16);
    EXPECT_EQ(s.letter_spacing, 1);
    EXPECT_EQ(s.line_gap, -4);
    EXPECT_EQ(s.opacity, 1.0f);
    EXPECT_EQ(s.shadow_offset, 0);
    EXPECT_EQ(s.colour, colours[i]);
  }

  GameHarness harness;
  qvn_gfx_set_resolution(320, 273);
  qvn_host_select_framebuffer(1);
  fill_terminal_background();
  const uint8_t* page = harness.console().page(1);
  EXPECT_TRUE(std::all_of(page, page + 320 * 273, [](uint8_t v) { return v == kTerminalBackground; }));
}

}  // namespace
}  // namespace szorbix

namespace szorbix {
namespace {

// The entry's clock follows the preferences' standard, tick by tick, and drops a long hitch.
TEST(GameRun, UpdatesRunTheClockOfThePreferredStandard) {
  GameHarness harness;
  harness.init_quietly();
  cart_update(1.0f);
  EXPECT_EQ(game_tick_accumulator(), 0.0f);

  for (bool ntsc : {false, true}) {
    SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
    if (prefs_is_ntsc(mutable_game_state().prefs) != ntsc) prefs_toggle_video(mutable_game_state().prefs);
    const int standard = ntsc ? kNtsc : kPal;
    float model = game_tick_accumulator();
    for (int i = 0; i < 240; ++i) {
      harness.update();
      run_game_ticks(model, szorbix_test::kHostTick, [&] { return standard; }, [] {});
      ASSERT_EQ(game_tick_accumulator(), model);
    }
  }
}

// The playing time a game shows on the statistics page, and adds to the VERSION page's total, is the real
// time the host gave it: its updates, 120 a second, from the game's start to its end (to its GAME OVER for
// the total), at either standard.
TEST(GameRun, PlayingTimesAreTheRealTimeOfTheHostsUpdates) {
  for (bool ntsc : {false, true}) {
    SCOPED_TRACE(ntsc ? "NTSC" : "PAL");
    GameHarness harness;
    harness.init_quietly();
    GameState& game = szorbix_test::game_on_title();
    if (prefs_is_ntsc(game.prefs) != ntsc) prefs_toggle_video(game.prefs);
    game.players_mode = kOnePlayer;
    const uint32_t total_before = prefs_get_u32(game.prefs, 22);
    game_start(game);
    // Half a minute on the board, then the last ship is lost with no continue left; the rank list and
    // GAME OVER run their course.
    long updates = 0;
    for (; updates < 30 * 120; ++updates) {
      game.players[0].ship.shield_ticks = 1000;
      harness.update();
    }
    game.players[0].purse.lives = 0;
    game.flow.shared_continues = 0;
    game.flow.deaths_pending = 1;
    // The total counts the game to its GAME OVER; the statistics page to its very end.
    long to_game_over = 0;
    for (; updates < 300 * 120 && game.top_mode == MODE_GAME; ++updates) {
      if (to_game_over == 0 && game.phase == PHASE_GAME_OVER) to_game_over = updates;
      harness.update();
    }
    ASSERT_NE(game.top_mode, MODE_GAME);
    ASSERT_TRUE(statistics_shown(game.statistics));
    auto clock_seconds = [](uint32_t fiftieths) {
      char clock[9];
      format_clock(fiftieths, clock);  // " H.MM.SS"
      return std::atol(clock) * 3600 + std::atol(clock + 3) * 60 + std::atol(clock + 6);
    };
    EXPECT_NEAR(clock_seconds(game.statistics.players[0].ticks), updates / 120, 1);
    EXPECT_NEAR(clock_seconds(prefs_get_u32(game.prefs, 22) - total_before), to_game_over / 120, 1);
  }
}

}  // namespace
}  // namespace szorbix

namespace szorbix {
namespace {

// The harness's key registers reach the game through the runtime's per-tick latch.
TEST(GameHarnessInput, ScriptedKeysAreLatchedEachTick) {
  GameHarness harness;
  harness.init_quietly();
  harness.press_key('Z');
  harness.update();
  EXPECT_TRUE(qvn_key_pressed('Z'));
  EXPECT_TRUE(qvn_key_held('Z'));
  harness.update();
  EXPECT_FALSE(qvn_key_pressed('Z'));
  EXPECT_TRUE(qvn_key_held('Z'));
  harness.release_key('Z');
  harness.press_key('Z');  // pressed again between two ticks
  harness.update();
  EXPECT_TRUE(qvn_key_pressed('Z'));
  harness.release_key('Z');
  harness.update();
  EXPECT_FALSE(qvn_key_held('Z'));
}

}  // namespace
}  // namespace szorbix
