#include "sound.h"

// The sound layer arrives with its own systems; until then it keeps the settings it is given and stays silent.
namespace szorbix {

namespace {
struct SoundSettings {
  int mode, volume, voice_pack, song;
};
SoundSettings g_sound;
}  // namespace

void sound_set_muted(bool) {}
void sound_start(GameState&) {}
void sound_stop_jingles() {}
void sound_configure(bool, int mode, int volume, int voice_pack, int song) {
  g_sound = {mode, volume, voice_pack, song};
}
void sound_set_speech(bool) {}
int sound_live_mode() { return g_sound.mode; }
int sound_live_song() { return g_sound.song; }
int sound_live_volume() { return g_sound.volume; }
int sound_voice_pack_count() { return 3; }
void sound_set_voice_pack(int pack) { g_sound.voice_pack = pack; }
void play_sound(int) {}
void apply_music_key(int32_t) {}
void next_soundtrack() {}
uint32_t effect_channel_mask() { return 0; }
void audio_tick(GameState&) {}

}  // namespace szorbix
