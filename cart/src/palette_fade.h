// Palette fades and which system owns the palette in a frame.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct PaletteFade {
  uint8_t active;
};

void palette_tables_reset();
void palette_fade_init(PaletteFade& fade);
void palette_frame_start(GameState& game);
void palette_step_to_black(GameState& game);

}  // namespace szorbix
