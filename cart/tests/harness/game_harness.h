// Headless harness for the game: the runtime's console harness (zeroed console memory, bound runtime,
// test `serve_host_mailboxes`, temporary sandbox as the user directory) plus scripted input registers,
// a simulated song-status record and launch arguments, and a host-like driver of the entry points.
// One harness at a time per process; it resets the game's process-wide state on both ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "game_state.h"
#include "launch_options.h"
#include "player_input.h"
#include "qvn_harness.h"

namespace szorbix_test {

inline constexpr float kHostTick = 1.0f / 120.0f;

// Launch arguments served as the runtime serves its launch block, in order; the first of a key wins.
void set_launch_args(std::vector<std::pair<std::string, std::string>> args);
szorbix::LaunchSource fake_launch_source();

class GameHarness {
 public:
  GameHarness();
  ~GameHarness();
  GameHarness(const GameHarness&) = delete;
  GameHarness& operator=(const GameHarness&) = delete;

  qvn_test::ConsoleHarness& console() { return console_; }
  uint8_t* base() const { return console_.base(); }

  // Input registers as the host writes them: bit 0 held, bits 1 to 7 a press counter; a press also goes
  // into the key press ring. A key pressed again while down counts as a new press, as the host's does.
  void press_key(uint8_t key);
  void release_key(uint8_t key);
  // A pad in `slot` (with an identity of its own) and its buttons, as the host writes them: bit 0 held, bits
  // 1 to 7 a press counter.
  void connect_pad(uint32_t slot);
  // A mouse button (QVN_MOUSE_*) as the host writes it.
  void press_mouse(uint32_t button);
  void release_mouse(uint32_t button);
  void press_pad(uint32_t slot, uint32_t button);
  void release_pad(uint32_t slot, uint32_t button);
  // One typed byte into the text ring, as the host writes it.
  void put_text(uint8_t c);
  // Song status as the audio engine writes it.
  void set_song_status(uint32_t playing_request, uint32_t end_count, uint32_t failed_request);

  // Start-up as the host does it, with launch arguments from `set_launch_args`.
  void init();
  // init() with its start-up lines kept off standard output; returns them.
  std::string init_quietly();
  // One host tick: the runtime latches the registers, then `cart_update(1/120)`; then `after_update`, when set.
  void update();
  std::function<void()> after_update;
  // One host frame: `ticks` updates, then the input frame ends, the game draws into the next page and the
  // music folder's listing is answered.
  void frame(int ticks = 2);
  // One host frame whose one update is `seconds` long, as after a stall: the game runs the ticks of that
  // time in it (8 at most), all on the frame's one reading of the input.
  void stalled_frame(float seconds);
  // The host's answer to the newest listing of the music folder asked and not yet answered (the sandbox's
  // "music", made first when asked so), as the host gives it after a frame's draw.
  void serve_music_folder();
  void shutdown();

  // The three framebuffer pages at the current size.
  std::vector<uint8_t> pages() const;
  // Every file of the sandbox by relative path, once the game's save writer has settled.
  std::map<std::string, std::vector<uint8_t>> saves() const;
  // Waits until the game's save writer has written what it was handed, or holds it after a failed try;
  // false when that does not come within a bound only a hang reaches.
  static bool settle_saves();

 private:
  // The frame's end: the input frame ends, the game draws into the next page, the music folder is served.
  void end_frame();
  qvn_test::ConsoleHarness console_;
  uint8_t press_counts_[256] = {};
  uint8_t pad_counts_[QUARN_PAD_SLOT_COUNT][QUARN_PAD_BUTTON_COUNT] = {};
  uint8_t mouse_counts_[QUARN_MOUSE_BUTTON_COUNT] = {};
  uint32_t last_page_ = 0;
};

// Copies the built graphics banks (data/gfx/0.gfx .. 2.gfx of the folder in QUARN_CART_DATA) into the
// console's sheet and mask, and the built starting palette into the palette, as the host does when it loads
// the cartridge; false when a file is missing or of the wrong size.
bool load_built_data();

// Serves the built sample pools and waveforms (of the folder in QUARN_CART_DATA) as the cartridge's data
// files, so that the game's sounds start; call before start-up.
void serve_built_sound_pools(GameHarness& harness);

// A beast of the formation in `slot` (the slot emptied for it) at (x, y), firing a bolt at every chance it
// gets: what an aim at the player is tested with.
void place_firing_beast(szorbix::Formation& formation, int slot, int16_t x, int16_t y);

// Whether a pen's colour shows on the screen: not pen 0 and not (near) black.
bool pen_shows(uint8_t pen);
// Whether the graphics sheet's mask has the pixel (sx, sy) opaque.
bool sheet_opaque(int32_t sx, int32_t sy);

// The formation's aliens that the last drawing showed whole on the board, and how many of them showed at
// least one pixel of their art in a colour that shows; the rightmost board column where one was seen.
struct AliensSeen {
  int drawn = 0, visible = 0, right = -1;
};
AliensSeen aliens_seen(const szorbix::GameState& game);

// The dispatcher's game on its title as the whole-game tests start it, with neither the first-start options
// nor a preferences file in the way.
szorbix::GameState& game_on_title();

// Plays the same game twice, each time from the entropy seed `seed` with a fresh harness, the fake formation
// of `fake_aliens` aliens and the game on its title, and expects the two to end byte for byte alike.
// `play` begins the game and plays it.
void expect_same_game_twice(const char* seed, int fake_aliens,
                            const std::function<void(szorbix::GameState&)>& play);

// One game tick through the dispatcher; every `draw_every`-th tick (counted in `ticks`) the game also draws
// into the other framebuffer page, as a host draws between ticks.
void tick_and_draw(const szorbix::InputFrame& input, int& ticks, int draw_every);

// Fixture of the tests that drive whole games: the harness started with a fixed entropy seed (unset again
// at the end) and the game on its title with one player; with `fake_aliens` above 0 the formation is the
// tests' fake one (fake_formation.h) with that many aliens. Fixtures that set up more override SetUp and
// call this one's (console settings that start-up reads go before it).
class GameTest : public testing::Test {
 protected:
  GameTest(const char* seed, int draw_every, int fake_aliens = 0)
      : seed_(seed), draw_every_(draw_every), fake_aliens_(fake_aliens) {}
  void SetUp() override;
  void TearDown() override;
  static szorbix::GameState& game();
  void tick(const szorbix::InputFrame& input = szorbix::InputFrame{}) { tick_and_draw(input, ticks_, draw_every_); }
  // The title's own start: the title for 50 ticks, FIRE, then ticks until the game runs (at most `limit`).
  // False when it did not start.
  bool start_game_from_title(int limit = 400);

  GameHarness harness_;
  int ticks_ = 0;

 private:
  const char* seed_;
  int draw_every_;
  int fake_aliens_;
};

}  // namespace szorbix_test
