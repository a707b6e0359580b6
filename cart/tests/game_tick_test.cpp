// The rules by which a game tick stops short, one game tick each on a board in play: what the tick still
// did (the players' steps, the phase's work, a fade's step) and where the game is after it.
#include <gtest/gtest.h>

#include <functional>

#include "game_harness.h"
#include "game_state.h"
#include "music.h"
#include "palette_fade.h"
#include "phases.h"
#include "player_input.h"
#include "qvn.h"

namespace szorbix {
namespace {

class GameTick : public szorbix_test::GameTest {
 protected:
  GameTick() : GameTest("3636", 1) {}
};

TEST_F(GameTick, RulesForATickThatStopsShort) {
  const struct {
    const char* name;
    std::function<void(GameState&)> before;
    InputFrame input;
    bool players_stepped, phase_worked, faded;
    int32_t top_mode;
    uint8_t paused;
  } cases[] = {
      {"a tick in play", [](GameState&) {}, InputFrame{}, true, true, false, MODE_GAME, 0},
      {"PAUSE", [](GameState&) {}, [] { InputFrame in{}; in.pause_pressed = 1; return in; }(), true, false, false,
       MODE_GAME, 1},
      {"paused",
       [](GameState& g) {
         InputFrame in{};
         in.pause_pressed = 1;
         game_tick(g, in);
       },
       InputFrame{}, true, false, false, MODE_GAME, 1},
      {"FIRE that unpauses",
       [](GameState& g) {
         InputFrame in{};
         in.pause_pressed = 1;
         game_tick(g, in);
       },
       [] { InputFrame in{}; in.p1_fire_pressed = in.p1_fire_held = 1; return in; }(), false, false, false,
       MODE_GAME, 0},
      {"QUIT", [](GameState&) {}, [] { InputFrame in{}; in.quit_pressed = 1; return in; }(), false, false, false,
       MODE_TITLE, 0},
      {"a fade", [](GameState& g) { palette_fade_start(g.palette_fade, 1); }, InputFrame{}, true, false, true,
       MODE_GAME, 0},
      {"the first tick", [](GameState& g) { g.first_tick = 1; }, InputFrame{}, true, true, false, MODE_GAME, 0},
      {"the first tick with FIRE", [](GameState& g) { g.first_tick = 1; },
       [] { InputFrame in{}; in.p1_fire_pressed = in.p1_fire_held = 1; return in; }(), false, false, false,
       MODE_OPTIONS, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    game_start(game());
    for (int i = 0; i < 3000 && game().phase != PHASE_PLAYING; ++i) tick();
    ASSERT_EQ(game().phase, PHASE_PLAYING);
    c.before(game());
    const uint32_t ticks = game().flow.ticks;
    const auto stamp = game().shot_log.grid_stamp;
    uint8_t r, g, b;
    qvn_palette_get(10, &r, &g, &b);
    game_tick(game(), c.input);
    uint8_t r2, g2, b2;
    qvn_palette_get(10, &r2, &g2, &b2);
    EXPECT_EQ(game().flow.ticks != ticks, c.players_stepped);
    EXPECT_EQ(game().shot_log.grid_stamp != stamp, c.phase_worked);
    EXPECT_EQ(r != r2 || g != g2 || b != b2, c.faded);
    EXPECT_EQ(game().top_mode, c.top_mode);
    EXPECT_EQ(game().paused, c.paused);
  }
}

// Every music key of a tick acts, in the order pressed: E then F10 leaves F10's music-only mode, F10 then E
// leaves E's mode after it, and a volume key beside them counts too.
TEST_F(GameTick, EveryMusicKeyOfATickActs) {
  game_start(game());
  set_sound_mode(0);
  const int volume = sound_live_volume();
  InputFrame in{};
  in.music_keys = MusicKeys{{kMusicKeyNextMode, kMusicKeyNextSong, kMusicKeySofter}, 3};
  game_tick(game(), in);
  EXPECT_EQ(sound_mode(), 0);
  EXPECT_TRUE(music_on());
  EXPECT_EQ(sound_live_volume(), volume - 2);
  in.music_keys = MusicKeys{{kMusicKeyNextSong, kMusicKeyNextMode, kMusicKeyLouder}, 3};
  game_tick(game(), in);
  EXPECT_EQ(sound_mode(), 1);
  EXPECT_EQ(sound_live_volume(), volume);
}

}  // namespace
}  // namespace szorbix
