// Sound effects: the sample pools, the named sounds, the start queue, the channel choice by priority
// and the per-tick channel scripts on PCM channels 0 to 3. Music and the soundtrack choice are music.h.
#pragma once

#include <cstdint>

#include "music.h"

namespace szorbix {

struct GameState;

inline constexpr int kEffectChannels = 4;

// One of the four effect channels as its script sees it.
struct EffectChannel {
  int32_t state;  // 0 idle, 1 start, 2 play, 3 first script tick of a slice, 4 running, 5 stop
  uint8_t sound;
  uint8_t bank;
  int16_t volume;
  int16_t volume_slide;
  int16_t period;
  int16_t slide;  // period slide (synthesised) or remaining duration (slice)
  int16_t a_value;
  int16_t a_step;
  int16_t b_value;
  int16_t b_step;
  int16_t priority;
};

// The sounds the game plays, by their ids in the sound banks. Every start names one.
enum class Sound : uint8_t {
  explosion = 0,  // a kill's blast: beasts, squad members, cash suckers, mother ships; a lost ship
  shot_single = 1,
  pickup = 2,
  alien_dive = 3,  // an alien dives, or wraps round the bottom while roaming
  bonk = 4,        // an alien turned away from a full escort bay; the mother ship's engine
  shot_double = 5,
  alien_hit = 6,
  clock_tick = 7,
  alien_pop = 8,  // an alien killed, an escort lost
  shot_triple = 9,
  reward = 10,
  plasma_blast = 11,
  beast_hit = 12,
  beam_hum = 13,        // the capture beam
  escort_joining = 14,  // also the station's matched pair
  clank = 15,           // the guardian hit; a refused purchase
  points_bonus = 16,
  warp_start = 17,
  warp_whoosh = 19,
  big_explosion = 21,  // the guardian's end; the smart bomb
  shot_flame = 22,
  alien_shot = 23,
  second_beep = 30,
  rock_crack = 31,
  rock_crumble = 32,
  formation_chirp = 33,  // an alien released on a kamikaze board
  rock_small = 34,
  rock_big = 35,
  rock_medium = 36,
  beast_bolt = 37,
  cursor = 38,
  squad_engine = 39,
  heavy_fire = 40,  // the guardian's fan of bullets, the mother ship's bomb
  time_out = 41,
  kaching = 42,
  rank_up = 43,
  storm_points = 44,
  game_over = 45,
  points = 47,
  game_over_bass = 48,
  game_over_chord = 49,
  game_over_drone = 50,
  launch = 51,  // a seeker or a missile leaves
  seeker_turn = 52,
  say_get_ready = 53,
  say_sucker = 54,
  say_super_shot = 55,
  board_start = 56,
  say_single_shot = 57,
  say_double_shot = 58,
  say_extra_bullet = 59,
  say_extra_speed = 63,
  coin = 65,
  say_scoop = 66,
  say_extra_time = 67,
  say_shield = 68,
  say_triple_shot = 69,
  wave_siren = 70,  // the hurry-up squad's wave
  say_extra_life = 72,
  bonus_jingle_a = 73,
  bonus_jingle_b = 74,
  warped_bolt = 75,
  warped_hit = 76,
  say_fantastic = 87,
  say_ship_armour = 88,
  malfunction = 102,
  say_warning = 106,
  say_incoming = 107,
  bonus_chime = 108,
  fanfare = 109,
  say_missiles = 112,
  say_extra_damage = 113,
  say_quadruple_shot = 114,
  say_e = 115,  // the letters of EXTRA, in order
  say_x = 116,
  say_t = 117,
  say_r = 118,
  say_a = 119,
  say_auto_fire = 120,
  say_multiplier = 121,
  say_mirror_mode = 122,
  say_new_high_score = 123,
  say_promotion = 124,
  say_extra_continue = 126,
  say_drunk_mode = 127,
  say_special_weapon = 128,
  say_ultimate_weapon = 129,
  none = 255,  // in records that may hold no sound; starting it does nothing
};

// How a start is served. A queued start waits in the two-entry start queue, served every fifth tick, where
// a sound of lower priority is dropped when more arrive; an immediate start takes a channel at once (a
// kill's blast, so that it is never turned away by the queue).
enum class SoundStart : uint8_t { queued, now };

// Loads the pools and own files once, readies channels 0..3 and starts the music.
void load_sample_pools();
bool sound_ready();
// The one way the game starts a sound: `times` starts of `sound` (each may take another channel or queue
// entry). Nothing sounds until the pools are ready.
void start_sound(Sound sound, SoundStart start = SoundStart::queued, int times = 1);
// Whether `sound` (after its fallbacks) or a sound that follows it is queued or on a channel.
bool sound_playing(Sound sound);
void stop_all_sounds();
void set_voice_pack(int pack);
int voice_pack();
int voice_pack_count(bool flag);
int clamp_voice_pack(int pack, bool flag);
void set_sound_variants(bool on);
void set_audio_paused(bool on);
void use_normal_sound_pair();
void use_warped_sound_pair();
// The beasts' bolt (0) and the hit (1) of the sound pair in force.
Sound sound_pair_id(int n);
// Which of the four effect channels may sound (bit c for channel c); set by the sound mode.
uint32_t effect_channel_mask();
void set_effect_channel_mask(uint32_t mask);
// The effect queue and the channel scripts, run from the end of every game tick.
void effect_tick();
const EffectChannel& effect_channel(int c);
// The sound id a request for `id` plays after its fallbacks (with the pack and variants flag in force).
int resolve_sound(int id);

// The glue the game's dispatcher calls.
void sound_start(GameState& game);
void sound_set_muted(bool muted);
void sound_set_speech(bool on);
int sound_voice_pack_count();
void sound_set_voice_pack(int pack);

// Back to the state at load, for a fresh run in the same process.
void reset_sound_state();

}  // namespace szorbix
