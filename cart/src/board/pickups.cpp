/*
 * Applies a caught pickup to one player's purse, loadout, ship and score, then turns the outcome
 * into an announcement: a banner name and up to four sounds. `apply_pickup` returns a result code
 * and sets an event. `announce_pickup` maps the type, value and result to an Announcement, and
 * `voice_variant` can swap its first sound for a spoken one. `take_pickup` ties these steps
 * together, and `catch_drops` feeds it every caught drop. The banner flies along a motion script
 * that `banner_step` advances once per tick. Two global flags change the banner wording.
 */
#include "pickups.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "actors.h"
#include "blitter_text.h"
#include "drops.h"
#include "game_state.h"
#include "players.h"
#include "sound.h"
#include "weapons.h"

namespace szorbix {
namespace {

// Indexed by banner name; every entry is padded to 20 characters.
constexpr const char* kNames[kPickupNames] = {
    "    SINGLE SHOOT    ", "    DOUBLE SHOOT    ", "    TRIPLE SHOOT    ", "       SHIELD       ",
    "   EXTRA BULLET     ", "     EXTRA LIFE     ", "0000 X 100 = 0000000", "     S U C K E R    ",
    "   MULTIPLY BY TWO  ", "  MULTIPLY BY FIVE  ", "    METEOR STORM    ", "       SCOPE        ",
    "    EXTRA SPEED     ", "S U P E R  S H O O T", "     EXTRA TIME     ", "CONTINUE PL1... YES ",
    "CONTINUE PL1...  NO ", "H U R R Y    U P ! !", " F I R E  B A L L S ", "P  L  A  S  M  A    ",
    "  QUADRUPLE  SHOOT  ", "A U T O   F I R E   ", "L A S E R  B E A M  ", "WAR.I.  P L A S M A ",
    "COLLECT THE MONEY   ", "COLLECT THE GEMS    ", "SHIP ARMOUR         ", "MONEY               ",
    "DEGRADED TO ENSIGN!!", "DRUNK MODE ON!..... ", "M I R R O R  MODE!!!", "    EXTRA DAMAGE    ",
    "   M I S S I L E S  ", "   EXTRA CONTINUE   ",
};
// The class (4 or 7) sets the banner colour set as class - 4, unless a player colour replaces
// class 4.
constexpr uint8_t kNameClass[kPickupNames] = {4, 4, 4, 4, 4, 4, 7, 4, 4, 4, 7, 4, 4, 4, 4, 7, 7,
                                               7, 4, 4, 4, 4, 4, 4, 7, 7, 4, 4, 4, 4, 4, 4, 4, 4};

// Points for sequence combination c, from 0 to 3; for example, c = 0 pays 40000 before the
// multiplier.
constexpr int32_t kCombinationPoints[4] = {40000, 30000, 20000, 10000};

bool g_shot_names = false;
bool g_word_replacement = false;

// Only multipliers 2 and 5 scale the award; for example, multiplier 3 pays the base amount.
int32_t award(int32_t multiplier, int32_t base) {
  return multiplier == 5 ? base * 5 : multiplier == 2 ? base * 2 : base;
}

// Nothing more could be added: a few credits when duplicates pay, else nothing.
int32_t duplicate_credits(Purse& purse) {
  if (purse.duplicate_pays == 1) {
    add_credits(purse, 10);
    return 16;
  }
  return 11;
}

// Keeps at most four sounds and silently drops any beyond that.
Announcement make(int32_t name, std::initializer_list<Sound> sounds, uint8_t path = 0) {
  Announcement a{name, {Sound::none, Sound::none, Sound::none, Sound::none}, 0, path};
  for (Sound s : sounds) {
    if (a.count < 4) a.sounds[a.count++] = s;
  }
  return a;
}

// The announcement of a pickup that did what it says.
Announcement normal_case(uint32_t type, uint32_t value) {
  // A name of -1 means no banner. For example, type 2 with value 4 gives name 2 (triple), and an
  // unknown value gives -1 with the generic pickup sound.
  int32_t name = -1;
  switch (type) {
    case 1: name = 27; break;
    case 2:
      name = value == 1 ? 0 : value == 2 ? 1 : value == 4 ? 2 : value == 8 ? 20 : -1;
      break;
    case 3: name = 4; break;
    case 4: name = 12; break;
    case 5: name = value == 2 ? 8 : value == 5 ? 9 : -1; break;
    case 6: return make(7, {Sound::say_sucker});
    case 7: name = 26; break;
    case 9:
      if (value == 6) {
        name = 28;
        break;
      }
      return make(-1, {Sound::points_bonus});
    case 10: name = value == 250 ? 14 : -1; break;
    case 11: name = 3; break;
    case 13: return make(-1, {Sound::fanfare});
    case 14: name = 5; break;
    case 16: {
      constexpr Sound kBlast = Sound::big_explosion;
      // Path 1 makes `play_announcement` start the four blasts at once instead of queueing them.
      return make(25, {kBlast, kBlast, kBlast, kBlast}, 1);
    }
    case 17: return make(-1, {value == 0 ? Sound::say_warning : Sound::say_incoming});
    case 19: name = 30; break;
    case 20: name = 29; break;
    case 21: name = 21; break;
    case 22: name = 11; break;
    case 23: return make(31, {Sound::say_extra_damage});
    case 24: return make(32, {Sound::say_missiles});
    default: return make(-1, {Sound::pickup});
  }
  return make(name, {name >= 0 ? pickup_name_voice(name) : Sound::pickup});
}

}  // namespace

// Lives are capped at 5. A player already at the cap gets armour, when `no_armour` allows it, plus
// 100000 times the multiplier, and the function returns false.
bool extra_life_or_bonus(Purse& purse, ShipState& ship, int32_t& score, uint8_t no_armour) {
  if (purse.lives < 5) {
    ++purse.lives;
    return true;
  }
  add_armour_if(ship, no_armour);
  score += award(purse.multiplier, 100000);
  return false;
}

int32_t apply_pickup(Purse& purse, Loadout& loadout, ShipState& ship, uint32_t type, uint32_t value,
                     uint32_t random, uint8_t no_armour, int32_t& score, int32_t& event) {
  // Cleared first, so callers see no event unless a case sets one.
  event = kEventNone;
  switch (type) {
    case 1:
      add_credits(purse, value);
      return 0;
    case 2:
      // Ownership is tested on the low four bits only, while `set_weapon` receives the full value.
      // A weapon already owned becomes a bullet (result 9), else 10 credits (16) when duplicates
      // pay, else result 10.
      if (!has_weapon(loadout, uint16_t(value & 15))) {
        set_weapon(loadout, uint16_t(value));
        return 0;
      }
      if (add_bullet(loadout)) return 9;
      if (purse.duplicate_pays == 1) {
        add_credits(purse, 10);
        return 16;
      }
      return 10;
    case 3: return add_bullet(loadout) ? 0 : duplicate_credits(purse);
    case 4: return add_speed(loadout) ? 0 : duplicate_credits(purse);
    case 23: return add_extra_damage(loadout) ? 0 : duplicate_credits(purse);
    case 5:
      purse.multiplier = int32_t(value);
      purse.multiplier_ticks = purse.multiplier_duration;
      return 0;
    case 6:
      if (parts_mode(loadout) == 0) {
        // With parts mode 0, a part that completes a set returns 6, 7 or 8 from `random`;
        // otherwise it returns 0. With sequence play, combination c returns c + 12 with its
        // points. A c outside 0..3 returns 0, which `take_pickup` treats as the sucker.
        return add_weapon_part(loadout, uint16_t(value), random) ? int32_t(random % 3) + 6 : 0;
      } else {
        const int32_t c = add_part_in_sequence(loadout, uint16_t(value));
        if (c < 0 || c > 3) return 0;
        score += award(purse.multiplier, kCombinationPoints[c]);
        return c + 12;
      }
    case 7:
      if (add_armour(ship)) return 0;
      // Full armour gives result 11, unless duplicates pay: then the player gets 10000 times the
      // multiplier and result 17.
      if (purse.duplicate_pays != 1) return 11;
      score += award(purse.multiplier, 10000);
      return 17;
    case 8: {
      // Letters 0..4 each own one bit. A value above 4, or a letter already held, pays 10 credits
      // (result 1). The fifth distinct letter completes the mask 0x1F: the letters reset, the
      // blink starts, and a life (2) or the bonus (3) follows.
      if (value > 4 || (purse.extra_letters & (1u << value))) {
        add_credits(purse, 10);
        return 1;
      }
      purse.extra_letters = uint8_t(purse.extra_letters | (1u << value));
      if ((purse.extra_letters & 0x1F) != 0x1F) return 0;
      purse.extra_letters = 0;
      purse.extra_blink = 1;
      purse.extra_blink_phase = 0;
      purse.blink_clock = 0;
      purse.blink_phases = 10;
      return extra_life_or_bonus(purse, ship, score, no_armour) ? 2 : 3;
    }
    case 9:
      // Value 6 clears all rank state. Any other value pays 10000 times the multiplier. Values
      // below 6 also set a mark, and a repeated mark pays 50 credits (16) only when duplicates
      // pay.
      if (value == 6) {
        purse.rank_marks = 0;
        purse.rank = 0;
        purse.rank_was_top = 0;
        purse.top_rank_paid = 0;
        return 0;
      }
      score += award(purse.multiplier, 10000);
      if (value < 6) {
        if (!(purse.rank_marks & (1u << value))) {
          purse.rank_marks = uint8_t(purse.rank_marks | (1u << value));
        } else if (purse.duplicate_pays == 1) {
          add_credits(purse, 50);
          return 16;
        }
      }
      return 0;
    // A value of 0 counts as 250 ticks.
    case 10: add_multiplier_time(purse, uint16_t(value == 0 ? 250 : value)); return 0;
    case 11: add_shield(ship, purse.multiplier_duration); return 0;
    case 12: add_multiplier_time(purse, uint16_t(value / 2)); return 0;
    case 13:
      // Without credits, the player gets 4500 ticks of multiplier time instead; otherwise credits
      // double, capped at kMaxCredits.
      if (purse.credits == 0) {
        add_multiplier_time(purse, 4500);
      } else {
        purse.credits = std::min<uint32_t>(purse.credits * 2u, kMaxCredits);
      }
      return 0;
    case 14:
      return extra_life_or_bonus(purse, ship, score, no_armour) ? 4 : 5;
    case 15: event = kEventBoardSkip; return 0;
    case 16: event = value == 0 ? kEventCollectGems : kEventCollectCoins; return 0;
    case 17: event = value == 0 ? kEventSquadFirst : kEventSquadSecond; return 0;
    case 18: event = kEventSurprise; return 0;
    case 22: event = kEventScope; return 0;
    case 19: start_mirror(ship, purse.multiplier_duration); return 0;
    case 20: start_drunk(ship, purse.multiplier_duration); return 0;
    case 21: {
      int32_t result = 0;
      // Autofire that is already on pays 10 credits (16) only when duplicates pay; autofire is set
      // either way.
      if (autofire(loadout) && purse.duplicate_pays == 1) {
        add_credits(purse, 10);
        result = 16;
      }
      set_autofire(loadout);
      return result;
    }
    case 24: start_missiles(loadout); return 0;
    default: return 0;
  }
}

Announcement announce_pickup(uint32_t type, uint32_t value, int32_t result) {
  switch (result) {
    case 0: return normal_case(type, value);
    // Results 17 and 11 reuse the normal banner name. Result 17 swaps in fanfares, and result 11
    // shows the name with no sound.
    case 17: return make(normal_case(type, value).name, {Sound::fanfare, Sound::fanfare});
    case 11: return make(normal_case(type, value).name, {});
    case 12: case 13: case 14: return make(13, {Sound::say_special_weapon, Sound::say_special_weapon});
    case 15: return make(13, {Sound::say_ultimate_weapon, Sound::say_ultimate_weapon});
    case 1: case 16: return make(27, {Sound::coin});
    case 2: return make(5, {Sound::pickup, Sound::say_extra_life, Sound::say_extra_life});
    case 3: return make(-1, {Sound::pickup, Sound::fanfare, Sound::fanfare});
    case 4: return make(5, {Sound::say_extra_life, Sound::say_extra_life});
    case 5: return make(-1, {Sound::fanfare, Sound::fanfare});
    case 6: return make(13, {Sound::say_super_shot, Sound::say_super_shot});
    case 7: case 8: return make(13, {Sound::say_fantastic, Sound::say_fantastic});
    case 9: return make(-1, {Sound::say_extra_bullet});
    default: return make(-1, {});
  }
}

Announcement announce_reward(uint32_t type, uint32_t, int32_t flag, int32_t result) {
  // The name is always -1, so a reward never raises a banner. A non-negative flag plays the reward
  // sound for any type.
  switch (result) {
    case 0:
      if (flag >= 0) return make(-1, {Sound::reward});
      switch (type) {
        case 1: return make(-1, {Sound::coin});
        case 5: case 8: return make(-1, {Sound::pickup});
        case 9: return make(-1, {Sound::points_bonus});
        case 12: return make(-1, {Sound::say_extra_time});
        case 13: return make(-1, {Sound::fanfare});
        default: return make(-1, {});
      }
    case 1: case 16: return make(-1, {Sound::coin});
    case 2: return make(-1, {Sound::pickup, Sound::say_extra_life, Sound::say_extra_life});
    case 3: return make(-1, {Sound::pickup, Sound::fanfare, Sound::fanfare});
    case 4: return make(-1, {Sound::say_extra_life, Sound::say_extra_life});
    case 5: return make(-1, {Sound::fanfare, Sound::fanfare});
    default: return make(-1, {});
  }
}

void voice_variant(Announcement& a, uint32_t type, uint32_t value) {
  // An empty announcement stays silent.
  if (a.count == 0) return;
  // Each voice and the generic first sound it replaces.
  struct Variant {
    Sound voice, generic;
  };
  constexpr Sound kExtraLetters[5] = {Sound::say_e, Sound::say_x, Sound::say_t, Sound::say_r, Sound::say_a};
  Variant v{Sound::none, Sound::none};
  if (type == 2 && value == 8) v = {Sound::say_quadruple_shot, Sound::pickup};
  else if (type == 5) v = {Sound::say_multiplier, Sound::pickup};
  else if (type == 8 && value <= 4) v = {kExtraLetters[value], Sound::pickup};
  else if (type == 9 && value != 6) v = {Sound::say_promotion, Sound::points_bonus};
  else if (type == 19) v = {Sound::say_mirror_mode, Sound::say_fantastic};
  else if (type == 20) v = {Sound::say_drunk_mode, Sound::say_sucker};
  else if (type == 21) v = {Sound::say_auto_fire, Sound::pickup};
  // Only a first sound equal to the expected generic one is replaced. For example, type 8 value 2
  // with pickup first becomes say_t.
  if (v.voice != Sound::none && a.sounds[0] == v.generic) a.sounds[0] = v.voice;
}

void play_announcement(const Announcement& a) {
  for (int i = 0; i < a.count && i < 4; ++i) {
    // The plain pickup sound always queues; the others start at once when the path asks.
    const bool now = a.path == 1 && a.sounds[i] != Sound::pickup;
    start_sound(a.sounds[i], now ? SoundStart::now : SoundStart::queued);
  }
}

// Name -1 means no text is drawn; the script is preset so that the banner state is complete before
// its first show.
void banner_init(PickupBanner& banner) {
  banner = PickupBanner{};
  banner.name = -1;
  banner.script.script = kBannerScript;
}

void pickup_banner_reset(PickupBanner& banner) { banner_init(banner); }

void banner_show_for_player(PickupBanner& banner, int32_t name, bool suppressed, int32_t colour) {
  // An out-of-range name or a suppressed show changes nothing, not even the `shown` count.
  if (name < 0 || name >= kPickupNames || suppressed) return;
  ++banner.shown;
  banner.name = name;
  const int32_t cls = pickup_name_class(name);
  // Player 0 (colour 6) gets set 2, player 1 (colour 5) set 1, and a class-7 name set 3.
  // `banner_show` passes 0, so a class-4 name gets set 0.
  banner.colour_set = uint32_t((cls == 4 && colour != 0 ? colour : cls) - 4);
  // A banner already flying only changes its text and colour; its position and script carry on.
  if (!banner.flying) {
    banner.x = 304;
    banner.y = 122;
    motion_script_start(banner.script, kBannerScript);
    banner.flying = 1;
  }
}

void banner_show(PickupBanner& banner, int32_t name, bool suppressed) {
  banner_show_for_player(banner, name, suppressed, 0);
}

void banner_step(PickupBanner& banner, GameRandom& random) {
  // Both flags reset every tick. `shown` is then set again while the banner flies, so
  // `banner_busy` reports a flying banner, or a show made since the last step.
  banner.shown = 0;
  banner.visible = 0;
  if (!banner.flying) return;
  banner.shown = 1;
  const int r = motion_script_step(banner.script, banner.x, banner.y, &banner.script_byte, random);
  // Any end of the script (halted, wrapped or gone) retires the banner and clears its name.
  if (r == MOTION_HALTED || r == MOTION_WRAPPED || r == MOTION_GONE) {
    banner.flying = 0;
    banner.name = -1;
  } else {
    banner.visible = 1;
  }
}

bool banner_busy(const PickupBanner& banner) { return banner.shown != 0; }

void banner_hide(PickupBanner& banner) {
  banner.flying = 0;
  banner.visible = 0;
  banner.name = -1;
}

void banner_clear_shown(PickupBanner& banner) { banner.shown = 0; }

void set_shot_names(bool flag) { g_shot_names = flag; }

const char* pickup_name_of(int32_t index) {
  if (index < 0 || index >= kPickupNames) return nullptr;
  // With shot names on, five entries use "SHOT" spellings of the same width.
  if (g_shot_names) {
    switch (index) {
      case 0: return "    SINGLE SHOT     ";
      case 1: return "    DOUBLE SHOT     ";
      case 2: return "    TRIPLE SHOT     ";
      case 13: return " S U P E R  S H O T ";
      case 20: return "  QUADRUPLE  SHOT   ";
      default: break;
    }
  }
  return kNames[index];
}

const char* pickup_name(const PickupBanner& banner) { return pickup_name_of(banner.name); }

const char* continue_prompt(bool yes, int32_t player, char* out, size_t size) {
  constexpr int32_t kContinueYes = 15;
  constexpr int32_t kContinueNo = 16;
  // snprintf truncates to `size`. digit[2] is the '1' of "PL1", so player 1 (player & 1) reads
  // "PL2".
  std::snprintf(out, size, "%s", pickup_name_of(yes ? kContinueYes : kContinueNo));
  // "CONTINUE PL1...": the digit names the player the screen asks.
  if (char* digit = std::strstr(out, "PL1"); digit != nullptr) digit[2] = char('1' + (player & 1));
  return out;
}

void draw_pickup_banner(const PickupBanner& banner) {
  const char* name = pickup_name(banner);
  if (!banner.visible || name == nullptr) return;
  char buffer[40];
  draw_text(int(banner.colour_set), replace_words(name, buffer, sizeof buffer), banner.x, banner.y);
}

int32_t pickup_name_class(int32_t index) {
  return index >= 0 && index < kPickupNames ? kNameClass[index] : 4;
}

Sound pickup_name_voice(int32_t index) {
  switch (index) {
    case 0: return Sound::say_single_shot;
    case 1: return Sound::say_double_shot;
    case 2: return Sound::say_triple_shot;
    case 3: return Sound::say_shield;
    case 4: return Sound::say_extra_bullet;
    case 11: return Sound::say_scoop;
    case 12: return Sound::say_extra_speed;
    case 14: return Sound::say_extra_time;
    case 26: return Sound::say_ship_armour;
    case 27: return Sound::coin;
    case 28: return Sound::say_sucker;
    case 29: return Sound::say_sucker;
    case 30: return Sound::say_fantastic;
    default: return Sound::pickup;
  }
}

void set_word_replacement(bool flag) { g_word_replacement = flag; }

const char* replace_words(const char* text, char* buffer, size_t buffer_size) {
  // The input is returned unchanged unless the flag is on and the text holds "SCOPE", so callers
  // must use the return value.
  if (!g_word_replacement || text == nullptr || buffer == nullptr) return text;
  const char* first = std::strstr(text, "SCOPE");
  const size_t len = std::strlen(text);
  // The buffer must hold the whole text and its terminator.
  if (first == nullptr || len > 39 || len >= buffer_size) return text;
  std::memcpy(buffer, text, len + 1);
  // Each "SCOPE" becomes "SCOOP" (index 3 becomes 'O', index 4 becomes 'P'); the scan restarts
  // five characters on.
  for (char* p = buffer + (first - text); (p = std::strstr(p, "SCOPE")) != nullptr; p += 5) p[3] = 'O', p[4] = 'P';
  return buffer;
}

// These colours map to banner colour sets 2 and 1 through `banner_show_for_player`.
int32_t player_colour(int32_t player) { return player == 0 ? 6 : 5; }

int32_t take_pickup(GameState& game, int32_t player, uint32_t type, uint32_t value, bool voice_variants) {
  PlayerRecord& r = game.players[player & 1];
  uint32_t random = 0;
  // For type 6 the drop weights rise whether or not the part is used.
  if (type == 6) {
    time_weights_up(game.drops);
    if (parts_mode(r.loadout) == 0) {
      // The random row is drawn only for the part that completes a set.
      Loadout probe = r.loadout;
      // The copy lets the test run without touching the real loadout. `random` stays 0 when no set
      // is completed.
      if (add_weapon_part(probe, uint16_t(value), 0)) random = hash_random_draw(game.random.counter, game.random.mix_b) % 3;
    }
  }
  int32_t event = 0;
  const int32_t result =
      apply_pickup(r.purse, r.loadout, r.ship, type, value, random, game.shop.no_armour, r.score, event);
  // While the intro lines fly, a pickup that would end the board is taken silently: no banner, no
  // sound, no effect.
  const bool intro = intro_lines_flying(game);
  // Types 15 and 17 only set an event in `apply_pickup`, so returning 0 here drops their whole
  // effect.
  if ((event == kEventBoardSkip || event == kEventSquadFirst || event == kEventSquadSecond) && intro) return 0;
  // A sequence-play combination raises the skull banner.
  if (result >= 12 && result <= 15) banner_show(game.board_banner);
  // Type 6 with result 0 covers both a part that completes nothing and a sequence combination out
  // of range.
  if (type == 6 && result == 0) {
    // A part that completes nothing is the sucker: it costs as much as losing the ship.
    multiplier_after_death(r.purse);
    r.purse.letter_hint = 0;
    loadout_after_death(r.loadout, game.difficulty);
  }
  Announcement a = announce_pickup(type, value, result);
  if (voice_variants) voice_variant(a, type, value);
  // The intro flag also suppresses the player's pickup banner.
  banner_show_for_player(game.pickup_banner, a.name, intro, player_colour(player));
  play_announcement(a);
  if (event == kEventSurprise) {
    DropCatch next{};
    surprise_pickup(game.drops, game.random, next);
    // The surprise event is replaced by the event of the freshly drawn pickup, which goes through
    // the same path, sounds included.
    return take_pickup(game, player, next.type, next.value, voice_variants);
  }
  return event;
}

int32_t catch_drops(GameState& game, int32_t player, bool voice_variants) {
  PlayerRecord& r = game.players[player & 1];
  // The array holds every item and capsule slot, and that size is passed as the capacity.
  DropCatch caught[kItemSlots + kCapsuleSlots];
  const int32_t n = drops_collect(game.drops, player & 1, r.ship.facing, display_offset(), caught,
                                  kItemSlots + kCapsuleSlots, ship_screen_x(r.ship), ship_y() - 8);
  int32_t event = 0;
  for (int32_t i = 0; i < n; ++i) {
    const DropCatch& c = caught[i];
    // Kind 2 adds credits, kind 1 adds 1000 times the multiplier, and any other kind is a full
    // pickup.
    if (c.kind == 2) {
      add_credits(r.purse, c.value);
      start_sound(Sound::coin);
    } else if (c.kind == 1) {
      r.score += award(r.purse.multiplier, 1000);
      start_sound(Sound::points);
    } else {
      const int32_t e = take_pickup(game, player, c.type, c.value, voice_variants);
      // Zero events skip `pickup_effect`; the function returns the last non-zero event.
      if (e == 0) continue;
      pickup_effect(game, player, e);
      event = e;
    }
  }
  return event;
}

}  // namespace szorbix
