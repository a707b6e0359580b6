/*
 * Keeps the pickups that fall during play: capsules whose kind comes from a weighted table, and
 * items, which are gems, coins and coins being sucked in. The kind weights live in the system,
 * with a cached total that every weight change resets to 0 so that weight_total sums again. Spawns
 * claim the first free slot in fixed arrays. Each tick, drops_fall (and sucked_coins_step for
 * sucked coins) moves and animates them and rebuilds their hit boxes and drawn flags.
 * drops_collect and drops_draw read those boxes and flags, so they belong after the step. Every
 * random choice consumes the shared GameRandom.
 */
#include "drops.h"

#include <algorithm>

#include "blitter_text.h"
#include "game_state.h"
#include "playfield_params.h"
#include "szorbix/sheet_registry.h"
#include "weapons.h"

namespace szorbix {
namespace {

struct Look {
  int32_t x, y, w, h;
};

// type and value are copied into a capsule and handed back unchanged when it is caught.
struct KindInfo {
  uint16_t weight;
  uint8_t type;
  uint16_t value;
};

// Kinds 0..34 with their starting weights; 35..44 are never drawn by weight.
constexpr KindInfo kKinds[kDropKinds] = {
    {45, 8, 0},    {45, 8, 1},   {45, 8, 2},   {45, 8, 3},    {45, 8, 4},   {111, 18, 0}, {53, 17, 0},
    {90, 5, 2},    {90, 5, 5},   {130, 3, 0},  {130, 4, 0},   {65, 11, 0},  {70, 2, 1},   {65, 2, 2},
    {60, 2, 4},    {20, 15, 0},  {130, 22, 0}, {15, 2, 8},    {80, 21, 0},  {15, 16, 1},  {50, 17, 1},
    {25, 7, 0},    {35, 6, 512}, {35, 6, 1024}, {35, 6, 2048}, {5, 19, 0},  {50, 16, 0},  {10, 14, 0},
    {15, 10, 250}, {300, 1, 10}, {150, 1, 50}, {75, 1, 100},  {30, 1, 200}, {8, 13, 0},   {0, 0, 0},
    {0, 9, 0},     {0, 9, 1},    {0, 9, 2},    {0, 9, 3},     {0, 9, 4},    {0, 9, 5},    {0, 9, 6},
    {0, 1, 1000},  {0, 23, 0},   {0, 24, 0},
};

constexpr Look look_of(const sheet::SheetRect& r) { return {r.x, r.sheet_y(), r.w, r.h}; }

constexpr Look kSingleLooks[] = {
    look_of(sheet::kDropCapsule0),  look_of(sheet::kDropCapsule1),  look_of(sheet::kDropCapsule2),
    look_of(sheet::kDropCapsule3),  look_of(sheet::kDropCapsule4),  look_of(sheet::kDropCapsule5),
    look_of(sheet::kDropCapsule6),  look_of(sheet::kDropCapsule7),  look_of(sheet::kDropCapsule8),
    look_of(sheet::kDropCapsule9),  look_of(sheet::kDropCapsule10), look_of(sheet::kDropCapsule11),
    look_of(sheet::kDropCapsule12), look_of(sheet::kDropCapsule13), look_of(sheet::kDropCapsule14),
    look_of(sheet::kDropCapsule15), look_of(sheet::kDropCapsule16), look_of(sheet::kDropCapsule17),
    look_of(sheet::kDropCapsule18), look_of(sheet::kDropCapsule19), look_of(sheet::kDropCapsule20),
    look_of(sheet::kDropCapsule21), look_of(sheet::kDropCapsule22), look_of(sheet::kDropCapsule23),
    look_of(sheet::kDropCapsule24), look_of(sheet::kDropCapsule25), look_of(sheet::kDropCapsule26),
    look_of(sheet::kDropCapsule27), look_of(sheet::kDropCapsule28),
};

// Credit capsules 29..32, six 9 x 9 frames each; coins borrow these.
constexpr const sheet::SheetRect* kCreditFrames[4] = {sheet::kDropCredit29, sheet::kDropCredit30,
                                                      sheet::kDropCredit31, sheet::kDropCredit32};
// Each gem variant has four frames, picked by frame & 3.
constexpr const sheet::SheetRect* kGemFrames[4] = {sheet::kDropGem0, sheet::kDropGem1, sheet::kDropGem2,
                                                   sheet::kDropGem3};

// Coin variants 0..3 use the frames of credit kinds 30, 29, 31 and 32.
constexpr int32_t kCoinCreditRow[4] = {1, 0, 2, 3};
// Credits per coin variant, equal to the value of the credit kind whose frames that variant
// borrows; for example, variant 1 shows kind 29's frames and is worth 10.
constexpr int32_t kCoinCredits[4] = {50, 10, 100, 200};

// Fall speeds in 16.16 for difficulty 0..3: 1, 1.5, 2 and 2.5 pixels per tick.
constexpr int32_t kDefaultFall[4] = {0x10000, 0x18000, 0x20000, 0x28000};
// One speed per marking; row 1 serves difficulty 2 and 3, row 0 serves lower difficulties.
constexpr int32_t kMarkingFall[2][7] = {
    {0x10000, 0x18000, 0x20000, 0x30000, 0x40000, 0x50000, 0x40000 + 49 * 256},
    {0x20000, 0x28000, 0x30000, 0x40000, 0x50000, 0x60000, 0x40000 + 49 * 256},
};
// Indexed by the sucked coin number 0..3; the negative speeds make these coins rise.
constexpr int32_t kSuckedVy[4] = {-179660, -195021, -85215, -116941};
constexpr uint8_t kSuckedVariant[4] = {1, 0, 2, 3};
constexpr int8_t kSuckedCountdown[4] = {5, 3, 4, 2};

// Capsules and items whose pixel row reaches this value are removed.
constexpr int32_t kRetireY = 283;
constexpr int32_t kCoinFriction = 0x5000;

int32_t clamp_difficulty(int32_t d) { return std::clamp(d, 0, 3); }

uint16_t draw(GameRandom& random) { return hash_random_draw(random.counter, random.mix_b); }

// The gem and coin variant: a tag mixed with the next hash; the mix word keeps the difference.
uint8_t draw_variant(GameRandom& random, int32_t tag) {
  // Uses one hash; the low two bits of the difference give the variant 0..3. The same difference
  // is xored into mix_b, which changes later draws.
  const uint32_t h = lowbias32(random.counter++);
  const uint16_t d = uint16_t(uint32_t(tag) - random.mix_b - h);
  random.mix_b = uint16_t(random.mix_b ^ d);
  return uint8_t(d & 3);
}

// Kinds 0..28 have one picture each, credit kinds 29..32 animate over frames 0..5, and markings
// 35..41 index their own table; any other kind, 34 included, shows capsule 34's picture.
Look capsule_look(int32_t kind, int32_t frame) {
  if (kind >= 0 && kind <= 28) return kSingleLooks[kind];
  if (kind >= 29 && kind <= 32) {
    return look_of(kCreditFrames[kind - 29][std::clamp(frame, 0, 5)]);
  }
  if (kind == 33) return look_of(sheet::kDropCapsule33);
  if (kind >= 35 && kind <= 41) return look_of(sheet::kDropMarking[kind - 35]);
  if (kind == kKindPrize) return look_of(sheet::kDropPrize);
  if (kind == 43) return look_of(sheet::kDropCapsule43);
  if (kind == 44) return look_of(sheet::kDropCapsule44);
  return look_of(sheet::kDropCapsule34);
}

Look item_look(const ItemSlot& item) {
  const int32_t v = item.variant & 3;
  if (item.item_type == kItemGem) {
    return look_of(kGemFrames[v][item.frame & 3]);
  }
  return look_of(kCreditFrames[kCoinCreditRow[v]][std::min<int32_t>(item.frame, 5)]);
}

void set_box(HitBox& box, const Look& look, int32_t x, int32_t y) {
  // blit_width is the width rounded up to a multiple of 16 for the mask tests: 9 gives 16 and 17
  // gives 32.
  box = {look.x, look.y, x, y, (look.w + 15) & ~15, look.h, look.w};
}

int32_t free_capsule(const DropSystem& drops, int32_t limit) {
  // The limit is clamped to the array, so a larger or negative limit cannot index past it.
  limit = std::clamp(limit, 0, kCapsuleSlots);
  for (int32_t i = 0; i < limit; ++i) {
    if (!drops.capsules[i].active) return i;
  }
  return -1;
}

int32_t free_item(const DropSystem& drops) {
  const int32_t limit = std::clamp<int32_t>(playfield_params().pickup_slots, 0, kItemSlots);
  for (int32_t i = 0; i < limit; ++i) {
    if (!drops.items[i].active) return i;
  }
  return -1;
}

// A free item slot, cleared and placed at (x, y) in pixels; null when every slot is taken.
ItemSlot* claim_item(DropSystem& drops, int32_t x, int32_t y) {
  const int32_t slot = free_item(drops);
  if (slot < 0) return nullptr;
  ItemSlot& item = drops.items[slot];
  item = ItemSlot{};
  item.x = x * 65536;
  item.y = y * 65536;
  return &item;
}

// A vy of 0 makes drops_fall use the difficulty's default speed; countdown 3 starts the credit
// animation.
void start_capsule(CapsuleSlot& c, int32_t kind, int32_t x, int32_t y, int32_t vy) {
  c = CapsuleSlot{};
  c.x = x * 65536;
  c.y = y * 65536;
  c.vy = vy;
  c.kind = uint8_t(kind);
  c.type = kKinds[kind].type;
  c.value = kKinds[kind].value;
  c.countdown = 3;
  c.active = 1;
}

int32_t walk_kinds(DropSystem& drops, GameRandom& random) {
  const uint16_t total = weight_total(drops);
  const uint16_t r = draw(random);
  // r % total picks a point in 0..total-1; with a zero total, every call gets point 0.
  return weighted_kind(drops, total == 0 ? 0u : uint32_t(r % total));
}

void item_frame_step(ItemSlot& item, int32_t frames) {
  item.previous_frame = item.frame;
  // The countdown starts from the spawn tag, so items spawned together animate out of step; after
  // that, the frame advances on every third call.
  if (--item.countdown < 0) {
    item.countdown = 2;
    item.frame = uint8_t((item.frame + 1) % frames);
  }
}

void item_box(ItemSlot& item) {
  set_box(item.box, item_look(item), item.x >> 16, item.y >> 16);
  item.drawn = 1;
}

// Friction towards 0; a negative speed below one step counts as one step.
int32_t slow_down(int32_t v) {
  if (v > 0) return std::max(v - kCoinFriction, 0);
  if (v < 0) return std::min(std::max(v, -kCoinFriction) + kCoinFriction, 0);
  return 0;
}

}  // namespace

void drops_init(DropSystem& drops) {
  drops = DropSystem{};
  // Only kinds up to kKindNoDrop get their table weight; the rest start at 0, and the zeroed cache
  // makes the first weight_total sum them.
  for (int k = 0; k <= kKindNoDrop; ++k) drops.weights[k] = kKinds[k].weight;
}

void drops_configure(DropSystem& drops, bool armour, bool enhanced) {
  armour_weight(drops, armour);
  extra_weights(drops, enhanced);
}

void drops_clear(DropSystem& drops) {
  for (CapsuleSlot& c : drops.capsules) c = CapsuleSlot{};
  for (ItemSlot& i : drops.items) i = ItemSlot{};
}

void drops_clear_all(DropSystem& drops) { drops_clear(drops); }

// A death removes capsules and gems but leaves coins and sucked coins in flight.
void drops_after_death(DropSystem& drops) {
  for (CapsuleSlot& c : drops.capsules) c.active = 0;
  for (ItemSlot& i : drops.items) {
    if (i.item_type == kItemGem) i.active = 0;
  }
}

void drops_clear_drawn(DropSystem& drops) {
  for (CapsuleSlot& c : drops.capsules) c.drawn = 0;
  for (ItemSlot& i : drops.items) i.drawn = 0;
}

int32_t free_item_count(const DropSystem& drops) {
  const int32_t limit = std::clamp<int32_t>(playfield_params().pickup_slots, 0, kItemSlots);
  int32_t n = 0;
  for (int32_t i = 0; i < limit; ++i) n += drops.items[i].active ? 0 : 1;
  return n;
}

uint16_t weight_total(DropSystem& drops) {
  // 0 marks the cache as stale; the sum wraps at 16 bits, like the weights.
  if (drops.weight_total == 0) {
    uint16_t sum = 0;
    for (uint16_t w : drops.weights) sum = uint16_t(sum + w);
    drops.weight_total = sum;
  }
  return drops.weight_total;
}

void time_weights_up(DropSystem& drops) {
  // Each call makes kinds 28 and 33 more likely; time_weights_reset puts back their table weights
  // of 15 and 8.
  drops.weights[28] = uint16_t(drops.weights[28] + 12);
  drops.weights[33] = uint16_t(drops.weights[33] + 6);
  drops.weight_total = 0;
}

void time_weights_reset(DropSystem& drops) {
  drops.weights[28] = 15;
  drops.weights[33] = 8;
  drops.weight_total = 0;
}

void armour_weight(DropSystem& drops, bool on) {
  // Kind 21 can only be drawn while this is on.
  drops.weights[21] = on ? 25 : 0;
  drops.weight_total = 0;
}

void extra_weights(DropSystem& drops, bool on) {
  // Weight slots 35 and 36 serve as the weights of kinds 43 and 44 in weighted_kind.
  drops.weights[35] = on ? 130 : 0;
  drops.weights[36] = on ? 53 : 0;
  drops.weight_total = 0;
}

// Walks the kinds, subtracting weights until one covers w: with weights 45 and 45, w 0..45 gives
// kind 0 and w 46..90 gives kind 1. Zero weights are never chosen after a subtraction, because w
// stays at least 1. Whatever is left past kKindNoDrop falls into the ranges of weight slots 35 and
// 36, and anything past both gives kKindNoDrop.
int32_t weighted_kind(const DropSystem& drops, uint32_t w) {
  for (int32_t k = 0; k <= kKindNoDrop; ++k) {
    if (drops.weights[k] >= w) return k;
    w -= drops.weights[k];
  }
  if (drops.weights[35] != 0 && w <= drops.weights[35]) return 43;
  w -= std::min<uint32_t>(w, drops.weights[35]);
  if (drops.weights[36] != 0 && w <= drops.weights[36]) return 44;
  return kKindNoDrop;
}

uint32_t drop_kind_type(int32_t kind) { return kind >= 0 && kind < kDropKinds ? kKinds[kind].type : 0; }
uint32_t drop_kind_value(int32_t kind) { return kind >= 0 && kind < kDropKinds ? kKinds[kind].value : 0; }

bool drops_maybe_spawn(DropSystem& drops, GameRandom& random, int32_t difficulty, int32_t mode, int32_t letter,
                       int32_t x, int32_t y) {
  static constexpr uint32_t kPairs[3][2] = {{1, 1}, {5, 4}, {3, 2}};
  // The chance is pair[0] in pair[1] * (difficulty + 5). At difficulty 0 that is 1 in 5 for mode
  // 0, 5 in 20 for mode 1 and 3 in 10 for mode 2; each step of difficulty lowers it.
  const uint32_t factor = uint32_t(clamp_difficulty(difficulty) + 5);
  const auto& pair = kPairs[std::clamp(mode, 0, 2)];
  // This draw is taken even when no capsule follows; the kind draw happens only once a slot is
  // free.
  const uint16_t r = draw(random);
  const uint32_t modulus = (pair[1] * factor) & 0xFFFF;
  if (modulus == 0 || r % modulus >= pair[0]) return false;
  const int32_t slot = free_capsule(drops, playfield_params().drop_slots);
  if (slot < 0) return false;
  int32_t kind = walk_kinds(drops, random);
  // A drawn letter kind 0..4 is swapped for the requested letter, so the requested letter gets the
  // combined chance of all five letter weights.
  if (kind <= 4 && letter >= 0 && letter <= 4) kind = letter;
  if (kind == kKindNoDrop) return false;
  start_capsule(drops.capsules[slot], kind, x + 2, y, 0);
  return true;
}

bool spawn_marking(DropSystem& drops, int32_t difficulty, int32_t marking, int32_t x, int32_t y) {
  if (marking < 0 || marking > 6) return false;
  // Markings may use every capsule slot, not only those under the drop_slots limit.
  const int32_t slot = free_capsule(drops, kCapsuleSlots);
  if (slot < 0) return false;
  start_capsule(drops.capsules[slot], 35 + marking, x, y, kMarkingFall[clamp_difficulty(difficulty) >= 2][marking]);
  return true;
}

bool spawn_random_marking(DropSystem& drops, GameRandom& random, int32_t difficulty, int32_t kinds, int32_t x,
                          int32_t y) {
  // kinds limits the pick to markings 0..kinds-1.
  if (kinds < 1 || kinds > 7) return false;
  return spawn_marking(drops, difficulty, draw(random) % kinds, x, y);
}

void spawn_marking_shower(DropSystem& drops, GameRandom& random, int32_t difficulty, int32_t kinds, int32_t x,
                          int32_t y) {
  for (int i = 0; i < 6; ++i) {
    // When the array is full, an attempt is skipped without drawing. Otherwise three draws place
    // it 24..103 pixels right and -6..53 pixels down, and they are consumed whether or not a
    // marking is then spawned.
    if (free_capsule(drops, kCapsuleSlots) < 0) continue;
    const uint16_t a = draw(random);
    const uint16_t b = draw(random);
    const uint16_t c = draw(random);
    if (kinds < 1) continue;
    const int32_t marking = c % kinds;
    if (marking > 6) continue;
    spawn_marking(drops, difficulty, marking, x + (a % 80) + 24, y + (b % 60) - 6);
  }
}

bool spawn_prize_capsule(DropSystem& drops, int32_t x, int32_t y) {
  const int32_t slot = free_capsule(drops, kCapsuleSlots);
  if (slot < 0) return false;
  // Prize capsules fall at a fixed 3 pixels per tick, whatever the difficulty.
  start_capsule(drops.capsules[slot], kKindPrize, x + 6, y, 3 * 65536);
  return true;
}

int32_t spawn_gem(DropSystem& drops, GameRandom& random, int32_t tag, int32_t x, int32_t y) {
  ItemSlot* slot = claim_item(drops, x + 4, y);
  if (slot == nullptr) return 0;
  ItemSlot& g = *slot;
  g.variant = draw_variant(random, tag);
  g.countdown = int8_t(tag);
  g.item_type = kItemGem;
  g.active = 1;
  // The result is 0 when no slot was free, -255 when bit 7 of the tag is set, and 1 otherwise.
  return (tag & 0x80) ? -255 : 1;
}

bool spawn_coin(DropSystem& drops, GameRandom& random, int32_t difficulty, int32_t tag, int32_t x, int32_t y) {
  ItemSlot* slot = claim_item(drops, x, y);
  if (slot == nullptr) return false;
  ItemSlot& c = *slot;
  // vx and vy are in 16.16, so these starting speeds are tiny fractions of a pixel. Once both
  // speeds reach 0, the coin falls fall_speed pixels per tick.
  c.vx = -2;
  c.vy = -5;
  c.fall_speed = clamp_difficulty(difficulty) >= 2 ? 2 : 1;
  c.variant = draw_variant(random, tag);
  c.countdown = int8_t(tag);
  c.item_type = kItemCoin;
  c.active = 1;
  return true;
}

bool spawn_sucked_coin(DropSystem& drops, int32_t n, int32_t x, int32_t y) {
  if (n < 0 || n > 3) return false;
  ItemSlot* slot = claim_item(drops, x, y);
  if (slot == nullptr) return false;
  ItemSlot& c = *slot;
  c.vy = kSuckedVy[n];
  c.variant = kSuckedVariant[n];
  c.countdown = kSuckedCountdown[n];
  c.item_type = kItemSuckedCoin;
  c.active = 1;
  return true;
}

int32_t spawn_coin_burst(DropSystem& drops, GameRandom& random, int32_t difficulty, bool sucked_too, int32_t x,
                         int32_t y) {
  const int32_t limit = std::clamp<int32_t>(playfield_params().pickup_slots, 0, kItemSlots);
  int32_t count = 0;
  for (int32_t i = 0; i < limit; ++i) {
    ItemSlot& c = drops.items[i];
    // Fills every free item slot below the pickup limit, and with sucked_too also takes over
    // sucked coins. Each coin costs three draws and one hash.
    if (c.active && !(sucked_too && c.item_type == kItemSuckedCoin)) continue;
    int32_t a = draw(random), b = draw(random);
    // Draws of 40000 and above wrap down, leaving 0..39999 with the lowest 25536 values twice as
    // likely. vx then spans about -9.8..+9.8 pixels per tick and vy about -11.2..+8.3, so the
    // burst leans upward.
    if (a >= 40000) a -= 40000;
    if (b >= 40000) b -= 40000;
    const int32_t countdown = draw(random) % 6;
    c = ItemSlot{};
    c.x = x * 65536;
    c.y = y * 65536;
    c.vx = a * 32 - 640000;
    c.vy = b * 32 - 736000;
    c.fall_speed = clamp_difficulty(difficulty) >= 2 ? 2 : 1;
    c.countdown = int8_t(countdown);
    c.variant = draw_variant(random, countdown);
    c.item_type = kItemCoin;
    c.active = 1;
    ++count;
  }
  return count;
}

void surprise_pickup(DropSystem& drops, GameRandom& random, DropCatch& out) {
  // The no-drop kind gets weight 200 just for this pick, and kind 5 is drawn again until something
  // else comes up. Afterwards the weight and the cache are reset, leaving kKindNoDrop at 0
  // whatever it held before.
  drops.weights[kKindNoDrop] = 200;
  drops.weight_total = 0;
  int32_t kind;
  do {
    kind = walk_kinds(drops, random);
  } while (kind == 5);
  if (kind == kKindNoDrop) {
    // No drop pays out type 20 with value 0.
    out = {20, 0, 0};
  } else {
    out = {kKinds[kind].type, kKinds[kind].value, 0};
  }
  drops.weights[kKindNoDrop] = 0;
  drops.weight_total = 0;
}

bool drops_any_active(const DropSystem& drops) {
  for (const CapsuleSlot& c : drops.capsules) {
    if (c.active) return true;
  }
  for (const ItemSlot& i : drops.items) {
    // Sucked coins are not counted.
    if (i.active && i.item_type != kItemSuckedCoin) return true;
  }
  return false;
}

void items_drift(DropSystem& drops, int32_t ship_x) {
  // Gems slide one pixel per tick towards ship_x - 3 and stop there.
  const int32_t target = ship_x - 3;
  for (ItemSlot& i : drops.items) {
    if (!i.active || i.item_type != kItemGem) continue;
    const int32_t x = i.x >> 16;
    if (x < target) i.x += 65536;
    if (x > target) i.x -= 65536;
  }
}

void sucked_coins_step(DropSystem& drops, bool sucker_alive, int32_t sucker_x, int32_t sucker_y) {
  // While the sucker is dead, its coins stay frozen and their boxes are not updated.
  if (!sucker_alive) return;
  for (ItemSlot& c : drops.items) {
    if (!c.active || c.item_type != kItemSuckedCoin) continue;
    // Closes an eighth of the horizontal gap per tick in whole pixels: a gap of 40 moves 5. Gaps
    // smaller than 8 in either direction move nothing, because the division truncates.
    c.x += ((sucker_x + 26 - (c.x >> 16)) / 8) * 65536;
    c.y += c.vy;
    const int32_t y = c.y >> 16;
    // A coin that rises above the sucker's row is removed; within 6 rows below it, the coin keeps
    // its last box and frame.
    if (y < sucker_y) {
      c.active = 0;
      continue;
    }
    if (y > sucker_y + 6) {
      item_frame_step(c, 6);
      item_box(c);
    }
  }
}

void drops_fall(DropSystem& drops, int32_t difficulty) {
  const int32_t speed = kDefaultFall[clamp_difficulty(difficulty)];
  for (CapsuleSlot& c : drops.capsules) {
    if (!c.active) continue;
    // A capsule's own vy takes precedence over the difficulty speed.
    c.y += c.vy != 0 ? c.vy : speed;
    if ((c.y >> 16) >= kRetireY) {
      c.active = 0;
      continue;
    }
    if (c.kind >= 29 && c.kind <= 32) {
      c.previous_frame = c.frame;
      // Starting from 3, the signed countdown reaches -1 on the fourth tick, so credit capsules
      // change frame every fourth tick across frames 0..5.
      if (int8_t(--c.countdown) < 0) {
        c.countdown = 3;
        c.frame = uint8_t((c.frame + 1) % 6);
      }
    }
    set_box(c.box, capsule_look(c.kind, c.frame), c.x >> 16, c.y >> 16);
    c.drawn = 1;
  }
  for (ItemSlot& i : drops.items) {
    if (!i.active || i.item_type == kItemSuckedCoin) continue;
    // Gems fall at the difficulty speed; coins first lose speed to friction and only fall once
    // both speeds are 0.
    if (i.item_type == kItemGem) {
      i.y += speed;
    } else {
      i.vx = slow_down(i.vx);
      i.vy = slow_down(i.vy);
      i.x += i.vx;
      i.y += i.vy;
      if (i.vx == 0 && i.vy == 0) i.y += int32_t(i.fall_speed) * 65536;
    }
    if ((i.y >> 16) >= kRetireY) {
      i.active = 0;
      continue;
    }
    item_frame_step(i, i.item_type == kItemGem ? 4 : 6);
    item_box(i);
  }
}

int32_t drops_collect(DropSystem& drops, int32_t player, int32_t facing, int32_t offset, DropCatch* out,
                      int32_t max, int32_t x, int32_t y) {
  HitBox ship{};
  ship_hit_box(ship, x, player, facing, offset);
  int32_t n = 0;
  // Items are tested before capsules, and at most max catches are written, so once out is full the
  // rest wait for a later call.
  for (ItemSlot& i : drops.items) {
    if (n >= max) return n;
    if (!i.active || i.item_type == kItemSuckedCoin) continue;
    const int32_t ix = i.x >> 16, iy = i.y >> 16;
    const int32_t reach = i.item_type == kItemCoin ? 8 : 5;
    // A coarse box around the ship's point, with a reach of 8 pixels for coins and 5 for gems. In
    // mask mode, hit_test uses the boxes from the last step instead.
    const bool coarse = ix <= x + 6 && x - 10 <= ix + reach && iy <= y + 17 && y < iy + reach;
    if (!hit_test(coarse, ship, i.box)) continue;
    i.active = 0;
    // Coins report their credits with 2 in the third field, gems report 1 there, and capsules
    // report their type and value with 0.
    out[n++] = i.item_type == kItemCoin ? DropCatch{0, uint32_t(coin_credits(i.variant)), 2} : DropCatch{0, 0, 1};
  }
  for (CapsuleSlot& c : drops.capsules) {
    if (n >= max) return n;
    if (!c.active) continue;
    const int32_t cx = c.x >> 16, cy = c.y >> 16;
    const bool coarse = cx <= x + 6 && x - 10 <= cx + 11 && cy <= y + 17 && y < cy + 11;
    if (!hit_test(coarse, ship, c.box)) continue;
    c.active = 0;
    out[n++] = {c.type, c.value, 0};
  }
  return n;
}

void drops_draw(const DropSystem& drops) {
  for (const CapsuleSlot& c : drops.capsules) {
    if (c.active && c.drawn) {
      // Draws with the picture's real width rather than the rounded blit width.
      blit_in_band(c.box.sheet_x, c.box.sheet_y, c.box.screen_x, c.box.screen_y, c.box.width, c.box.height);
    }
  }
  for (const ItemSlot& i : drops.items) {
    if (i.active && i.drawn) {
      blit_in_band(i.box.sheet_x, i.box.sheet_y, i.box.screen_x, i.box.screen_y, i.box.width, i.box.height);
    }
  }
}

int32_t coin_credits(int32_t variant) { return kCoinCredits[variant & 3]; }

// Out-of-range kinds return false and leave the outputs unchanged; any other kind gives its
// frame-0 picture.
bool drop_kind_rect(int32_t kind, int32_t& sx, int32_t& sy, int32_t& w, int32_t& h) {
  if (kind < 0 || kind >= kDropKinds) return false;
  const Look look = capsule_look(kind, 0);
  sx = look.x;
  sy = look.y;
  w = look.w;
  h = look.h;
  return true;
}

}  // namespace szorbix
