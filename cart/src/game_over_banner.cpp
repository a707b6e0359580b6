#include "game_over_banner.h"

// The banner arrives with the vector-shape system.
namespace szorbix {

void game_over_banner_reset(GameOverBanner& banner) { banner = GameOverBanner{}; }

}  // namespace szorbix
