// The drop system: capsules, coins and gems that destroyed enemies leave for the ship to catch.
#pragma once

#include <cstdint>

#include "collision.h"

namespace szorbix {

struct GameState;
struct InputFrame;
struct GameRandom;

inline constexpr int kCapsuleSlots = 5;
inline constexpr int kItemSlots = 21;
inline constexpr int kWeightedKinds = 37;  // kinds 0..34, then the extra kinds 43 and 44
inline constexpr int kDropKinds = 45;
inline constexpr int32_t kKindNoDrop = 34;
inline constexpr int32_t kKindPrize = 42;

enum ItemType : int32_t { kItemGem = 0, kItemCoin = 1, kItemSuckedCoin = 2 };

struct CapsuleSlot {
  int32_t x, y;   // 16.16
  int32_t vy;     // 16.16; 0 means the default fall speed
  uint32_t type;
  uint32_t value;
  uint8_t kind;
  uint8_t frame;
  uint8_t previous_frame;
  uint8_t countdown;
  HitBox box;
  uint8_t drawn;
  uint8_t active;
};

struct ItemSlot {
  int32_t x, y, vx, vy;  // 16.16
  int16_t fall_speed;    // whole pixels per tick
  uint8_t variant;
  uint8_t frame;
  uint8_t previous_frame;
  int8_t countdown;
  HitBox box;
  uint8_t drawn;
  int32_t item_type;
  uint8_t active;
};

struct DropSystem {
  CapsuleSlot capsules[kCapsuleSlots];
  ItemSlot items[kItemSlots];
  uint16_t weights[kWeightedKinds];
  uint16_t weight_total;
};

// One caught thing: capsules report {type, value, 0}; coins {0, credits, 2}; gems {0, 0, 1}.
struct DropCatch {
  uint32_t type;
  uint32_t value;
  int32_t kind;
};

void drops_init(DropSystem& drops);
// Applies the house settings that change the weights: armour capsules and the ENHANCED extra kinds.
void drops_configure(DropSystem& drops, bool armour, bool enhanced);
void drops_clear(DropSystem& drops);
void drops_clear_all(DropSystem& drops);
void drops_after_death(DropSystem& drops);
void drops_clear_drawn(DropSystem& drops);
int32_t free_item_count(const DropSystem& drops);
uint16_t weight_total(DropSystem& drops);
void time_weights_up(DropSystem& drops);
void time_weights_reset(DropSystem& drops);
void armour_weight(DropSystem& drops, bool on);
void extra_weights(DropSystem& drops, bool on);

// The weighted walk over the kinds for a draw w (already reduced modulo the total).
int32_t weighted_kind(const DropSystem& drops, uint32_t w);
uint32_t drop_kind_type(int32_t kind);
uint32_t drop_kind_value(int32_t kind);

bool drops_maybe_spawn(DropSystem& drops, GameRandom& random, int32_t difficulty, int32_t mode, int32_t letter,
                       int32_t x, int32_t y);
bool spawn_marking(DropSystem& drops, int32_t difficulty, int32_t marking, int32_t x, int32_t y);
bool spawn_random_marking(DropSystem& drops, GameRandom& random, int32_t difficulty, int32_t kinds, int32_t x,
                          int32_t y);
void spawn_marking_shower(DropSystem& drops, GameRandom& random, int32_t difficulty, int32_t kinds, int32_t x,
                          int32_t y);
bool spawn_prize_capsule(DropSystem& drops, int32_t x, int32_t y);
int32_t spawn_gem(DropSystem& drops, GameRandom& random, int32_t tag, int32_t x, int32_t y);
bool spawn_coin(DropSystem& drops, GameRandom& random, int32_t difficulty, int32_t tag, int32_t x, int32_t y);
bool spawn_sucked_coin(DropSystem& drops, int32_t n, int32_t x, int32_t y);
int32_t spawn_coin_burst(DropSystem& drops, GameRandom& random, int32_t difficulty, bool sucked_too, int32_t x,
                         int32_t y);
void surprise_pickup(DropSystem& drops, GameRandom& random, DropCatch& out);
bool drops_any_active(const DropSystem& drops);
void items_drift(DropSystem& drops, int32_t ship_x);
void sucked_coins_step(DropSystem& drops, bool sucker_alive, int32_t sucker_x, int32_t sucker_y);
void drops_fall(DropSystem& drops, int32_t difficulty);
int32_t drops_collect(DropSystem& drops, int32_t player, int32_t facing, int32_t offset, DropCatch* out,
                      int32_t max, int32_t x, int32_t y);
void drops_draw(const DropSystem& drops);
// The sheet rectangle of a drop kind's capsule picture (the first frame of an animated one).
bool drop_kind_rect(int32_t kind, int32_t& sx, int32_t& sy, int32_t& w, int32_t& h);

// Credits of a coin by its variant.
int32_t coin_credits(int32_t variant);

}  // namespace szorbix
