// Hiscore tables, their files and the name entry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;
struct PrefsImage;

inline constexpr int kHiscoreTableCount = 4;
inline constexpr int kHiscorePlaces = 20;
inline constexpr int kHiscoreStormTable = 3;
inline constexpr int kHiscoreNameLength = 12;
inline constexpr size_t kHiscoreFileSize = 2724;
inline constexpr size_t kHiscoreOldFileSize = 1760;
// What a finished game's insertion returns when it got a place: the hall-of-fame page code.
inline constexpr int kHiscoreInserted = 24;

struct HiscoreEntry {
  char name[kHiscoreNameLength + 1];
  uint32_t score;  // storm points in the METEOR STORM table
  uint32_t ticks_played;
  uint32_t shots_fired;
  uint32_t shots_hit;
  uint16_t reserved;
  uint16_t board;  // counted from 0
  uint8_t rank;
};

struct HiscoreCounters {
  uint32_t ticks_played;
  uint32_t shots_fired;
  uint32_t shots_hit;
};

// One player's end of game, as the phase machine hands it in.
struct GameResult {
  uint32_t score;
  uint32_t storm_points;
  uint8_t rank;
  uint16_t board;
  HiscoreCounters counters;
};

struct HiscoreTables {
  HiscoreEntry tables[kHiscoreTableCount][kHiscorePlaces];
  char entry_name[kHiscoreNameLength + 1];
  uint8_t entry_player;
  uint8_t entry_active;
  uint8_t entry_table;
  uint8_t entry_place;
  uint8_t entry_cursor;
  int16_t entry_delay;
  int16_t entry_blink_clock;
  uint8_t entry_blink;
  uint8_t entry_by_stick;
  uint8_t variant;  // 0 classic file, 1 ENHANCED file
  uint8_t dirty;
  uint8_t storm_pending;
  uint32_t storm_points;
  uint8_t storm_rank;
  uint16_t storm_board;
  HiscoreCounters storm_counters;
};

// One tick of the name entry's input.
struct NameEntryInput {
  int32_t dx;
  int32_t dy;
  bool fire;
  bool confirm;
  uint8_t typed;
  bool backspace;
};

void hiscore_file_name(const PrefsImage& prefs, int variant, char out[21]);
uint16_t hiscore_file_key(const PrefsImage& prefs);
void hiscore_defaults(HiscoreTables& tables);
bool load_hiscores(HiscoreTables& tables, const PrefsImage& prefs, int variant);
bool save_hiscores(HiscoreTables& tables, const PrefsImage& prefs);
void hiscore_image_write(const HiscoreTables& tables, const PrefsImage& prefs, uint8_t out[kHiscoreFileSize]);
bool hiscore_image_read(HiscoreTables& tables, const uint8_t* data, size_t length);
uint32_t hiscore_best(const HiscoreTables& tables, int t);
int hiscore_rank(const HiscoreTables& tables, int t, uint32_t score);
int hiscore_insert(HiscoreTables& tables, int difficulty, const GameResult& result, int player);
int hiscore_add(HiscoreTables& tables, int t, uint32_t score, uint8_t rank, uint16_t board,
                const HiscoreCounters& counters);
bool entry_active_now(const HiscoreTables& tables);
int entry_player_index(const HiscoreTables& tables);
void entry_prompt(const HiscoreTables& tables, char out[28]);
bool name_entry_update(HiscoreTables& tables, const NameEntryInput& input);
void pad_name(char out[kHiscoreNameLength + 1], const char* name);
bool hiscore_has_name(const HiscoreTables& tables, int t, const char* name);
bool name_in_file(const PrefsImage& prefs, int variant, int t, const char* name);
// Whether the hidden bench name stands in the HARD table, here or (under ENHANCED) in the classic file.
bool hiscore_hidden_name_present(const HiscoreTables& tables, const PrefsImage& prefs);
void draw_hall_of_fame(const HiscoreTables& tables, int t, bool ntsc_picture);

// The game's side: whether a name entry runs, and one tick of it (true when it has just completed).
bool name_entry_active(const GameState& game);
// Whether this tick's typed character would be taken (no input delay running).
bool name_entry_ready(const GameState& game);
// The entering player (0 or 1), and a number that tells one entry from the next (0 when none runs).
int name_entry_player(const GameState& game);
int32_t name_entry_id(const GameState& game);
// One tick of the entry. It reads its keys one way: `input.typed`, the next key of the ordered stream (a
// NameKey or a typed character), which also brings the stick's moves and its repeats, FIRE and START.
bool name_entry_step(GameState& game, const InputFrame& input);

}  // namespace szorbix
