// Music: which song plays (eight built-in songs, ALL IN TURN, SHUFFLE or a song from the user's "music"
// folder), the two jingles, the sound modes, the music volume and keys, and the soundtrack label. The
// game follows its own request in the audio engine's song-status record to notice a song's end or a
// failed load.
#pragma once

#include <cstddef>
#include <cstdint>

namespace szorbix {

struct GameState;

struct SongEntry {
  const char* file;   // under "data/mod/"
  const char* title;  // null for the jingles, whose titles are never shown
};

inline constexpr int kSongRows = 10;
inline constexpr int kBuiltInSongs = 8;
inline constexpr int kMaxUserSongs = 10;
inline constexpr int kSongChoiceAllInTurn = 8;
inline constexpr int kSongChoiceShuffle = 9;
inline constexpr int kSongChoiceFirstUser = 10;
inline constexpr int kSongChoiceCount = 20;
inline constexpr int kDefaultSongRow = 2;
inline constexpr size_t kSongChoiceLabelSize = 40;

// Music keys of the InputFrame.
enum MusicKey : int32_t {
  kMusicKeyNone = 0,
  kMusicKeyChannel1 = 1,  // F6..F9: channels 1..4
  kMusicKeyNextMode = 5,  // E
  kMusicKeyNextSong = 6,  // F10
  kMusicKeyLouder = 7,    // + or =
  kMusicKeySofter = 8,    // -
  kMusicKeyMute = 9,      // *
};

// The per-tick audio entry: song end and failure, the folder rescan (its listing once the host has answered
// it), then the effect scripts.
void audio_tick();
void music_key(int32_t code);
// Called once the sample pools are loaded: mode byte, volume, and the current song.
void start_music();

void set_sound_mode(int mode);
int sound_mode();
int sound_mode_shown();
const char* sound_mode_short_label(int mode);
int clamp_sound_mode(int mode, bool flag);
int sound_mode_count(bool flag);
void set_extended_sound_modes(bool flag);
bool extended_sound_modes();
bool music_on();

void set_master_volume(int v);
int music_volume();

void apply_song_choice(bool enabled, int choice);
void restore_song_choice(bool enabled, int choice);
bool step_song_choice();
void play_next_song();
void refresh_song_choice();
// Writes "SZORBIX.SONG" again when the chosen user song is not yet known to be in it (a failed save).
void save_song_choice();
void next_song_in_list();
int shuffle_pick(int index);
bool song_failed();
bool song_choice_enabled();
int song_choice();
int song_playing();
const SongEntry& song_entry(int n);
// The song name to request: a row's file, or "user:<name>" for a user song (row 2 when it is gone).
const char* current_song_entry();
int user_song_count();
// "user:<name>" of user song k, or null.
const char* user_song_entry(int k);
// Position of "user:<name>" among the user songs, or -1.
int find_user_song(const char* entry);
// Asks the host for a listing of the music folder when never scanned or the import counter moved, and takes
// an answer that has come; whether it scanned (took a listing as the user songs).
bool scan_music_folder();
// Writes "MUSIC " and the choice's name into out (kSongChoiceLabelSize bytes).
void song_choice_label(char* out);

void start_jingle(int type);
void end_jingle();
bool jingle_playing();
// The request number the game follows, 0 when none.
uint32_t music_request();

// The glue the game's dispatcher calls.
void audio_tick(GameState& game);
void sound_stop_jingles();
void sound_configure(bool modern, int mode, int volume, int voice_pack, int song);
int sound_live_mode();
int sound_live_song();
int sound_live_volume();
void apply_music_key(int32_t code);
void next_soundtrack();

void reset_music_state();

}  // namespace szorbix
