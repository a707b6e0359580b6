// The capsule flow (a bonus capsule that may fall once per game and earns a shared continue) and the
// NEW HI SCORE banner.
#pragma once

#include <cstdint>

#include "starfields.h"

namespace szorbix {

struct GameState;
struct InputFrame;

enum CapsuleFlowState : uint8_t { kFlowWaiting = 0, kFlowSparkling = 1, kFlowFalling = 2, kFlowOff = 3 };

struct CapsuleFlow {
  FallingCapsule capsule;
  uint8_t state;
  uint8_t sparkles;
  uint8_t divider;
  int16_t x;
  int16_t y;
  uint16_t threshold;  // the stage from which it may come, 1..75
  uint16_t wait;       // ticks to wait on the threshold stage, 50..600
  uint32_t counter;    // its own random counter, apart from the game's
};
struct HiscoreBanner {
  int16_t counter;  // -1 idle
};

void capsule_flow_init(CapsuleFlow& flow, uint32_t seed);
void capsule_flow_start_round(CapsuleFlow& flow, bool enabled);
void capsule_flow_step(CapsuleFlow& flow, int32_t stage, bool moving, bool live);
void capsule_flow_draw(const CapsuleFlow& flow);
// A ship at screen (sx, sy) catches the falling capsule: the flow ends and true.
bool capsule_flow_catch(CapsuleFlow& flow, int32_t sx, int32_t sy, int32_t player, int32_t facing);
bool capsule_flow_active(const CapsuleFlow& flow);
int32_t capsule_ticks_until(const CapsuleFlow& flow, int32_t reach_y, int32_t top_limit);

void hiscore_banner_idle(HiscoreBanner& banner);
void hiscore_banner_step(HiscoreBanner& banner);
void hiscore_banner_start(HiscoreBanner& banner);
bool hiscore_banner_active(const HiscoreBanner& banner);
// Ticks the banner lasts: its rise plus 18 ticks of fading sparkles.
int32_t hiscore_banner_length();
// Sparkles on rows y and y + 2 gap around "NEW HI SCORE" on row y + gap, centred on x (side panels).
void hiscore_banner_draw(const HiscoreBanner& banner, int32_t x, int32_t y, int32_t gap);

}  // namespace szorbix
