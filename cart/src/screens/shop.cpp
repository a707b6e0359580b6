/*
 * Runs a shop visit and the game-secret chooser. Each shop_step tick passes through gates in
 * order: an open secret chooser or a pending extra-life choice takes the tick, then the pace
 * countdown, then a queued pause that becomes input_delay, then the opening wait, and only then
 * input. A purchase either counts at once or opens a chooser whose close counts it. Refusals,
 * cursor moves and purchases all queue a kStepPause. The draw functions read the same ShopState
 * and SecretChooser without changing them.
 */
#include "shop.h"

#include <cstdio>

#include "actors.h"
#include "blitter_text.h"
#include "game_state.h"
#include "house_settings.h"
#include "info_screens.h"
#include "input_screens.h"
#include "player_input.h"
#include "players.h"
#include "sound.h"
#include "video_mode.h"
#include "weapons.h"

namespace szorbix {
namespace {

// Used as the input delay after a cursor move, a refusal or a purchase, and as the secret
// chooser's wait between steps.
constexpr int16_t kStepPause = 8;
// The opening visit ignores input until this delay, set through the pause, has run down.
constexpr int16_t kOpeningPause = 50;

// The list in its classic order; the ENHANCED list puts EXTRA DAMAGE after entry 12.
constexpr ShopItem kItems[kShopItems] = {
    {0, 3000, kShopWeapon, 256, "WAR.I. PLASMA", 4},
    {1, 2000, kShopWeapon, 128, "LASER BEAM", 3},
    {2, 1500, kShopMultiplierTime, 500, "EXTRA TIME", 0},
    {3, 1000, kShopGameSecret, 0, "GAME SECRET", 0},
    {4, 990, kShopWeapon, 64, "PLASMA", 3},
    {5, 750, kShopWeapon, 32, "FIRE BALLS", 3},
    {6, 600, kShopArmour, 0, "ARMOUR", 0},
    {7, 500, kShopWeaponSuper, 16, "SUPER WEAPON", 4},
    {8, 400, kShopExtraLife, 0, "EXTRA LIFE", 0},
    {9, 300, kShopRankMarker, 0, "RANK MARKER", 0},
    {10, 250, kShopAutoFire, 0, "AUTO FIRE UNIT", 0},
    {11, 200, kShopWeapon, 4, "TRIPLE SHOOT", 3},
    {12, 150, kShopLessSpeed, 0, "LESS SPEED", 0},
    {13, 100, kShopWeapon, 2, "DOUBLE SHOOT", 2},
    {14, 75, kShopBullet, 0, "EXTRA BULLET", 0},
    {15, 50, kShopSpeed, 0, "EXTRA SPEED", 0},
};
// In the extended list this item sits at entry 13 and every later classic item moves one entry
// down, as shop_item maps it.
constexpr ShopItem kExtraDamage = {16, 125, kShopExtraDamage, 0, "EXTRA DAMAGE", 0};
constexpr int kExtraDamageEntry = 13;

// Hint pages: up to five lines from y 116, eight rows apart; an empty text leaves its line blank.
struct HintPage {
  // Lines left out of an initialiser are null and end the page, while an empty string keeps its
  // line's place as a blank row.
  const char* lines[5];
};
constexpr HintPage kHints[kSecretPagesExtended] = {
    {{"CATCHING A SKULL WILL ADD", "TO THE CHANCES THAT EXTRA", "LIFE AND CASH MULTIPLYER", "BONUSES APPEAR!!!!"}},
    {{"BY SHOOTING THE HURRY-UP", "SHIP YOU CAN COLLECT THE", "RANK MARKINGS THAT YOU", "ARE MISSING!!"}},
    {{"WHEN A SMART BOMB HAVE", "EXPLODED AND THE GEMS ARE", "FALLING DOWN. YOU CAN", "COLLECT THEM BY HOLDING",
      "DOWN THE JOYSTICK!"}},
    {{"IF YOU HAVE A MULTIPLY WHEN", "ENTERING THE METEOR-STORM", "YOU MAY GET A LOT OF POINTS"}},
    {{"CATCHING A WARP-ICON IN AN", "ALIEN STAGE WITH A BONUS", "LEVEL. WILL GIVE YOU A", "PERFECT BONUS SCORE!!"}},
    {{"RED. GREEN AND BLUE SKULLS.", "WILL GIVE YOU A VERY GOOD", "WEAPON. FULL FIRE POWER AND",
      "THE BEST SHIP SPEED!!!"}},
    {{"WHEN THE HURRY-UP SHIP HAVE", "APPEARED 8 TIMES. A MONEY", "SHIP WILL APPEAR. SHOOTING",
      "THIS SHIP CAN GIVE YOU A", "LOT OF MONEY!!!"}},
    {{"IF YOU HAVE ONE WEAPON", "TYPE AND CATCH THE SAME", "WEAPON. YOU WILL GET SOME", "MORE FIREPOWER!"}},
    {{"COMPLETING THE METEOR-STORM", "WILL GIVE YOU 100000 POINTS", "AND 1000 IN CASH!!!", "",
      "AND IF YOU... HMM.. HE HE.."}},
    {{"YOU CAN FIGURE OUT WHAT", "SKULL YOU HAVE NOT TAKEN BY", "LOOKING AT THE COLOR OF THE",
      "METEORS IN THE METEOR-STORM"}},
    {{"IF YOU HAVE CAUGHT TWO", "ALIENS AND THE SCOPE IS", "ACTIVE. YOU CAN GET A LOT", "OF POINTS BY BOUNCHING THE",
      "ALIENS OF THE SCREEN!!"}},
    {{"IF YOU HAVE THE RANK OF", "ADMIRAL AND YOU BUY MORE", "RANK MARKINGS YOU WILL GET.", "",
      "1.000.000 POINTS"}},
    {{"HAVING A MULTIPLY ACTIVE", "WHEN COMPLETING THE GAME.", "WILL GIVE YOU A LOT", "OF POINTS."}},
    {{"IF YOU HAVE ALL THE RANK", "MARKINGS FOR A NEW RANK.", "AND THAN BUY MORE RANK", "MARKINGS. YOU WILL INSTEAD",
      "BUY A NEW RANK!!"}},
    {{"", "", "LOOK, A SHOOTING STAR!"}},
};
constexpr int kCentredHintPage = 11;  // its last line is centred
constexpr int32_t kHintX = 47;
constexpr int32_t kHintTop = 116;
// The frame spans x 39..279: (279 - 39) / 8 - 1 gives 29 inner cells between the two corner
// glyphs.
constexpr int32_t kFrameLeft = 39;
constexpr int32_t kFrameRight = 279;
constexpr int32_t kFrameTop = 100;
constexpr int32_t kFrameBottom = 164;

// The list length doubles as the exit line's index, 16 classic or 17 extended.
int32_t list_length(const ShopState& shop) { return shop.extended ? kShopItemsExtended : kShopItems; }

void new_twinkles(ShopState& shop, HashRandomState& random) {
  // Refills all kShopTwinkles glyph numbers, so the border changes at each paced step and on every
  // purchase, refusal or move.
  for (uint8_t& t : shop.twinkles) t = uint8_t(hash_random5(random));
}

void count_purchase(ShopState& shop, HashRandomState& random) {
  // Counting a purchase sets the bought flag, plays the till sound and restarts the pace, and it
  // queues kStepPause so the next input waits.
  shop.bought = 1;
  start_sound(Sound::kaching);
  new_twinkles(shop, random);
  shop.pace = uint8_t(pace_ticks());
  shop.pause = kStepPause;
}

bool out_of_stock(const ShopState& shop, const ShopItem& item, const PlayerRecord& player) {
  // Stock limits only apply to the extended list; the classic list sells an item whenever credits
  // allow.
  if (!shop.extended) return false;
  switch (item.action) {
    case kShopArmour: return armour_full(player.ship);
    case kShopAutoFire: return autofire(player.loadout);
    case kShopSpeed: return speed_full(player.loadout);
    case kShopBullet: return bullets_full(player.loadout);
    case kShopExtraDamage: return extra_damage_full(player.loadout);
    default: return false;
  }
}

// Carries out a paid item; true when a chooser opened and will count the purchase when it closes.
bool carry_out(ShopState& shop, const ShopItem& item, PlayerRecord& player, SecretChooser& chooser,
               ExtraLifeChoice* life_choice) {
  switch (item.action) {
    case kShopWeapon:
    case kShopWeaponSuper: set_weapon_powered(player.loadout, uint16_t(item.value), item.power); break;
    case kShopMultiplierTime: add_multiplier_time(player.purse, uint16_t(item.value)); break;
    case kShopArmour: add_armour_if(player.ship, shop.no_armour); break;
    case kShopExtraLife:
      // With a two-player choice available the life is not given here: life_waiting holds the
      // visit until the choice goes inactive, and only then is the purchase counted.
      if (life_choice != nullptr) {
        life_choice->active = 1;
        shop.life_waiting = 1;
        return true;
      }
      extra_life(player.purse, &player.ship, &player.score, shop.no_armour);
      break;
    // rank_done stays set for this tick only, because shop_step clears it at the start of the next
    // one.
    case kShopRankMarker: shop.rank_done = buy_rank_mark(player.purse) ? 1 : 0; break;
    case kShopGameSecret:
      chooser.state = 1;
      chooser.delay = kStepPause;
      // A choice left over from a longer page list, such as 14 when the classic list has 14 pages
      // (0..13), is reset to the first page.
      if (chooser.choice < 0 || chooser.choice >= secret_page_count(shop)) chooser.choice = 0;
      screen_on_show(Screen::kSecretChooser);
      return true;
    case kShopAutoFire: set_autofire(player.loadout); break;
    case kShopSpeed: add_speed(player.loadout); break;
    case kShopLessSpeed: speed_down(player.loadout); break;
    case kShopBullet: add_bullet(player.loadout); break;
    case kShopExtraDamage: add_extra_damage(player.loadout); break;
    default: break;
  }
  return false;
}

void buy(ShopState& shop, const ShopItem& item, PlayerRecord& player, HashRandomState& random,
         SecretChooser& chooser, ExtraLifeChoice* life_choice) {
  // spend_credits comes last, so short-circuiting means an armour or out-of-stock refusal takes no
  // credits. Credits are spent only when the item is then carried out.
  const bool refused = (shop.no_armour && item.action == kShopArmour) || out_of_stock(shop, item, player) ||
                       !spend_credits(player.purse, item.price);
  if (refused) {
    start_sound(Sound::clank);
    shop.input_delay = kStepPause;
    new_twinkles(shop, random);
    return;
  }
  if (!carry_out(shop, item, player, chooser, life_choice)) count_purchase(shop, random);
}

int32_t text_offset() { return by_standard(0, 20); }
int32_t line_height() { return by_standard(9, 8); }

// A decimal number whose last digit sits at `last_x`.
void draw_number_ending_at(int set, uint32_t n, int32_t last_x, int32_t y) {
  char digits[12];
  const int len = std::snprintf(digits, sizeof digits, "%u", n);
  draw_text(set, digits, last_x - 8 * (len - 1), y);
}

void draw_hint_page(int page, bool preservation) {
  // The PRESERVATION pages 9 and 12 set their last line lower and grow the frame to match.
  int32_t last_drop = 0;
  // Page indices 8 and 11 (the PRESERVATION pages 9 and 12) drop their last line by 8 and 16 rows,
  // and the frame's bottom moves with it.
  if (preservation && page == 8) last_drop = 8;
  if (preservation && page == kCentredHintPage) last_drop = 16;
  const int32_t up = text_offset();
  const int32_t bottom = kFrameBottom + last_drop;
  const int32_t inner = (kFrameRight - kFrameLeft) / 8 - 1;
  char edge[40];
  char side[40];
  edge[0] = '&';
  side[0] = '|';
  // The edge row is a corner, 29 tildes and a corner, 31 glyphs plus a terminator, which fits the
  // 40-byte buffers.
  for (int32_t i = 1; i <= inner; ++i) {
    edge[i] = '~';
    side[i] = ' ';
  }
  edge[inner + 1] = '&';
  side[inner + 1] = '|';
  edge[inner + 2] = side[inner + 2] = '\0';
  draw_text(2, edge, kFrameLeft, kFrameTop - up);
  // Side rows are drawn every 8 rows below the top edge: with bottom 164 these are 108 to 156,
  // seven rows; with bottom 180 they run to 172.
  for (int32_t y = kFrameTop + 8; y < bottom; y += 8) draw_text(2, side, kFrameLeft, y - up);
  draw_text(2, edge, kFrameLeft, bottom - up);

  const HintPage& hint = kHints[page];
  int last = 4;
  while (last > 0 && hint.lines[last] == nullptr) --last;
  for (int i = 0; i <= last; ++i) {
    const char* text = hint.lines[i];
    if (text == nullptr || text[0] == '\0') continue;
    const int32_t y = kHintTop + 8 * i + (i == last ? last_drop : 0) - up;
    if (page == kCentredHintPage && i == last) {
      // kHintX + 29 * 4 is the middle of a 29-glyph line, 163, so the centred line sits within the
      // frame's inner width.
      draw_text_centred(1, text, kHintX + 29 * 4, y);
    } else {
      draw_text(1, text, kHintX, y);
    }
  }
}

}  // namespace

// The shop's tables are constant, so there is nothing to reset.
void shop_reset_tables() {}

void shop_init(ShopState& shop) {
  shop = ShopState{};
  // A fresh shop has its cursor on the classic list's exit line.
  shop.cursor = kShopItems;
}

void set_no_armour(ShopState& shop, bool flag) { shop.no_armour = flag ? 1 : 0; }

void set_extended(ShopState& shop, bool flag) {
  shop.extended = flag ? 1 : 0;
  // Switching the extended list off shrinks the list from 17 to 16, so a cursor at 17 is pulled
  // back onto the exit line.
  if (shop.cursor > shop_exit_index(shop)) shop.cursor = shop_exit_index(shop);
}

void shop_configure(ShopState& shop, bool armour, bool enhanced) {
  set_no_armour(shop, !armour);
  set_extended(shop, enhanced);
}

bool shop_affordable(const Purse& purse) { return purse.credits >= kShopMinimumCredits; }

// Keeps only the two configuration flags across the reset. The visit opens with the cursor on the
// exit line and a kOpeningPause waiting to become input_delay.
void shop_open(ShopState& shop, HashRandomState& random) {
  const uint8_t no_armour = shop.no_armour;
  const uint8_t extended = shop.extended;
  shop = ShopState{};
  shop.no_armour = no_armour;
  shop.extended = extended;
  shop.cursor = shop_exit_index(shop);
  shop.opening = 1;
  new_twinkles(shop, random);
  shop.pace = uint8_t(pace_ticks());
  shop.pause = kOpeningPause;
}

bool shop_step(ShopState& shop, const ShopInput& input, PlayerRecord& player, HashRandomState& random,
               SecretChooser& chooser, ExtraLifeChoice* life_choice) {
  // input_delay counts down on every tick, including those spent waiting on the pace.
  shop.rank_done = 0;
  if (shop.input_delay > 0) --shop.input_delay;

  if (chooser.state != 0) {
    if (secret_chooser_step(chooser, input, secret_page_count(shop))) count_purchase(shop, random);
    // While the chooser stays open it is reported as shown; in the tick it closes the purchase is
    // counted and the shop returns.
    if (chooser.state != 0) screen_on_show(Screen::kSecretChooser);
    return true;
  }
  if (shop.life_waiting) {
    // A missing choice ends the wait at once, as does an inactive one.
    if (life_choice == nullptr || !life_choice->active) {
      shop.life_waiting = 0;
      count_purchase(shop, random);
    }
    return true;
  }

  // The shop looks at its input at its paced steps only; what is pressed in between waits for the next.
  if (shop.pace > 1) {
    --shop.pace;
    screen_waits(Delay::kShopPace);
    return true;
  }
  // This is an input step; after it the pace restarts, unless a branch returns early.
  shop.pace = 0;

  // A queued pause becomes input_delay one step later. A cursor move returns before the pace
  // restarts, so its pause is taken on the very next tick.
  if (shop.pause != 0) {
    shop.input_delay = shop.pause;
    new_twinkles(shop, random);
    shop.pause = 0;
    screen_waits(Delay::kShopPause);
    return true;
  }
  if (shop.opening) {
    screen_waits(Delay::kShopPause);
    // When the opening delay has run out, a further kStepPause is queued before input counts.
    if (shop.input_delay == 0) {
      shop.opening = 0;
      shop.input_delay = kStepPause;
    }
  } else if (shop.input_delay == 0) {
    // The visit ends on a leave request or when the purse holds fewer than kShopMinimumCredits,
    // both checked only when input is accepted.
    if (input.leave || !shop_affordable(player.purse)) return false;
    const int32_t exit = shop_exit_index(shop);
    // Holding FIRE blocks movement. The cursor wraps: up from entry 0 goes to the exit line, and
    // down from the exit line goes to entry 0.
    if (!input.fire && input.dy != 0) {
      shop.cursor += input.dy > 0 ? 1 : -1;
      if (shop.cursor > exit) shop.cursor = 0;
      if (shop.cursor < 0) shop.cursor = exit;
      start_sound(Sound::cursor, SoundStart::now);
      shop.pause = kStepPause;
      new_twinkles(shop, random);
      return true;
    }
    if (input.fire) {
      const ShopItem* item = shop_item(shop, shop.cursor);
      // The exit line has no item, so FIRE on it ends the visit.
      if (item == nullptr) return false;
      buy(shop, *item, player, random, chooser, life_choice);
      return true;
    }
  } else {
    screen_waits(Delay::kShopPause);
  }
  new_twinkles(shop, random);
  shop.pace = uint8_t(pace_ticks());
  shop.pause = 0;
  return true;
}

bool shop_ready(const ShopState& shop) {
  // Ready means no wait of more than one tick is left and the opening is over.
  return shop.pace <= 1 && shop.input_delay <= 1 && shop.pause == 0 && shop.opening == 0;
}

int32_t shop_exit_index(const ShopState& shop) { return list_length(shop); }

const ShopItem* shop_item(const ShopState& shop, int32_t index) {
  if (index < 0 || index >= list_length(shop)) return nullptr;
  // Extended mapping: entries 0..12 read kItems directly, 13 is EXTRA DAMAGE, and entry 14 reads
  // kItems[13].
  if (!shop.extended || index < kExtraDamageEntry) return &kItems[index];
  if (index == kExtraDamageEntry) return &kExtraDamage;
  return &kItems[index - 1];
}

int32_t pace_ticks() { return by_standard(6, 7); }

int32_t secret_page_count(const ShopState& shop) { return shop.extended ? kSecretPagesExtended : kSecretPages; }

bool secret_chooser_step(SecretChooser& chooser, const ShopInput& input, int32_t pages) {
  if (chooser.delay > 0) {
    --chooser.delay;
    screen_waits(chooser.state == 2 ? Delay::kSecretPage : Delay::kSecretChooserStep);
    return false;
  }
  if (chooser.state == 1) {
    if (input.dx != 0) {
      // Adding pages - 1 steps left without a negative modulo: from choice 0 with 14 pages, left
      // gives 13.
      chooser.choice = (chooser.choice + (input.dx > 0 ? 1 : pages - 1)) % pages;
      chooser.delay = kStepPause;
    } else if (input.fire) {
      chooser.state = 2;
      // Choosing a page waits 25 ticks, then shows it for at most 3000 ticks.
      chooser.delay = 25;
      chooser.display_time = 3000;
    }
    return false;
  }
  if (chooser.state == 2) {
    // The page stays until FIRE is pressed anew: the FIRE that chose it, held on, does not close it.
    if (chooser.display_time > 0) --chooser.display_time;
    if (input.fire_pressed || chooser.display_time == 0) {
      chooser.state = 0;
      return true;
    }
  }
  return false;
}

void shop_draw(const ShopState& shop, const Purse& purse, const SecretChooser& chooser, int32_t player_number) {
  // An open chooser replaces the whole shop picture.
  if (chooser.state != 0) {
    secret_chooser_draw(chooser, shop.extended != 0, !edition_not_preservation(house_get(kHouseEdition)));
    return;
  }
  const int32_t lh = line_height();
  // The extended list raises everything by one more line height to make room for its 17th row.
  const int32_t up = text_offset() + (shop.extended ? lh : 0);
  // The twinkle border uses all 70 entries: 0..33 above the title, 36..69 below it, and 34 and 35
  // at the title row's two ends.
  for (int i = 0; i < 34; ++i) {
    draw_twinkle(shop.twinkles[i], 24 + 8 * i, 33 - up);
    draw_twinkle(shop.twinkles[36 + i], 24 + 8 * i, 49 - up);
  }
  draw_twinkle(shop.twinkles[34], 24, 41 - up);
  draw_twinkle(shop.twinkles[35], 288, 41 - up);
  draw_text(1, "SORVAN  TAX FREE  SHOP", 72, 41 - up);

  char who[] = "PLAYER 1, YOU HAVE";
  // Only the last digit of the player number is written into the fixed text.
  who[7] = char('0' + (player_number % 10));
  draw_text(0, who, 24, 61 - up);
  draw_number_ending_at(0, purse.credits, 216, 61 - up);
  draw_text(0, "CREDITS", 232, 61 - up);

  for (int32_t i = 0; i < list_length(shop); ++i) {
    const ShopItem* item = shop_item(shop, i);
    const int32_t y = 73 + i * lh - up;
    // The line under the cursor is drawn in glyph set 0 and the others in set 2, the same as the
    // exit line.
    draw_number_ending_at(shop.cursor == i ? 0 : 2, item->price, 112, y);
    const bool weapon = item->action == kShopWeapon || item->action == kShopWeaponSuper;
    // Extended lists name weapon items after the weapon that their bit value selects, rather than
    // after the fixed item name.
    const char* name = shop.extended && weapon ? weapon_info(weapon_bit_kind(item->value)).name : item->name;
    draw_text(1, name, 152, y);
  }
  const bool on_exit = shop.cursor == shop_exit_index(shop);
  draw_text(on_exit ? 0 : 2, "E X I T   T H E   S H O P", 64, by_standard(221, 206) - text_offset());
}

void secret_chooser_draw(const SecretChooser& chooser, bool extended, bool preservation) {
  const int32_t up = text_offset();
  if (chooser.state == 2) {
    const int32_t pages = extended ? kSecretPagesExtended : kSecretPages;
    if (chooser.choice >= 0 && chooser.choice < pages) draw_hint_page(chooser.choice, preservation);
    return;
  }
  draw_text(1, " PLEASE CHOOSE A SECRET ", 64, 114 - up);
  draw_text(1, " ", 64, 122 - up);
  draw_text(2, " ~~~~~~~~~~~~~~~~~~~~~~ ", 64, 130 - up);
  draw_text(2, "  ", 64, 138 - up);
  draw_text(2, "  ", 64, 146 - up);
  // Fifteen extended pages need a third row of labels (p / 7 reaches 2), so the box gains a blank
  // row and its bottom edge moves down 8.
  if (extended) draw_text(2, "  ", 64, 154 - up);
  draw_text(2, " ~~~~~~~~~~~~~~~~~~~~~~ ", 64, (extended ? 162 : 154) - up);
  const int32_t pages = extended ? kSecretPagesExtended : kSecretPages;
  for (int32_t p = 0; p < pages; ++p) {
    char label[4];
    if (extended) {
      // "%02d " gives labels such as "01 ", three glyphs and a terminator, which fits label[4];
      // the classic list pads with a space instead.
      std::snprintf(label, sizeof label, "%02d ", int(p + 1));
    } else {
      std::snprintf(label, sizeof label, "%2d ", int(p + 1));
    }
    const int32_t x = 80 + 24 * (p % 7);
    const int32_t y = 138 + 8 * (p / 7);
    draw_text(chooser.choice == p ? 0 : 2, label, x, y - up);
  }
}

ShopInput shop_input_for(const GameState& game, const InputFrame& input) {
  // The second player's controls are read only when both play at once and player two is visiting
  // the shop.
  const bool second = two_at_once(game) && game.current_player == 1;
  ShopInput in{};
  in.dx = second ? input.p2_dx : input.p1_dx;
  in.dy = second ? input.p2_dy : input.p1_dy;
  in.fire = (second ? input.p2_fire_held : input.p1_fire_held) ? 1 : 0;
  in.fire_pressed = (second ? input.p2_fire_pressed : input.p1_fire_pressed) ? 1 : 0;
  // A leave request comes either from QUIT pressed in this frame or from one kept in leave_asked.
  in.leave = input.quit_pressed || game.shop.leave_asked;
  return in;
}

}  // namespace szorbix
