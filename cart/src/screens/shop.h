// The shop between waves and the game's secrets: the item list, buying into the purse, ship and
// loadout, and the chooser of numbered hint pages.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;
struct PlayerRecord;
struct Purse;
struct HashRandomState;
struct ExtraLifeChoice;

inline constexpr int kShopTwinkles = 70;
inline constexpr int kShopItems = 16;
inline constexpr int kShopItemsExtended = 17;
inline constexpr uint32_t kShopMinimumCredits = 50;
inline constexpr int kSecretPages = 14;
inline constexpr int kSecretPagesExtended = 15;

struct ShopState {
  int32_t cursor;  // list entry; the exit line is the entry after the last item
  int16_t input_delay;
  uint8_t pace;    // ticks until the next input step
  int16_t pause;   // input delay to apply at the next step
  uint8_t opening;
  uint8_t bought;
  uint8_t rank_done;  // for one tick: a rank marker raised the rank
  uint8_t twinkles[kShopTwinkles];
  uint8_t no_armour;
  uint8_t extended;   // the 17-item list and the stock checks
  uint8_t life_waiting;  // the extra-life choice opened from the shop
  uint8_t leave_asked;   // QUIT pressed in the visit, kept until a step reads it
  uint8_t reserved[6];
};

struct ShopVisitQueue {
  uint8_t pending;  // bit 0 player one, bit 1 player two
  uint8_t resume_player;
  uint8_t active;
};

struct SecretChooser {
  int32_t choice;
  int32_t state;  // 0 closed, 1 choosing, 2 showing a page
  int16_t delay;
  int16_t display_time;
};

enum ShopAction : int32_t {
  kShopWeapon = 0,
  kShopWeaponSuper = 1,
  kShopMultiplierTime = 2,
  kShopArmour = 3,
  kShopExtraLife = 4,
  kShopRankMarker = 5,
  kShopGameSecret = 6,
  kShopAutoFire = 7,
  kShopSpeed = 8,
  kShopLessSpeed = 9,
  kShopBullet = 10,
  kShopExtraDamage = 11,
};

struct ShopItem {
  int32_t id;
  uint32_t price;
  int32_t action;
  uint32_t value;  // weapon bit, or multiplier ticks
  const char* name;
  uint8_t power;   // shot power of a weapon item
};

// One tick of shop input for the visiting player.
struct ShopInput {
  int32_t dx;
  int32_t dy;
  uint8_t fire;  // held
  uint8_t leave;
  uint8_t fire_pressed;
};

void shop_reset_tables();
void shop_init(ShopState& shop);
void set_no_armour(ShopState& shop, bool flag);
void set_extended(ShopState& shop, bool flag);
// `armour`: the armour items are on sale.
void shop_configure(ShopState& shop, bool armour, bool enhanced);

bool shop_affordable(const Purse& purse);
void shop_open(ShopState& shop, HashRandomState& random);
// One tick of a visit; false when the visit ends. `life_choice` is the two-player extra-life choice,
// null when it is not available.
bool shop_step(ShopState& shop, const ShopInput& input, PlayerRecord& player, HashRandomState& random,
               SecretChooser& chooser, ExtraLifeChoice* life_choice);
bool shop_ready(const ShopState& shop);
int32_t shop_exit_index(const ShopState& shop);
// The item of a list entry; null for the exit line or outside the list.
const ShopItem* shop_item(const ShopState& shop, int32_t index);
int32_t pace_ticks();
int32_t secret_page_count(const ShopState& shop);

// True in the tick the chooser closes.
bool secret_chooser_step(SecretChooser& chooser, const ShopInput& input, int32_t pages);
void shop_draw(const ShopState& shop, const Purse& purse, const SecretChooser& chooser, int32_t player_number);
void secret_chooser_draw(const SecretChooser& chooser, bool extended, bool preservation);

// The phase machine's side: the input of the visiting player and the game's twinkle random state.
ShopInput shop_input_for(const GameState& game, const InputFrame& input);

}  // namespace szorbix
