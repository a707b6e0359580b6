// The capsule flow, the fading board banner and the NEW HI SCORE banner.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct CapsuleFlow {
  uint32_t seed;
};
struct BoardBanner {
  uint8_t active;
};
struct HiscoreBanner {
  uint8_t active;
};

void capsule_flow_init(CapsuleFlow& flow, uint32_t seed);
void capsule_flow_step(CapsuleFlow& flow, int32_t stage, bool moving, bool live);
void board_banner_init(BoardBanner& banner);
void board_banner_step(BoardBanner& banner);
void board_banner_draw(BoardBanner& banner, int variant);
void hiscore_banner_idle(HiscoreBanner& banner);
void hiscore_banner_step(HiscoreBanner& banner);
void hiscore_banner_start(HiscoreBanner& banner);

}  // namespace szorbix
