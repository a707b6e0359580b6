#include "title.h"

// The pages and the menu arrive with the title system; until then the menu never returns a code.
namespace szorbix {

void title_setup(TitleController&, int32_t, int32_t) {}
void title_reset(TitleController& title) { title = TitleController{}; }
bool title_shows_prompt(const TitleController&) { return false; }
bool title_draws_background(const TitleController&) { return false; }
int32_t title_menu_step(TitleController&, GameState&, const InputFrame&) { return 0; }
void title_idle_step(TitleController&, uint32_t&) {}
void title_draw(TitleController&, GameState&) {}

}  // namespace szorbix
