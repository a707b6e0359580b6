/*
 * Runs the timed arrival of a falling capsule on a board, plus a separate new-hi-score banner. A
 * round start draws, from a hashed counter, a stage threshold of 1..75 and a wait of 50..600
 * ticks. capsule_flow_step then counts the wait down once the stage reaches the threshold, picks a
 * spot, and sparkles for six half-rate steps. Next it lets the capsule fall until the fall ends,
 * capsule_flow_catch takes it, or the board stops moving. The banner is a counter running from 0
 * to its length, idle at -1.
 */
#include "capsule_flow.h"

#include "blitter_text.h"
#include "collision.h"
#include "pixel_plot.h"
#include "players.h"
#include "side_panels.h"
#include "video_mode.h"

namespace szorbix {
namespace {

constexpr uint32_t kFlowSeedKey = 0x474F4C44;
constexpr uint8_t kTrailColours[4] = {56, 58, 4, 32};

int32_t trail_length(const FallingCapsule& c) { return falling_capsule_shape(c).height; }

}  // namespace

void capsule_flow_init(CapsuleFlow& flow, uint32_t seed) {
  flow = CapsuleFlow{};
  flow.state = kFlowOff;
  flow.counter = lowbias32(seed ^ kFlowSeedKey);
}

void capsule_flow_start_round(CapsuleFlow& flow, bool enabled) {
  // Only the counter survives the reset. Each enabled round draws from s and s+1 and leaves s+2,
  // so successive rounds get fresh values.
  const uint32_t s = flow.counter;
  flow = CapsuleFlow{};
  flow.counter = s;
  flow.state = kFlowOff;
  if (!enabled) return;
  flow.state = kFlowWaiting;
  // For example, a hash of 149 gives 149 % 75 + 1 = 75, the largest threshold. The wait's % 551 +
  // 50 spans 50..600 ticks.
  flow.threshold = uint16_t(lowbias32(s) % 75 + 1);
  flow.wait = uint16_t(lowbias32(s + 1) % 551 + 50);
  flow.counter = s + 2;
}

void capsule_flow_step(CapsuleFlow& flow, int32_t stage, bool moving, bool live) {
  switch (flow.state) {
    case kFlowWaiting: {
      // A stage already beyond the threshold drops the wait, so the capsule comes at once. A stage
      // below the threshold, or a board that is not live, keeps waiting.
      if (stage > flow.threshold) flow.wait = 0;
      if (stage < flow.threshold || !live) return;
      if (flow.wait > 0) {
        --flow.wait;
        return;
      }
      const uint32_t s = flow.counter;
      // The capsule appears at x from 28 to 292 and y from 4 to 121.
      flow.x = int16_t(28 + lowbias32(s) % 265);
      flow.y = int16_t(lowbias32(s + 1) % 118 + 4);
      flow.counter = s + 2;
      flow.state = kFlowSparkling;
      flow.sparkles = 0;
      flow.divider = 0;
      return;
    }
    case kFlowSparkling:
    case kFlowFalling:
      // The capsule is lost once the board stops.
      if (!moving) {
        flow.state = kFlowOff;
        return;
      }
      // The divider lets sparkling and falling advance only on every second tick.
      if (++flow.divider < 2) return;
      flow.divider = 0;
      if (flow.state == kFlowSparkling) {
        if (++flow.sparkles >= 6) {
          falling_capsule_start(flow.capsule, flow.x, flow.y);
          flow.state = kFlowFalling;
        }
      } else {
        falling_capsule_step(flow.capsule);
        if (!flow.capsule.active) flow.state = kFlowOff;
      }
      return;
    default:
      return;
  }
}

void capsule_flow_draw(const CapsuleFlow& flow) {
  if (flow.state == kFlowSparkling) {
    put_pixel(flow.x, flow.y, flow.sparkles < 4 ? 58 : 63);
    return;
  }
  if (flow.state != kFlowFalling) return;
  falling_capsule_draw(flow.capsule, false);
  const int32_t bottom = falling_capsule_bottom(flow.capsule);
  if (!falling_capsule_visible(flow.capsule)) {
    put_pixel(flow.capsule.x, bottom, 56);
    return;
  }
  const int32_t trail = trail_length(flow.capsule);
  for (int32_t k = 0; k < trail && k < 4; ++k) put_pixel(flow.capsule.x, bottom - k, kTrailColours[k]);
}

bool capsule_flow_catch(CapsuleFlow& flow, int32_t sx, int32_t sy, int32_t player, int32_t facing) {
  if (flow.state != kFlowFalling || !falling_capsule_visible(flow.capsule)) return false;
  const int32_t bottom = falling_capsule_bottom(flow.capsule);
  const int32_t trail = trail_length(flow.capsule);
  const int32_t top = bottom - trail;
  const int32_t x = flow.capsule.x;
  bool caught = false;
  if (collision_mode() == 1) {
    const int32_t width = falling_capsule_shape(flow.capsule).width;
    // Mode 1 tests a box: the capsule's columns x-1..x+width-2 and its trail rows against a fixed
    // span around the ship, sx-10..sx+6 and sy..sy+17. The other mode tests each capsule row
    // against the ship's hit box using the top bit of the mask word.
    caught = x - 1 <= sx + 6 && x + width - 2 >= sx - 10 && top < sy + 17 && top + trail > sy;
  } else {
    HitBox ship{};
    ship_hit_box(ship, sx, player, facing, display_offset());
    for (int32_t row = top + 1; row <= bottom && !caught; ++row) {
      caught = (mask_row_word(x, row, ship) & 0x8000) != 0;
    }
  }
  // A catch switches the flow off, so the same capsule cannot be caught a second time.
  if (caught) flow.state = kFlowOff;
  return caught;
}

bool capsule_flow_active(const CapsuleFlow& flow) {
  return flow.state == kFlowSparkling || flow.state == kFlowFalling;
}

int32_t capsule_ticks_until(const CapsuleFlow& flow, int32_t reach_y, int32_t top_limit) {
  // Steps a copy with the stage pinned at the threshold and the board always moving and live, so
  // the real flow is untouched. The result is the tick count at which the capsule's bottom reaches
  // reach_y. It is -1 if the top falls to top_limit first, or if the capsule ends.
  CapsuleFlow copy = flow;
  const int32_t stage = copy.threshold;
  int32_t count = 0;
  // A waiting copy first comes out; the wait is at most 600 ticks.
  for (int guard = 0; copy.state == kFlowWaiting && guard < 1000; ++guard) {
    capsule_flow_step(copy, stage, true, true);
    ++count;
  }
  while (capsule_flow_active(copy)) {
    if (copy.state == kFlowFalling && falling_capsule_visible(copy.capsule)) {
      const int32_t bottom = falling_capsule_bottom(copy.capsule);
      if (bottom - trail_length(copy.capsule) >= top_limit) return -1;
      if (bottom >= reach_y) return count;
    }
    capsule_flow_step(copy, stage, true, true);
    ++count;
  }
  return -1;
}


// The length is the rise time plus 18 ticks, giving the last sparkles time to vanish.
int32_t hiscore_banner_length() { return by_standard(220, 264) + 18; }

void hiscore_banner_idle(HiscoreBanner& banner) { banner.counter = -1; }
void hiscore_banner_start(HiscoreBanner& banner) { banner.counter = 0; }
bool hiscore_banner_active(const HiscoreBanner& banner) { return banner.counter >= 0; }

void hiscore_banner_draw(const HiscoreBanner& banner, int32_t x, int32_t y, int32_t gap) {
  if (banner.counter < 0) return;
  const int32_t n = banner.counter;
  const int32_t p = by_standard(6, 7);
  const int32_t l = by_standard(220, 264);
  const uint32_t f = uint32_t(n / p) * 256u;
  const bool rising = n < l;
  for (int32_t k = 0; k < 10; ++k) {
    const int32_t sx = x - 40 + 8 * k;
    // Top-row sparkle k appears at tick 2k and, after the rise, vanishes 2k ticks past it. The
    // bottom row runs the other way at 18-2k. For k=3, the top sparkle appears at tick 6 and the
    // bottom one at tick 12.
    if (n >= 2 * k && (rising || n - l < 2 * k)) {
      draw_sparkle(int(lowbias32_tail((f >> 16) ^ 0x41B4u ^ (f + uint32_t(k))) % 5), sx, y);
    }
    if (n >= 18 - 2 * k && (rising || n - l < 18 - 2 * k)) {
      draw_sparkle(int(lowbias32_tail((f >> 16) ^ 0x41B4u ^ (f + uint32_t(k) + 10)) % 5), sx, y + 2 * gap);
    }
  }
  // The text shows from tick 20 until the rise ends. Its colour base is 82 in the first and third
  // periods of p ticks and 76 otherwise.
  if (!rising || n <= 19) return;
  const int32_t phase = (n - 20) / p;
  const uint8_t c = phase == 0 || phase == 2 ? 82 : 76;
  const uint8_t rows[7] = {c, uint8_t(c + 1), uint8_t(c + 2), uint8_t(c + 3), uint8_t(c + 4), uint8_t(c + 5),
                           uint8_t(c + 5)};
  panel_small_text_rows(x, y + gap, "NEW HI SCORE", rows);
}

void hiscore_banner_step(HiscoreBanner& banner) {
  if (banner.counter < 0) return;
  if (++banner.counter >= hiscore_banner_length()) banner.counter = -1;
}

}  // namespace szorbix
