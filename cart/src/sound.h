// Sound effects, sample pools, music and the soundtrack choice, as the game state sees them.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

void sound_set_muted(bool muted);
// Loads the sample pools and starts the music at game start.
void sound_start(GameState& game);
void sound_stop_jingles();
// The sound layer's settings, pushed when the options are applied.
void sound_configure(bool modern, int mode, int volume, int voice_pack, int song);
void sound_set_speech(bool on);
int sound_live_mode();
int sound_live_song();
int sound_live_volume();
int sound_voice_pack_count();
void sound_set_voice_pack(int pack);
void play_sound(int n);
void apply_music_key(int32_t code);
void next_soundtrack();
uint32_t effect_channel_mask();
void audio_tick(GameState& game);

}  // namespace szorbix
