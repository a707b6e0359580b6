#include "music.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "game_files.h"
#include "qvn.h"
#include "save_files.h"
#include "sound.h"

namespace szorbix {
namespace {

constexpr SongEntry kSongs[kSongRows] = {
    {"coming_from_the_sky.mod", "COMING FROM THE"},
    {"enigma.mod", "ENIGMA"},
    {"music.mod", "GONE HERE"},
    {"starlit_drift.mod", "STARLIT DRIFT"},
    {"nodes_of_yeondir.mod", "NODES OF YEONDIR"},
    {"planetarium.mod", "PLANETARIUM"},
    {"space_flight.mod", "SPACE FLIGHT"},
    {"the_alibi.mod", "THE ALIBI"},
    {"jingle2.mod", nullptr},
    {"jingle1.mod", nullptr},
};
constexpr int kJingle1Row = 9;
constexpr int kJingle2Row = 8;

constexpr const char* kModeShortLabels[4] = {"M", "E", "E+M", "OFF"};
constexpr uint32_t kAllChannels = 0xF;
constexpr uint8_t kMusicModeByte = QVN_MUSIC_MODE_PAULA_BRIGHT;

constexpr char kUserPrefix[] = "user:";
constexpr size_t kUserPrefixLen = sizeof kUserPrefix - 1;
constexpr int kMaxListed = 512;
constexpr size_t kMaxSongName = 245;
constexpr size_t kNameSize = 256;
constexpr size_t kEntrySize = kUserPrefixLen + kNameSize;
constexpr size_t kLabelTextMax = 17;

struct MusicState {
  bool choice_enabled = false;
  int choice = kDefaultSongRow;
  int index = kDefaultSongRow;
  char user[kMaxUserSongs][kEntrySize] = {};
  int user_count = 0;
  int32_t scanned_counter = 0;
  bool scanned = false;
  uint16_t failed = 0;  // one bit per user song that would not play
  uint32_t folder_at_failure = 0;  // the music folder's listing (listing_print) when a song last failed
  // The host lists the music folder beside the frame loop, so a disk that never answers holds no tick: the
  // listing asked and not yet answered (0: none), what its answer is for, and the import counter when asked.
  uint32_t listing = 0;
  bool listing_scans = false;         // taken as a scan of the user songs
  bool listing_notes_failure = false;  // notes the folder as it is when a song failed
  bool listing_retries = false;       // a change since the failure gives the failed songs another chance
  int32_t listing_counter = 0;
  // A user song chosen at start waits for the folder's first listing; no song plays meanwhile.
  bool choice_waits = false;
  bool music_on = true;
  int volume = 32;
  int mode = 0;
  bool extended = false;
  uint32_t request = 0;
  uint32_t end_seen = 0;
  bool no_audio_told = false;
  bool jingle = false;
  int jingle_type = 0;
  bool jingle_saved = false;
  uint32_t saved_mask = 0;
  bool saved_music_on = true;
  // The bytes of "SZORBIX.SONG" as last read or written, so an unchanged choice is not written again.
  char song_file_copy[kMaxSongName + 1] = {};
  bool song_file_known = false;
};
MusicState m;

// The folder listing, kept out of the state record: it is only scratch for one answer of the host.
char g_listing[kMaxListed][kNameSize];

uint8_t fold(char c) { return uint8_t(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool ends_with_folded(const char* name, size_t len, const char* ext) {
  const size_t n = std::strlen(ext);
  if (len <= n) return false;  // the name must be longer than its extension
  for (size_t i = 0; i < n; ++i) {
    if (fold(name[len - n + i]) != uint8_t(ext[i])) return false;
  }
  return true;
}

bool playable_name(const char* name) {
  const size_t len = strnlen(name, kNameSize);
  if (len < 1 || len > kMaxSongName || name[0] == '.') return false;
  for (const char* ext : {".mod", ".xm", ".s3m", ".kzvm"}) {
    if (ends_with_folded(name, len, ext)) return true;
  }
  return false;
}

// Byte-by-byte order of the case-folded names.
int compare_folded(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const uint8_t x = fold(*a), y = fold(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

// Asks the host for a listing of the music folder unless one is on its way: one at a time, so a folder that
// never answers costs one.
void ask_listing(bool make) {
  if (m.listing != 0) return;
  m.listing = qvn_music_folder_ask(make);
  m.listing_counter = qvn_sys_import_counter();
}

// The names listed, in any order, as one number; a folder that cannot be listed (a disk that went away)
// lists none.
uint32_t listing_print(int32_t listed) {
  uint32_t print = uint32_t(listed);
  for (int i = 0; i < listed; ++i) {
    uint32_t h = 2166136261u;
    for (const char* c = g_listing[i]; *c != '\0'; ++c) h = (h ^ uint8_t(*c)) * 16777619u;
    print += h;
  }
  return print;
}

// The user songs of a listing: the playable names in A-to-Z order of their folded bytes, the first ten.
void keep_user_songs(int32_t listed) {
  // An equal name goes after the ones already in.
  int order[kMaxListed];
  int kept = 0;
  for (int i = 0; i < listed; ++i) {
    if (!playable_name(g_listing[i])) continue;
    int at = kept;
    while (at > 0 && compare_folded(g_listing[order[at - 1]], g_listing[i]) > 0) {
      order[at] = order[at - 1];
      --at;
    }
    order[at] = i;
    ++kept;
  }
  if (kept > kMaxUserSongs) {
    std::printf("[szorbix] Your music folder holds %d songs; the game plays the first %d, A to Z.\n", kept,
                kMaxUserSongs);
  }
  m.user_count = std::min(kept, kMaxUserSongs);
  for (int k = 0; k < m.user_count; ++k) {
    std::snprintf(m.user[k], kEntrySize, "%s%s", kUserPrefix, g_listing[order[k]]);
  }
}

// The host's answer to the listing on its way, once it has come: it notes the folder for a failed song, and
// is taken as a new scan of the user songs when one was asked or the folder changed since a song failed.
// Returns whether it was.
bool take_listing() {
  if (m.listing == 0) return false;
  const int32_t listed = qvn_music_folder_result(m.listing, g_listing, kMaxListed);
  if (listed < 0) return false;
  m.listing = 0;
  const uint32_t print = listing_print(listed);
  bool scan = m.listing_scans;
  if (m.listing_notes_failure) {
    m.folder_at_failure = print;
  } else if (m.listing_retries && m.failed != 0 && print != m.folder_at_failure) {
    scan = true;
  }
  m.listing_scans = m.listing_notes_failure = m.listing_retries = false;
  if (!scan) return false;
  m.scanned = true;
  m.scanned_counter = m.listing_counter;  // a file imported since the ask is scanned next
  keep_user_songs(listed);
  return true;
}

// Marks user song k as one that would not play, noting the folder as the host lists it next: a change of it
// gives the song another chance.
void mark_failed(int k) {
  if (k < 0 || k >= kMaxUserSongs) return;
  m.failed = uint16_t(m.failed | 1u << k);
  ask_listing(false);
  m.listing_notes_failure = true;
}

bool failed_mark(int k) { return k >= 0 && k < kMaxUserSongs && (m.failed >> k & 1) != 0; }

int song_total() { return kBuiltInSongs + m.user_count; }

// Moves on past user songs that would not play; a wrap to the built-in songs stops there.
int past_failed(int j) {
  const int n = song_total();
  while (j >= kBuiltInSongs && failed_mark(j - kBuiltInSongs)) j = (j + 1) % n;
  return j;
}

int index_for_choice(int c) {
  if (c == kSongChoiceAllInTurn) return 0;
  if (c == kSongChoiceShuffle) return shuffle_pick(m.index);
  if (c < kBuiltInSongs) return c;
  const int k = c - kSongChoiceFirstUser;
  return k < m.user_count ? kBuiltInSongs + k : kDefaultSongRow;
}

void play_current() {
  if (m.choice_waits && !m.jingle) {
    qvn_music_stop();  // a jingle that ended gives way to silence until the chosen song is known
    m.request = 0;
    return;
  }
  if (m.jingle || m.music_on) {
    m.request = qvn_music_play(current_song_entry());
    m.end_seen = 0;
  } else {
    qvn_music_stop();
    m.request = 0;
  }
}

void stop_music_unless_jingle() {
  if (m.jingle) return;
  qvn_music_stop();
  m.request = 0;
}

// While a jingle holds the effect channels, the player's sound choices (mode and channel keys) go to what
// the jingle gives back when it ends, so its end keeps them.
uint32_t chosen_mask() { return m.jingle_saved ? m.saved_mask : effect_channel_mask(); }
void choose_mask(uint32_t mask) {
  if (m.jingle_saved) {
    m.saved_mask = mask & kAllChannels;
  } else {
    set_effect_channel_mask(mask);
  }
}
bool& chosen_music_on() { return m.jingle ? m.saved_music_on : m.music_on; }

void finish_jingle() {
  m.jingle = false;
  m.music_on = m.saved_music_on;
  play_current();
}

void choose_default(const char* why) {
  std::printf("[szorbix] %s; playing ZORBIX.MUSIC.\n", why);
  m.choice = kDefaultSongRow;
  m.index = kDefaultSongRow;
}

// "SZORBIX.SONG" as the file name it holds; empty when missing, empty, unreadable or too long.
void read_song_file(char* name) {
  name[0] = '\0';
  uint8_t buf[kMaxSongName + 2] = {};
  const size_t n = read_save_file(kSongFileName, buf, kMaxSongName + 1).value_or(0);
  if (n == 0 || n > kMaxSongName || std::memchr(buf, 0, n) != nullptr) return;
  std::memcpy(name, buf, n);
  name[n] = '\0';
  std::memcpy(m.song_file_copy, name, n + 1);
  m.song_file_known = true;
}

void write_song_file(const char* name) {
  if (m.song_file_known && std::strcmp(m.song_file_copy, name) == 0) return;
  const size_t len = std::strlen(name);
  if (!write_save_file(kSongFileName, name, len)) return;  // not known as saved: written again later
  std::memcpy(m.song_file_copy, name, len + 1);
  m.song_file_known = true;
}

// The choice of the user song "SZORBIX.SONG" names, or row 2 (said so) when it is not among the user songs.
int chosen_user_song() {
  char name[kMaxSongName + 1];
  read_song_file(name);
  char entry[kEntrySize];
  std::snprintf(entry, sizeof entry, "%s%s", kUserPrefix, name);
  const int k = name[0] != '\0' ? find_user_song(entry) : -1;
  if (k >= 0) return kSongChoiceFirstUser + k;
  std::printf("[szorbix] The chosen song is not in your music folder; playing ZORBIX.MUSIC.\n");
  return kDefaultSongRow;
}

void copy_text(char* out, size_t size, const char* text) {
  const size_t n = std::min(std::strlen(text), size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

void start_music() {
  qvn_music_set_mode(kMusicModeByte);
  qvn_music_set_volume(float(m.volume) / 64.0f);
  play_current();
}

void audio_tick() {
  if (!sound_ready()) return;
  uint32_t ends = 0;  // while the request's song plays: how often it reached its end
  const uint32_t status = qvn_music_status(m.request, &ends);
  if (m.request != 0 && ends > m.end_seen) {
    m.end_seen = ends;
    if (m.jingle) {
      finish_jingle();
    } else if (m.choice == kSongChoiceAllInTurn || m.choice == kSongChoiceShuffle) {
      next_song_in_list();
      play_current();
    }
  }
  if (!m.jingle && m.request != 0 && status == QVN_SONG_FAILED) {
    m.request = 0;
    if (song_failed()) play_current();
  }
  if (m.request != 0 && status == QVN_SONG_NO_AUDIO && !m.no_audio_told) {
    // Nothing is wrong with the song: the choice stays as it is, and so does the request, which a sound
    // device that answers late plays.
    std::printf("[szorbix] There is no audio device; the game plays without music.\n");
    m.no_audio_told = true;
  }
  refresh_song_choice();
  effect_tick();
}

void music_key(int32_t code) {
  switch (code) {
    case 1:
    case 2:
    case 3:
    case 4: {
      stop_all_sounds();
      const uint32_t before = chosen_mask();
      choose_mask(before ^ (1u << (code - 1)));
      if (before != 0 && chosen_mask() == 0 && !chosen_music_on() && m.mode != 3) {
        chosen_music_on() = true;
        if (!m.jingle) play_current();
      }
      break;
    }
    case kMusicKeyNextMode:
      if (m.extended) {
        set_sound_mode((m.mode + 1) % 4);
      } else {
        set_sound_mode(chosen_mask() == 0 ? 1 : 0);
      }
      break;
    case kMusicKeyNextSong:
      stop_all_sounds();
      m.mode = 0;
      set_effect_channel_mask(0);
      m.jingle = false;
      m.jingle_saved = false;
      m.music_on = true;
      step_song_choice();
      play_current();
      break;
    case kMusicKeyLouder:
    case kMusicKeySofter:
    case kMusicKeyMute:
      if (code == kMusicKeyLouder) m.volume = std::min(m.volume + 2, 64);
      if (code == kMusicKeySofter) m.volume = std::max(m.volume - 2, 0);
      if (code == kMusicKeyMute) m.volume = m.volume == 0 ? 64 : 0;
      qvn_music_set_volume(float(m.volume) / 64.0f);
      break;
    default:
      break;
  }
}

void set_sound_mode(int mode) {
  if (mode < 0 || mode >= sound_mode_count(m.extended)) mode = 0;
  m.mode = mode;
  stop_all_sounds();
  bool& music = chosen_music_on();
  if (mode == 1 || mode == 3) {
    choose_mask(mode == 1 ? kAllChannels : 0);
    if (music) {
      music = false;
      stop_music_unless_jingle();
    }
  } else {
    choose_mask(mode == 0 ? 0 : kAllChannels);
    if (!music) {
      music = true;
      if (!m.jingle) play_current();
    }
  }
}

int sound_mode() { return m.mode; }

int sound_mode_shown() {
  const bool channels = chosen_mask() != 0;
  const bool music = m.jingle ? m.saved_music_on : m.music_on;
  if (!channels && music) return 0;
  if (channels) return 1 + (music ? 1 : 0);
  return 3;
}

const char* sound_mode_short_label(int mode) { return kModeShortLabels[mode >= 0 && mode < 4 ? mode : 0]; }
int clamp_sound_mode(int mode, bool flag) { return mode >= 0 && mode < sound_mode_count(flag) ? mode : 0; }
int sound_mode_count(bool flag) { return 2 * int(flag) + 2; }
void set_extended_sound_modes(bool flag) { m.extended = flag; }
bool extended_sound_modes() { return m.extended; }
bool music_on() { return m.music_on; }

void set_master_volume(int v) {
  m.volume = std::clamp(v, 0, 64);
  if (qvn_memory != nullptr) qvn_music_set_volume(float(m.volume) / 64.0f);
}

int music_volume() { return m.volume; }

void restore_song_choice(bool enabled, int c) {
  if (c < 0 || c >= kSongChoiceCount) c = kDefaultSongRow;
  m.choice_enabled = enabled;
  if (!enabled) {
    m.choice = c;
    m.index = kDefaultSongRow;
    return;
  }
  m.choice_waits = false;
  refresh_song_choice();
  if (c >= kSongChoiceFirstUser) {
    if (!m.scanned) {
      // The user songs are known once the host has listed the folder, a frame or so from now.
      m.choice = c;
      m.index = kDefaultSongRow;
      m.choice_waits = true;
      return;
    }
    c = chosen_user_song();
  }
  m.choice = c;
  m.index = index_for_choice(c);
}

void apply_song_choice(bool enabled, int choice) {
  const int before = m.index;
  restore_song_choice(enabled, choice);
  if (m.index != before && !m.jingle) play_current();
}

bool step_song_choice() {
  if (!m.choice_enabled) return false;
  // Songs that failed while the folder was away (a disk unplugged, a share gone) get another chance once it
  // has changed: the folder is listed again, and a listing that differs is taken as a new scan, which clears
  // the marks (refresh_song_choice, once it has come).
  if (m.failed != 0) {
    ask_listing(false);
    m.listing_retries = true;
  }
  m.choice_waits = false;  // the player moved on before the folder answered
  const int before = m.index;
  int c = m.choice;
  // User songs that would not play are passed over; a built-in song always ends the search.
  do {
    c = (c + 1) % kSongChoiceCount;
  } while (c >= kSongChoiceFirstUser &&
           (c >= kSongChoiceFirstUser + m.user_count || failed_mark(c - kSongChoiceFirstUser)));
  m.choice = c;
  if (c >= kSongChoiceFirstUser) write_song_file(m.user[c - kSongChoiceFirstUser] + kUserPrefixLen);
  m.index = index_for_choice(c);
  return m.index != before;
}

void save_song_choice() {
  const int c = m.choice;
  if (c >= kSongChoiceFirstUser && c < kSongChoiceFirstUser + m.user_count) {
    write_song_file(m.user[c - kSongChoiceFirstUser] + kUserPrefixLen);
  }
}

void play_next_song() {
  if (step_song_choice() && !m.jingle) play_current();
}

void refresh_song_choice() {
  if (!m.choice_enabled) return;
  char playing[kEntrySize] = {};
  char chosen[kEntrySize] = {};
  const int playing_k = m.index - kBuiltInSongs;
  if (playing_k >= 0 && playing_k < m.user_count) copy_text(playing, sizeof playing, m.user[playing_k]);
  const int chosen_k = m.choice - kSongChoiceFirstUser;
  if (chosen_k >= 0 && chosen_k < m.user_count) copy_text(chosen, sizeof chosen, m.user[chosen_k]);
  if (!scan_music_folder()) return;
  m.failed = 0;
  if (m.choice_waits) {
    m.choice_waits = false;
    m.choice = chosen_user_song();
    m.index = index_for_choice(m.choice);
    if (!m.jingle) play_current();
    return;
  }
  const int index_before = m.index;
  if (playing[0] != '\0') {
    const int k = find_user_song(playing);
    m.index = k >= 0 ? kBuiltInSongs + k : kBuiltInSongs - 1;
  }
  if (m.choice >= kSongChoiceFirstUser) {
    const int k = chosen[0] != '\0' ? find_user_song(chosen) : -1;
    if (k >= 0) {
      m.choice = kSongChoiceFirstUser + k;
    } else {
      choose_default("The chosen song left your music folder");
      // The label now names the default song: it plays, not the one that left.
      if (m.index != index_before && !m.jingle && m.request != 0) play_current();
    }
  }
}

void next_song_in_list() {
  if (!m.choice_enabled) return;
  if (m.choice == kSongChoiceShuffle) {
    m.index = shuffle_pick(m.index);
  } else if (m.choice == kSongChoiceAllInTurn) {
    m.index = past_failed((m.index + 1) % song_total());
  }
}

int shuffle_pick(int i) {
  const int n = song_total();
  const int r = qvn_random_range(1, n - 1);
  int j = past_failed((i + r) % n);
  if (j == i) j = past_failed((i + 1) % n);
  return j;
}

bool song_failed() {
  if (!m.choice_enabled || m.index < kBuiltInSongs) return false;
  if (m.choice == kSongChoiceAllInTurn || m.choice == kSongChoiceShuffle) {
    mark_failed(m.index - kBuiltInSongs);
    next_song_in_list();
    return true;
  }
  if (m.choice >= kSongChoiceFirstUser) {
    // The choice keeps its place (and stays saved): the next step goes on from it, past the failed song.
    mark_failed(m.choice - kSongChoiceFirstUser);
    std::printf("[szorbix] The chosen song would not play; playing ZORBIX.MUSIC.\n");
    m.index = kDefaultSongRow;
    return true;
  }
  return false;
}

bool song_choice_enabled() { return m.choice_enabled; }
int song_choice() { return m.choice; }
int song_playing() { return m.index; }

const SongEntry& song_entry(int n) { return kSongs[n >= 0 && n < kSongRows ? n : kDefaultSongRow]; }

const char* current_song_entry() {
  if (m.jingle) return song_entry(m.jingle_type == 1 ? kJingle1Row : kJingle2Row).file;
  if (m.index >= kBuiltInSongs) {
    const char* user = user_song_entry(m.index - kBuiltInSongs);
    return user != nullptr ? user : song_entry(kDefaultSongRow).file;
  }
  return song_entry(m.index).file;
}

int user_song_count() { return m.user_count; }

const char* user_song_entry(int k) { return k >= 0 && k < m.user_count ? m.user[k] : nullptr; }

int find_user_song(const char* entry) {
  for (int k = 0; k < m.user_count; ++k) {
    if (std::strcmp(m.user[k], entry) == 0) return k;
  }
  return -1;
}

bool scan_music_folder() {
  const int32_t counter = qvn_sys_import_counter();
  if (!m.scanned || counter != m.scanned_counter) {
    ask_listing(true);
    m.listing_scans = true;
  }
  return take_listing();
}

void song_choice_label(char* out) {
  char name[kLabelTextMax + 1];
  const int c = m.choice;
  const int k = c - kSongChoiceFirstUser;
  if (k >= 0 && k < m.user_count) {
    const char* file = m.user[k] + kUserPrefixLen;
    const char* dot = std::strrchr(file, '.');
    size_t len = dot != nullptr && dot != file ? size_t(dot - file) : std::strlen(file);
    len = std::min(len, kLabelTextMax);
    std::memcpy(name, file, len);
    name[len] = '\0';
  } else {
    const char* text = c == kSongChoiceAllInTurn ? "ALL IN TURN"
                       : c == kSongChoiceShuffle ? "SHUFFLE"
                                                 : song_entry(c < kBuiltInSongs ? c : kDefaultSongRow).title;
    copy_text(name, sizeof name, text);
  }
  if ((c == kSongChoiceAllInTurn || c == kSongChoiceShuffle) && m.user_count > 0) {
    std::snprintf(out, kSongChoiceLabelSize, "MUSIC %s +%d", name, m.user_count);
  } else {
    std::snprintf(out, kSongChoiceLabelSize, "MUSIC %s", name);
  }
}

void start_jingle(int type) {
  if (type != 1 && type != 2) return;
  if (!m.jingle_saved) {
    m.saved_mask = effect_channel_mask();
    m.saved_music_on = m.music_on;
  }
  stop_all_sounds();
  set_effect_channel_mask(0);
  m.jingle = true;
  m.jingle_saved = true;
  m.jingle_type = type;
  play_current();
}

void end_jingle() {
  if (m.jingle_saved) set_effect_channel_mask(m.saved_mask);
  m.jingle_saved = false;
  if (m.jingle) finish_jingle();
}

bool jingle_playing() { return m.jingle; }
uint32_t music_request() { return m.request; }

void audio_tick(GameState&) { audio_tick(); }

void sound_stop_jingles() {
  end_jingle();
  stop_all_sounds();
}

void sound_configure(bool modern, int mode, int volume, int voice_pack, int song) {
  set_extended_sound_modes(modern);
  set_sound_mode(mode);
  set_master_volume(volume);
  set_voice_pack(voice_pack);
  apply_song_choice(modern, song);
}

int sound_live_mode() { return sound_mode_shown(); }
int sound_live_song() { return m.choice; }
int sound_live_volume() { return m.volume; }
void apply_music_key(int32_t code) { music_key(code); }
void next_soundtrack() { play_next_song(); }

void reset_music_state() { m = MusicState{}; }

}  // namespace szorbix
