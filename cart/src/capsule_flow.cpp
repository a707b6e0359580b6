#include "capsule_flow.h"

// The capsules and banners arrive with their own system.
namespace szorbix {

void capsule_flow_init(CapsuleFlow& flow, uint32_t seed) { flow = {seed}; }
void capsule_flow_step(CapsuleFlow&, int32_t, bool, bool) {}
void board_banner_init(BoardBanner& banner) { banner = BoardBanner{}; }
void board_banner_step(BoardBanner&) {}
void board_banner_draw(BoardBanner&, int) {}
void hiscore_banner_idle(HiscoreBanner& banner) { banner = HiscoreBanner{}; }
void hiscore_banner_step(HiscoreBanner&) {}
void hiscore_banner_start(HiscoreBanner& banner) { banner.active = 1; }

}  // namespace szorbix
