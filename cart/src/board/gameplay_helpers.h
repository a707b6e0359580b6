// Gameplay helpers: the curtain wipe, the background flash, the fading skull banner, the side-panel
// timer trails, the players-mode tests and the display hot keys.
#pragma once

#include <cstdint>

namespace szorbix {

struct PlayerRecord;

// The curtain wipe that slides the wide screen's side panels in (title to game) or out (game over).
inline constexpr int16_t kWipeSteps = 28;
enum WipeKind : uint8_t {
  kWipeTitle = 0,
  kWipeGameOver = 1,
};

struct ScreenWipe {
  uint8_t active;
  int32_t closing;  // 1 closes, 0 opens
  uint8_t kind;
  int16_t step;     // 0..28
};

void wipe_open(ScreenWipe& wipe, int kind);
void wipe_close(ScreenWipe& wipe);
// Advances the wipe by one step; returns 1 in the step that ends it (it is then no longer active).
int wipe_step(ScreenWipe& wipe);
void wipe_stop(ScreenWipe& wipe);
bool wipe_active(const ScreenWipe& wipe);
int wipe_kind(const ScreenWipe& wipe);
bool wipe_closing(const ScreenWipe& wipe);
// Cubic easing of `size`: 0 at the start of a closing wipe and `size` at its end; the other way round
// while opening.
int32_t wipe_offset(const ScreenWipe& wipe, int32_t size);
int32_t wipe_steps_left(const ScreenWipe& wipe);
// The wipe's last 14 steps, in which the title fades to black.
bool wipe_in_second_half(const ScreenWipe& wipe);

// The background flash: palette entry 0 runs down a ramp of colours.
struct BackgroundFlash {
  uint8_t ramp;
  uint8_t next_ramp;
  uint8_t steps_left;
};
inline constexpr int kFlashRamps = 3;

void flash_init(BackgroundFlash& flash);
void flash_set_next(BackgroundFlash& flash, int ramp);
void flash_start_next(BackgroundFlash& flash);
void flash_start(BackgroundFlash& flash, int ramp);
void flash_step(BackgroundFlash& flash);

// The fading skull banner of the wide screen's board.
enum BannerState : uint8_t {
  kBannerOff = 0,
  kBannerFadingIn = 1,
  kBannerHolding = 2,
  kBannerFadingOut = 3,
};
struct FadingBanner {
  uint8_t state;
  int16_t hold_ticks;
  int32_t level;  // 0..6000
};

void banner_clear(FadingBanner& banner);
void banner_show(FadingBanner& banner);
void banner_step(FadingBanner& banner);
void banner_draw(const FadingBanner& banner, bool on);

// The six player timers the side panel shows with their peaks, in this order.
enum PlayerTimer : int32_t {
  kTimerShield = 0,
  kTimerBeam = 1,
  kTimerMultiplier = 2,
  kTimerDrunk = 3,
  kTimerMirror = 4,
  kTimerMissiles = 5,
};
inline constexpr int kPlayerTimers = 6;

struct TimerTrails {
  int32_t current[kPlayerTimers];
  int32_t peak[kPlayerTimers];
};

struct ShortestTimer {
  int32_t index;  // -1 when no timer runs
  int32_t ticks;
  int32_t peak;
};

// A player's six timers now, negative counts as 0.
int32_t player_timer(const PlayerRecord& player, int index);
void trails_clear(TimerTrails& trails);
void trails_update(TimerTrails& trails, const PlayerRecord& player);
int32_t trail_peak(const TimerTrails& trails, const PlayerRecord& player, int index);
ShortestTimer shortest_timer(const TimerTrails& trails, const PlayerRecord& player);
// Ticks in whole seconds at the video standard's tick rate, rounded up or to the nearest; 0 for t <= 0.
int32_t ticks_to_seconds_up(int32_t ticks, int mode);
int32_t ticks_to_seconds(int32_t ticks, int mode);

// Players-mode tests (0 one player, 1 two taking turns, 2 two at once).
int32_t players_count(int32_t mode);
bool players_at_once(int32_t mode);
bool two_players(int32_t mode);
// The first pen of a player's colours.
int32_t player_pen_base(int32_t index);

// The FULLSCREEN and SCREEN SIZE actions, once per update.
void display_hot_keys();

}  // namespace szorbix
