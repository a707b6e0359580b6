// Sound effects: the sample pools, the 18 game effects, the start queue, the channel choice by priority
// and the per-tick channel scripts on PCM channels 0 to 3. Music and the soundtrack choice are music.h.
#pragma once

#include <cstdint>

#include "music.h"

namespace szorbix {

struct GameState;

inline constexpr int kEffectChannels = 4;
inline constexpr int kGameEffectCount = 18;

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

// The sounds the game starts by name. A kill's blast starts through start_sound at once, so it never waits in
// (or is turned away by) the start queue.
enum class Sound : uint8_t {
  explosion = 0,            // a kill's blast: beasts, squad members, cash suckers, mother ships
  guardian_destroyed = 21,  // the guardian's end
};

// Loads the pools and own files once, readies channels 0..3 and starts the music.
void load_sample_pools();
bool sound_ready();
void play_sfx(int effect);
void play_sound(int id);
void start_sound_now(int id);
void play_sound_counted(int id);
// Starts `sound` at once, `times` times (each start may take another channel).
void start_sound(Sound sound, int times = 1);
bool sound_playing(int id);
void stop_all_sounds();
void set_voice_pack(int pack);
int voice_pack();
int voice_pack_count(bool flag);
int clamp_voice_pack(int pack, bool flag);
void set_sound_variants(bool on);
void set_audio_paused(bool on);
void use_normal_sound_pair();
void use_warped_sound_pair();
int sound_pair_id(int n);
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
