/*
 * Runs small board effects whose state lives in caller-owned structs advanced by one step call per
 * tick: a curtain wipe counting 28 steps with a cubic offset, a background flash that writes
 * palette entry 0 from a 12-bit colour ramp, and a skull banner that fades in, holds and fades out
 * through a level from 0 to 6000. Timer trails read a player's six timers and keep the value each
 * last rose to, so the side panel can show a running timer against its peak. The players-mode
 * tests and the display hot keys are plain lookups on the mode number and on input.
 */
#include "gameplay_helpers.h"

#include <algorithm>
#include <cmath>

#include "blitter_text.h"
#include "controls.h"
#include "game_clock.h"
#include "pixel_plot.h"
#include "players.h"
#include "qvn.h"

namespace szorbix {
namespace {

// ---- Background flash ----
constexpr int kRampLength = 19;
// flash_step uses two steps per call, so a flash lasts 18 calls and reads ramp indices 18 down to
// 1.
constexpr uint8_t kFlashSteps = 36;
// Ramp 0 runs from the 36th step backwards: black, grey, white, down through red to black.
constexpr uint16_t kRedRamp[kRampLength] = {0x000, 0x000, 0x300, 0x600, 0x800, 0xA00, 0xC00,
                                            0xE00, 0xF11, 0xF33, 0xF55, 0xF77, 0xF99, 0xFBB,
                                            0xFDD, 0xFFF, 0x888, 0x444, 0x000};

// Ramps 1 and 2 are the red ramp in green and in blue.
uint16_t ramp_colour(int ramp, int index) {
  // The index is clamped, so an out-of-range step reads an end colour instead of running past the
  // table.
  const uint16_t c = kRedRamp[std::clamp(index, 0, kRampLength - 1)];
  const uint16_t r = (c >> 8) & 0xF, g = (c >> 4) & 0xF, b = c & 0xF;
  // Ramps 1 and 2 swap channels rather than tint: red-ramp 0xF33 becomes 0x3F3 in ramp 1 and 0x33F
  // in ramp 2; any other ramp number gets the red colour unchanged.
  switch (ramp) {
    case 1: return uint16_t(g << 8 | r << 4 | b);
    case 2: return uint16_t(b << 8 | g << 4 | r);
    default: return c;
  }
}

void set_rgb12(uint32_t entry, uint16_t c) {
  // Each 4-bit channel times 17 spreads 0..15 over 0..255, so 0xF maps to 255 and 0x8 to 136.
  qvn_palette_set(entry, uint8_t(((c >> 8) & 0xF) * 17), uint8_t(((c >> 4) & 0xF) * 17), uint8_t((c & 0xF) * 17));
}

// ---- Fading skull banner ----
constexpr int32_t kBannerFull = 6000;
// Fading in adds 200 a step and snaps to 6000 once past 5799, so it takes 30 steps from 0; fading
// out at 30 a step clears after 199 steps from full.
constexpr int32_t kBannerRise = 200;
constexpr int32_t kBannerFall = 30;
constexpr int16_t kBannerHold = 50;
constexpr int32_t kBannerX = 32;
constexpr int32_t kBannerOriginY = 0;
// Indexed by the slot banner_draw picks: 0 for the last of a fade-out, 1 for a settled cell, 2 to
// 6 while a cell is fading in.
constexpr uint8_t kBannerPens[7] = {7, 6, 41, 40, 5, 39, 38};

constexpr const char* kSkull[32] = {
    "                                ", "                                ", "                                ",
    "           ##########           ", "        ################        ", "      ####################      ",
    "     ######################     ", "    ########################    ", "    ########################    ",
    "   ##########################   ", "   #####      ####      #####   ", "   ####        ##        ####   ",
    "   ####        ##        ####   ", "   ####        ##        ####   ", "   #####      ####      #####   ",
    "    ##########    ##########    ", "    ###########  ###########    ", "     #########    #########     ",
    "      ####################      ", "       ##################       ", "        ################        ",
    "        ## ## #### ## ##        ", "        ## ## #### ## ##        ", "        ################        ",
    "         ##############         ", "          ############          ", "           ##########           ",
    "            ########            ", "                                ", "                                ",
    "                                ", "                                ",
};

}  // namespace

// ---- Curtain wipe ----

void wipe_open(ScreenWipe& wipe, int kind) {
  wipe = ScreenWipe{1, 0, static_cast<uint8_t>(kind), 0};
}

// Keeps the kind set by wipe_open and restarts the count from step 0.
void wipe_close(ScreenWipe& wipe) {
  wipe.active = 1;
  wipe.closing = 1;
  wipe.step = 0;
}

// From step 0 the 28th call reaches kWipeSteps, clears active and returns 1; an inactive wipe
// returns 0 and does not move.
int wipe_step(ScreenWipe& wipe) {
  if (!wipe.active) return 0;
  if (wipe.step < kWipeSteps) ++wipe.step;
  if (wipe.step < kWipeSteps) return 0;
  wipe.active = 0;
  return 1;
}

// Leaves closing and kind as they were; only the activity and the count are reset.
void wipe_stop(ScreenWipe& wipe) {
  wipe.active = 0;
  wipe.step = 0;
}

bool wipe_active(const ScreenWipe& wipe) { return wipe.active != 0; }
int wipe_kind(const ScreenWipe& wipe) { return wipe.kind; }
bool wipe_closing(const ScreenWipe& wipe) { return wipe.closing != 0; }

int32_t wipe_offset(const ScreenWipe& wipe, int32_t size) {
  // int64 keeps t cubed times size in range, with 28 cubed being 21952. Closing at step 14 with
  // size 100 gives 2744 * 100 / 21952 = 12, far less than half, so the slide starts slowly.
  int64_t t = std::clamp<int64_t>(wipe.step, 0, kWipeSteps);
  if (!wipe.closing) t = kWipeSteps - t;
  return static_cast<int32_t>(t * t * t * size / (int64_t{kWipeSteps} * kWipeSteps * kWipeSteps));
}

int32_t wipe_steps_left(const ScreenWipe& wipe) { return kWipeSteps - wipe.step; }
// Requires an active wipe; from step 14 on, 14 or fewer steps are left.
bool wipe_in_second_half(const ScreenWipe& wipe) { return wipe.active && wipe_steps_left(wipe) <= kWipeSteps / 2; }

// ---- Background flash ----

void flash_init(BackgroundFlash& flash) { flash = BackgroundFlash{0, 2, 0}; }
void flash_set_next(BackgroundFlash& flash, int ramp) { flash.next_ramp = uint8_t(ramp); }
void flash_start_next(BackgroundFlash& flash) { flash_start(flash, flash.next_ramp); }

// Restarting mid-flash replaces both the ramp and the count; the earlier flash is not finished.
void flash_start(BackgroundFlash& flash, int ramp) {
  flash.ramp = uint8_t(ramp);
  flash.steps_left = kFlashSteps;
}

void flash_step(BackgroundFlash& flash) {
  if (flash.steps_left == 0) return;
  // steps_left / 2 walks the ramp from its end: 36 reads index 18, 20 reads index 10, and the last
  // call at 2 reads index 1, so index 0 is never written.
  set_rgb12(0, ramp_colour(flash.ramp, flash.steps_left / 2));
  flash.steps_left = uint8_t(flash.steps_left >= 2 ? flash.steps_left - 2 : 0);
}

// ---- Fading skull banner ----

void banner_clear(FadingBanner& banner) { banner = FadingBanner{}; }

// A call while holding restarts the 50-tick hold; in any other state, including a fade-out under
// way, the banner fades in again from its current level.
void banner_show(FadingBanner& banner) {
  if (banner.state == kBannerHolding) {
    banner.hold_ticks = kBannerHold;
  } else {
    banner.state = kBannerFadingIn;
  }
}

void banner_step(FadingBanner& banner) {
  switch (banner.state) {
    case kBannerFadingIn:
      if (banner.level > kBannerFull - kBannerRise - 1) {
        banner.level = kBannerFull;
        banner.state = kBannerHolding;
        banner.hold_ticks = kBannerHold;
      } else {
        banner.level += kBannerRise;
      }
      break;
    case kBannerHolding:
      // Pre-decrement, so a hold of 50 lasts 50 steps.
      if (--banner.hold_ticks <= 0) banner.state = kBannerFadingOut;
      break;
    case kBannerFadingOut:
      banner.level -= kBannerFall;
      // Once the level drops to 30 or below the whole banner resets to off with level 0.
      if (banner.level < kBannerFall + 1) banner_clear(banner);
      break;
    default:
      break;
  }
}

void banner_draw(const FadingBanner& banner, bool on) {
  if (!on || banner.state == kBannerOff) return;
  // Rows 0 to 2 and 28 to 31 of the skull are blank, so only rows 3 to 27 are scanned.
  for (int32_t r = 3; r <= 27; ++r) {
    for (int32_t c = 0; c < 32; ++c) {
      if (kSkull[r][c] != '#') continue;
      // Each lit cell gets a threshold in 0..5999 from lowbias32_tail of its index 32 * r + c, so
      // cells appear in a scattered order as the level rises.
      const int32_t threshold = int32_t(lowbias32_tail(uint32_t(32 * r + c) ^ 0x5C014u) % uint32_t(kBannerFull));
      if (banner.level <= threshold) continue;
      const int32_t v = banner.level - threshold;
      int slot = 1;
      // While fading in, a cell's pen follows how far the level is past its threshold: v of 100
      // gives slot 6, 1700 gives slot 2, and 2000 or more keeps slot 1.
      if (banner.state == kBannerFadingIn && v < 2000) slot = 6 - v / 400;
      else if (banner.state == kBannerFadingOut && v <= 329) slot = 0;
      const uint8_t pen = kBannerPens[slot];
      const int32_t x = kBannerX + 8 * c, y = kBannerOriginY + 8 * r;
      // Each skull cell is an 8 by 8 block drawn as four dots.
      put_pixel(x + 1, y + 2, pen);
      put_pixel(x + 5, y + 2, pen);
      put_pixel(x + 1, y + 6, pen);
      put_pixel(x + 5, y + 6, pen);
    }
  }
}

// ---- Timer trails ----

int32_t player_timer(const PlayerRecord& player, int index) {
  int32_t v = 0;
  switch (index) {
    case kTimerShield: v = player.ship.shield_ticks; break;
    case kTimerBeam: v = player.capture.beam_ticks; break;
    // Multiplier ticks count only while a multiplier is set; a timer below 0, or an unknown index,
    // gives 0.
    case kTimerMultiplier: v = player.purse.multiplier != 0 ? player.purse.multiplier_ticks : 0; break;
    case kTimerDrunk: v = player.ship.drunk_ticks; break;
    case kTimerMirror: v = player.ship.mirror_ticks; break;
    case kTimerMissiles: v = player.loadout.missile_ticks; break;
    default: break;
  }
  return std::max(v, 0);
}

void trails_clear(TimerTrails& trails) { trails = TimerTrails{}; }

void trails_update(TimerTrails& trails, const PlayerRecord& player) {
  for (int i = 0; i < kPlayerTimers; ++i) {
    const int32_t v = player_timer(player, i);
    // The peak moves only when a timer rises above the last update's value, so it holds the latest
    // refill even when lower: a beam reset from 100 to 250 ticks records 250 over an old peak of
    // 300.
    if (v > trails.current[i]) trails.peak[i] = v;
    trails.current[i] = v;
  }
}

int32_t trail_peak(const TimerTrails& trails, const PlayerRecord& player, int index) {
  if (index < 0 || index >= kPlayerTimers) return 0;
  // The live value is included so a timer that rose since the last trails_update never shows above
  // its peak.
  return std::max({trails.peak[index], player_timer(player, index), 0});
}

ShortestTimer shortest_timer(const TimerTrails& trails, const PlayerRecord& player) {
  int32_t best = -1, best_ticks = 0;
  // Strict less-than keeps the earlier timer on a tie; missiles are checked last, so they win only
  // with strictly fewer ticks.
  for (int i = kTimerShield; i <= kTimerMirror; ++i) {
    const int32_t v = player_timer(player, i);
    if (v > 0 && (best < 0 || v < best_ticks)) {
      best = i;
      best_ticks = v;
    }
  }
  const int32_t missiles = player_timer(player, kTimerMissiles);
  if (missiles > 0 && (best < 0 || missiles < best_ticks)) {
    best = kTimerMissiles;
    best_ticks = missiles;
  }
  if (best < 0) return ShortestTimer{-1, 0, 0};
  return ShortestTimer{best, best_ticks, trail_peak(trails, player, best)};
}

int32_t ticks_to_seconds_up(int32_t ticks, int mode) {
  if (ticks <= 0) return 0;
  // With a rate of 50, 101 ticks give 3 rounded up and 2 rounded to the nearest.
  return int32_t(std::ceil(double(ticks) / tick_rate(mode)));
}

int32_t ticks_to_seconds(int32_t ticks, int mode) {
  if (ticks <= 0) return 0;
  return int32_t(std::lround(double(ticks) / tick_rate(mode)));
}

// ---- Players mode ----

int32_t players_count(int32_t mode) { return mode == 0 ? 1 : 2; }
bool players_at_once(int32_t mode) { return mode == 2; }
bool two_players(int32_t mode) { return mode != 0; }
int32_t player_pen_base(int32_t index) { return index == 0 ? 6 : 5; }

// ---- Display hot keys ----

void display_hot_keys() {
  constexpr uint32_t kLeftCtrl = QVN_KEY_LEFT_CONTROL, kRightCtrl = QVN_KEY_RIGHT_CONTROL;
  const bool fullscreen = action_pressed(kAnyPlayer, kActionFullscreen);
  const bool size = action_pressed(kAnyPlayer, kActionScreenSize);
  if (!fullscreen && !size) return;
  // Ctrl and the command modifier belong to the host's own shortcuts.
  if (qvn_key_held(kLeftCtrl) || qvn_key_held(kRightCtrl) || qvn_key_command_held()) return;
  // Both actions can act in one update; fullscreen flips the host's current state rather than
  // setting a fixed one.
  if (fullscreen) qvn_sys_set_fullscreen(qvn_sys_is_fullscreen() ? 0 : 1);
  if (size) qvn_sys_cycle_scale();
}

}  // namespace szorbix
