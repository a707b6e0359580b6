// Palette fades of the game's 64 colours and which picture owns which group of pens in a frame.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;

struct Rgb {
  uint8_t r, g, b;
};

inline constexpr int kGameColours = 64;
inline constexpr int kPenGroups = 5;

// Pen owners; each group's default owner is the owner with its number.
enum PenOwner : int32_t {
  kOwnerLogo = 0,
  kOwnerScoreRail = 1,
  kOwnerVectorPlayer = 2,
  kOwnerOptions = 3,
  kOwnerTerminal = 4,
  kOwnerCabinet = 5,
};

struct PaletteFade {
  int32_t target;  // 0 toward the base colours, 1 toward black
  uint8_t active;
};

// The game's base colour of entry 0..63.
Rgb base_colour(int index);
// Entries other parts of the game own: never touched by the fades, the scaling or the restore.
bool palette_entry_protected(int index);

void palette_fade_reset(PaletteFade& fade);
void palette_fade_start(PaletteFade& fade, int32_t target);
uint8_t palette_fade_active(const PaletteFade& fade);
// 1 while the fade changed something this tick; 0 when it has ended (it goes inactive) or was not active.
int palette_fade_step(PaletteFade& fade);
bool fade_entry_step(int index, Rgb target, int step);
void palette_scale(int32_t numerator, int32_t denominator);
void restore_base_palette();

void pen_ownership_reset();
void pen_frame_start();
bool set_pen_owner(int group, int32_t owner);
void note_pen_use(int group, int32_t owner);
int32_t pen_clash_count();

// The dispatcher's names for the above.
void palette_tables_reset();
void palette_fade_init(PaletteFade& fade);
void palette_frame_start(GameState& game);
// One fade step of every game colour toward black (the second half of the title's curtain wipe).
void palette_step_to_black(GameState& game);

}  // namespace szorbix
