// Palette fades and which system owns the palette in a frame.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

void palette_frame_start(GameState& game);
void palette_step_to_black(GameState& game);

}  // namespace szorbix
