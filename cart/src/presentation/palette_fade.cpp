/*
 * Holds the game's 64 base colours and moves the live palette entries toward them, or toward
 * black, by at most kFadeStep per channel per step. Each entry is read back from the runtime, so a
 * fade carries on from wherever the entries stand. Protected entries are skipped by every fade,
 * scale and restore. palette_fade_start arms a fade, and palette_fade_step runs it until a pass
 * changes nothing. A separate table records, for each frame, which owner holds and which last drew
 * with each of five pen groups, and prints the first clash since the last reset.
 */
#include "palette_fade.h"

#include <algorithm>
#include <cstdio>

#include "qvn.h"

namespace szorbix {
namespace {

// The largest change to one channel per step: going from 255 to 0 takes 43 steps.
constexpr int kFadeStep = 6;
constexpr uint32_t kProtectedBits = 0x66EE0000u;  // entries 17-19, 21-23, 25, 26, 29, 30
// One past kOwnerCabinet, so it matches no owner.
constexpr int32_t kNobody = 6;
constexpr Rgb kBlack{0, 0, 0};

// Protected entries keep a zero here; they are never read.
constexpr Rgb kBase[kGameColours] = {
    {0, 0, 0},       {245, 118, 0},   {255, 0, 0},     {144, 0, 0},     {240, 192, 0},   {0, 128, 240},
    {0, 0, 240},     {0, 0, 144},     {240, 80, 240},  {160, 0, 160},   {0, 240, 0},     {0, 144, 0},
    {0, 80, 0},      {92, 92, 121},   {144, 144, 176}, {208, 208, 240}, {182, 190, 139}, {},
    {},              {},              {156, 163, 120}, {},              {},              {},
    {132, 138, 102}, {},              {},              {108, 113, 84},  {85, 89, 67},    {},
    {},              {65, 69, 52},    {240, 170, 0},   {235, 141, 0},   {240, 101, 0},   {240, 76, 0},
    {200, 0, 0},     {95, 0, 0},      {0, 190, 255},   {0, 151, 255},   {0, 91, 255},    {0, 56, 255},
    {0, 0, 195},     {0, 0, 103},     {255, 186, 255}, {255, 139, 255}, {255, 104, 255}, {220, 0, 220},
    {187, 0, 187},   {118, 0, 118},   {159, 255, 159}, {90, 255, 90},   {0, 200, 0},     {0, 106, 0},
    {0, 54, 0},      {210, 219, 161}, {255, 231, 142}, {75, 209, 255},  {255, 218, 75},  {65, 65, 95},
    {119, 119, 153}, {170, 170, 212}, {232, 232, 255}, {255, 255, 255},
};

// Indexed by PenOwner value, 0 to kOwnerCabinet.
constexpr const char* kOwnerNames[] = {"the ECS logo",        "the score rail",     "the vector player",
                                       "the OPTIONS screen", "the terminal panel", "the cabinet"};

// owner is the current holder of each group, drew is the owner that last drew with it this frame,
// and clashes is the count since pen_ownership_reset.
struct PenOwnership {
  int32_t owner[kPenGroups] = {0, 1, 2, 3, 4};
  int32_t drew[kPenGroups] = {kNobody, kNobody, kNobody, kNobody, kNobody};
  int32_t clashes = 0;
};
PenOwnership g_pens;

uint8_t toward(uint8_t value, uint8_t target, int step) {
  // Moves by step without overshooting: 250 toward 255 by 6 gives 255.
  if (value < target) return static_cast<uint8_t>(std::min<int>(value + step, target));
  return static_cast<uint8_t>(std::max<int>(value - step, target));
}

const char* owner_name(int32_t owner) {
  return owner >= 0 && owner <= kOwnerCabinet ? kOwnerNames[owner] : "an unknown owner";
}

bool valid_group(int group) { return group >= 0 && group < kPenGroups; }

}  // namespace

// Indices outside 0..63 give black.
Rgb base_colour(int index) { return index >= 0 && index < kGameColours ? kBase[index] : kBlack; }

// Only indices 0 to 30 are looked up in the mask.
bool palette_entry_protected(int index) { return index >= 0 && index < 31 && ((kProtectedBits >> index) & 1u); }

void palette_fade_reset(PaletteFade& fade) { fade = PaletteFade{0, 0}; }

void palette_fade_start(PaletteFade& fade, int32_t target) {
  fade.target = target;
  fade.active = 1;
}

uint8_t palette_fade_active(const PaletteFade& fade) { return fade.active; }

int palette_fade_step(PaletteFade& fade) {
  if (!fade.active) return 0;
  bool changed = false;
  for (int i = 0; i < kGameColours; ++i) {
    if (palette_entry_protected(i)) continue;
    // Any target other than 1 fades toward the base colours.
    changed |= fade_entry_step(i, fade.target == 1 ? kBlack : kBase[i], kFadeStep);
  }
  // The fade ends one call after the last change, on the pass that finds every entry already at
  // its target.
  if (!changed) fade.active = 0;
  return changed ? 1 : 0;
}

bool fade_entry_step(int index, Rgb target, int step) {
  Rgb now;
  qvn_palette_get(static_cast<uint8_t>(index), &now.r, &now.g, &now.b);
  // When the entry is already at its target, nothing is written and false tells the caller that no
  // change was made.
  if (now.r == target.r && now.g == target.g && now.b == target.b) return false;
  qvn_palette_set(static_cast<uint32_t>(index), toward(now.r, target.r, step), toward(now.g, target.g, step),
                  toward(now.b, target.b, step));
  return true;
}

void palette_scale(int32_t numerator, int32_t denominator) {
  // Scales from the base colours, not the live ones, so repeated calls do not compound; a zero
  // denominator does nothing. Example: 1/2 of 245 gives 122.
  if (denominator == 0) return;
  for (int i = 0; i < kGameColours; ++i) {
    if (palette_entry_protected(i)) continue;
    const Rgb& c = kBase[i];
    auto scaled = [&](uint8_t v) { return static_cast<uint8_t>(int32_t{v} * numerator / denominator); };
    qvn_palette_set_if_changed(static_cast<uint32_t>(i), scaled(c.r), scaled(c.g), scaled(c.b));
  }
}

void restore_base_palette() {
  for (int i = 0; i < kGameColours; ++i) {
    if (!palette_entry_protected(i)) qvn_palette_set(static_cast<uint32_t>(i), kBase[i].r, kBase[i].g, kBase[i].b);
  }
}

void pen_ownership_reset() {
  for (int g = 0; g < kPenGroups; ++g) {
    // Each group goes back to its default owner, the owner with the same number.
    g_pens.owner[g] = g;
    g_pens.drew[g] = kNobody;
  }
  g_pens.clashes = 0;
}

void pen_frame_start() {
  // Only the per-frame record is cleared; the owners are kept.
  for (int32_t& d : g_pens.drew) d = kNobody;
}

bool set_pen_owner(int group, int32_t owner) {
  if (!valid_group(group)) return false;
  // True only when the owner actually changes, so the caller knows to reinstall its pens.
  const bool changed = g_pens.owner[group] != owner;
  g_pens.owner[group] = owner;
  return changed;
}

void note_pen_use(int group, int32_t owner) {
  if (!valid_group(group)) return;
  const int32_t previous = g_pens.drew[group];
  g_pens.drew[group] = owner;
  const bool holds = owner == g_pens.owner[group];
  // There is no clash when the drawer holds the group and nobody else drew with it earlier this
  // frame.
  if (holds && (previous == kNobody || previous == owner)) return;
  // Every clash is counted, but only the first since pen_ownership_reset is printed. Example: the
  // score rail drawing with its own group after the terminal panel drew with it this frame prints
  // the "in a picture another owner drew with them" form.
  if (g_pens.clashes++ != 0) return;
  const bool own_group = owner == group;
  std::printf("[szorbix] palette clash: %s drew with %s%s pens %s\n", owner_name(owner),
              own_group ? "its own" : owner_name(group), own_group ? "" : "'s",
              holds ? "in a picture another owner drew with them" : "while another owner held them");
  std::fflush(stdout);
}

int32_t pen_clash_count() { return g_pens.clashes; }

void palette_tables_reset() { pen_ownership_reset(); }

void palette_fade_init(PaletteFade& fade) { palette_fade_reset(fade); }

void palette_frame_start(GameState&) { pen_frame_start(); }

void palette_step_to_black(GameState&) {
  for (int i = 0; i < kGameColours; ++i) {
    // Takes one step only; unlike palette_fade_step, it sets and clears no active flag.
    if (!palette_entry_protected(i)) fade_entry_step(i, kBlack, kFadeStep);
  }
}

}  // namespace szorbix
