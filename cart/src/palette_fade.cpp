#include "palette_fade.h"

// The fades arrive with the palette system.
namespace szorbix {

void palette_tables_reset() {}
void palette_fade_init(PaletteFade& fade) { fade = PaletteFade{}; }
void palette_frame_start(GameState&) {}
void palette_step_to_black(GameState&) {}

}  // namespace szorbix
