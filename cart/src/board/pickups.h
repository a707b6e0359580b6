// Pickups: what a caught capsule does to the purse, ship and loadout, how it is announced, and the
// pickup banner that flies its name across the board.
#pragma once

#include <cstddef>
#include <cstdint>

#include "motion_script.h"
#include "sound.h"

namespace szorbix {

struct GameState;
struct InputFrame;
struct GameRandom;
struct Purse;
struct Loadout;
struct ShipState;

enum PickupEvent : int32_t {
  kEventNone = 0,
  kEventBoardSkip = 1,
  kEventCollectGems = 2,
  kEventCollectCoins = 3,
  kEventSquadFirst = 4,
  kEventSquadSecond = 5,
  kEventSurprise = 6,
  kEventScope = 7,
};

struct Announcement {
  int32_t name;  // banner name index, -1 none
  Sound sounds[4];
  uint8_t count;
  uint8_t path;  // 1: start the sounds at once
};

struct PickupBanner {
  int32_t name;
  MotionScript script;
  int16_t x;
  int16_t y;
  uint8_t script_byte;
  uint32_t colour_set;
  uint8_t flying;
  uint8_t visible;
  uint16_t shown;
};

inline constexpr int kPickupNames = 34;
inline constexpr uint16_t kBannerScript = 298;

int32_t apply_pickup(Purse& purse, Loadout& loadout, ShipState& ship, uint32_t type, uint32_t value,
                     uint32_t random, uint8_t no_armour, int32_t& score, int32_t& event);
bool extra_life_or_bonus(Purse& purse, ShipState& ship, int32_t& score, uint8_t no_armour);

Announcement announce_pickup(uint32_t type, uint32_t value, int32_t result);
Announcement announce_reward(uint32_t type, uint32_t value, int32_t flag, int32_t result);
void voice_variant(Announcement& a, uint32_t type, uint32_t value);
// Plays the announcement's sounds on its path.
void play_announcement(const Announcement& a);

void banner_init(PickupBanner& banner);
void pickup_banner_reset(PickupBanner& banner);
void banner_show(PickupBanner& banner, int32_t name, bool suppressed);
void banner_show_for_player(PickupBanner& banner, int32_t name, bool suppressed, int32_t player_colour);
void banner_step(PickupBanner& banner, GameRandom& random);
bool banner_busy(const PickupBanner& banner);
void banner_hide(PickupBanner& banner);
void banner_clear_shown(PickupBanner& banner);
void set_shot_names(bool flag);
const char* pickup_name(const PickupBanner& banner);
// The banner's name in its colour set at its place, while it is visible.
void draw_pickup_banner(const PickupBanner& banner);
const char* pickup_name_of(int32_t index);
// The continue screen's prompt, yes or no, naming the player (0 or 1) it asks; written into `out`.
const char* continue_prompt(bool yes, int32_t player, char* out, size_t size);
int32_t pickup_name_class(int32_t index);
Sound pickup_name_voice(int32_t index);

void set_word_replacement(bool flag);
// Copies a text holding "SCOPE" into the buffer with each "SCOPE" read as "SCOOP"; otherwise the text itself.
const char* replace_words(const char* text, char* buffer, size_t buffer_size);

int32_t player_colour(int32_t player);

// One tick of catching for a player whose ship is up: coins pay the purse, gems score, capsules apply
// their pickups and announce them. Returns the last event raised for the phase machine (0 none).
int32_t catch_drops(GameState& game, int32_t player, bool voice_variants);
// Applies one caught capsule for a player as the board does: the weapon-part bookkeeping before and
// after, the surprise turned into its pickup, and the announcement. Returns the event raised.
int32_t take_pickup(GameState& game, int32_t player, uint32_t type, uint32_t value, bool voice_variants);

}  // namespace szorbix
