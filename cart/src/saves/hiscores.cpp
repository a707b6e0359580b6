/*
 * Keeps the four hiscore tables. It decodes and encodes their big-endian file image, ranks and
 * inserts scores, runs name entry for a new place, and draws the hall of fame. load_hiscores
 * resets the tables and then fills them from the file whose name comes from a key built from prefs
 * bytes; save_hiscores writes only while the tables are dirty. hiscore_insert places a score in
 * the difficulty table, then in the storm table, but holds the storm score back while a name is
 * being typed; confirming the name in name_entry_update adds it with that name. All entry state
 * lives in the tables, so drawing and stepping read the same fields.
 */
#include "hiscores.h"

#include <cstdio>
#include <cstring>

#include "blitter_text.h"
#include "front_text.h"
#include "game_files.h"
#include "game_state.h"
#include "player_input.h"
#include "prefs.h"
#include "qvn.h"
#include "save_files.h"
#include "szorbix/sheet_registry.h"

namespace szorbix {
namespace {

// Each saved entry holds the name, then rank at byte 13, score at 14, reserved at 18 and board at
// 20, then ticks, shots fired and shots hit at 22, 26 and 30.
constexpr size_t kRecordSize = 34;
// The older layout stops after the board field, so each of its entries has only the first 22
// bytes.
constexpr size_t kOldRecordSize = 22;
constexpr size_t kTrailerOffset = size_t(kHiscoreTableCount) * kHiscorePlaces * kRecordSize;
constexpr const char kDefaultName[] = "TALLO BRIGHT";
constexpr const char kStickAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789., ";
constexpr int kStickAlphabetLength = sizeof kStickAlphabet - 1;
// Number of update calls the entry ignores input after a stick move or backspace; a typed
// character waits only kTypedDelay.
constexpr int16_t kEntryDelay = 7;
constexpr int16_t kTypedDelay = 2;
constexpr const char* kTableTitles[kHiscoreTableCount] = {"  EASY MODE  ", " NORMAL MODE ", "  HARD MODE  ",
                                                          "METEOR  STORM"};
constexpr int kRowWidth = 36;
// The rank marks of the sheet (rank.0 .. rank.4 in the graphics registry).
constexpr const sheet::SheetRect* kRankIcons = sheet::kRank;
constexpr uint8_t kCursorColour = 63;

// All multi-byte fields in the image are big-endian.
uint32_t read_u32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t read_u16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
void write_u32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void write_u16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// Accepts space through 'Z' only, so lowercase letters and any byte above 90 fail the check.
bool in_name_range(char c) { return uint8_t(c) >= 32 && uint8_t(c) <= 90; }

// Names must be readable: three leading characters always, and the rest for long names. The walk
// stops early once enough names of either length have passed.
bool names_valid(const HiscoreTables& tables) {
  // After 20 long names or 10 short names have passed, every later name is accepted without being
  // checked.
  int long_left = 20;
  int short_left = 10;
  for (int t = 0; t < kHiscoreTableCount; ++t) {
    for (int p = 0; p < kHiscorePlaces; ++p) {
      const char* name = tables.tables[t][p].name;
      for (int i = 0; i < 3; ++i) {
        if (!in_name_range(name[i])) return false;
      }
      // A byte below space at index 3 marks a short name, and its later bytes are not checked.
      if (uint8_t(name[3]) < 32) {
        --short_left;
      } else {
        for (int i = 3; i < kHiscoreNameLength; ++i) {
          if (!in_name_range(name[i])) return false;
        }
        --long_left;
      }
      if (long_left == 0 || short_left == 0) return true;
    }
  }
  return true;
}

// The private copy behind `name_in_file`.
HiscoreTables g_probe_tables;

}  // namespace

// Keeps the high byte of the prefs word at 16 and uses the low byte of its sum with six prefs
// bytes as the low byte. For example, word 0x1234 with bytes summing to 0x10 gives 0x1244, which
// is 4676, so the file key is 76.
uint16_t hiscore_file_key(const PrefsImage& prefs) {
  const uint16_t word = prefs_get_u16(prefs, 16);
  const unsigned sum = unsigned(word) + prefs_get_byte(prefs, 28) + prefs_get_byte(prefs, 29) +
                       prefs_get_byte(prefs, 30) + prefs_get_byte(prefs, 33) + prefs_get_byte(prefs, 35);
  return uint16_t((word & 0xFF00u) | (sum & 0xFFu));
}

void hiscore_file_name(const PrefsImage& prefs, int variant, char out[21]) {
  hiscore_file_name_for(variant, hiscore_file_key(prefs), out);
}

// Clears everything except the variant and gives each entry the default name with its terminator.
// entry_name is left blank with a 0 first byte, which hiscore_add reads as no name typed yet.
void hiscore_defaults(HiscoreTables& tables) {
  const uint8_t variant = tables.variant;
  std::memset(&tables, 0, sizeof tables);
  tables.variant = variant;
  for (auto& table : tables.tables) {
    for (auto& entry : table) std::memcpy(entry.name, kDefaultName, sizeof kDefaultName);
  }
  tables.entry_name[0] = 0;
  std::memset(tables.entry_name + 1, ' ', kHiscoreNameLength);
  tables.entry_player = 1;
}

void hiscore_image_write(const HiscoreTables& tables, const PrefsImage& prefs, uint8_t out[kHiscoreFileSize]) {
  // The image is zeroed first, so any byte that no field writes stays zero.
  std::memset(out, 0, kHiscoreFileSize);
  uint8_t* p = out;
  for (const auto& table : tables.tables) {
    for (const auto& e : table) {
      std::memcpy(p, e.name, sizeof e.name);
      p[13] = e.rank;
      write_u32(p + 14, e.score);
      write_u16(p + 18, e.reserved);
      write_u16(p + 20, e.board);
      write_u32(p + 22, e.ticks_played);
      write_u32(p + 26, e.shots_fired);
      write_u32(p + 30, e.shots_hit);
      p += kRecordSize;
    }
  }
  // The trailer repeats the key twice: its high byte at offsets 0 and 2, its low byte at 1 and 3.
  const uint16_t key = hiscore_file_key(prefs);
  out[kTrailerOffset] = out[kTrailerOffset + 2] = uint8_t(key >> 8);
  out[kTrailerOffset + 1] = out[kTrailerOffset + 3] = uint8_t(key);
}

// Copying into a zeroed static buffer makes a short or null input read as zeros past its end. On a
// name check failure the tables fall back to defaults and false is returned.
bool hiscore_image_read(HiscoreTables& tables, const uint8_t* data, size_t length) {
  // The buffer as the file gave it, at most one full image, the rest zero.
  static uint8_t buffer[kHiscoreFileSize];
  std::memset(buffer, 0, sizeof buffer);
  if (length > kHiscoreFileSize) length = kHiscoreFileSize;
  if (data != nullptr && length > 0) std::memcpy(buffer, data, length);

  // Only a length of exactly kHiscoreOldFileSize selects 22-byte records. Every other length uses
  // 34-byte records and reads zeros where the data ran out.
  const bool old_layout = length == kHiscoreOldFileSize;
  const size_t record = old_layout ? kOldRecordSize : kRecordSize;
  const uint8_t* p = buffer;
  for (int t = 0; t < kHiscoreTableCount; ++t) {
    for (int place = 0; place < kHiscorePlaces; ++place) {
      HiscoreEntry& e = tables.tables[t][place];
      std::memcpy(e.name, p, sizeof e.name);
      e.rank = p[13];
      e.score = read_u32(p + 14);
      e.reserved = read_u16(p + 18);
      e.board = read_u16(p + 20);
      e.ticks_played = old_layout ? 0 : read_u32(p + 22);
      e.shots_fired = old_layout ? 0 : read_u32(p + 26);
      e.shots_hit = old_layout ? 0 : read_u32(p + 30);
      // In a new-layout file that is shorter than a full image, a storm score with its top bit set
      // is negated: 0xFFFFFF9C reads as 100.
      if (!old_layout && length != kHiscoreFileSize && t == kHiscoreStormTable && int32_t(e.score) < 0) {
        e.score = uint32_t(0) - e.score;
      }
      p += record;
    }
  }
  if (names_valid(tables)) return true;
  hiscore_defaults(tables);
  return false;
}

bool load_hiscores(HiscoreTables& tables, const PrefsImage& prefs, int variant) {
  // Set before the defaults run, because hiscore_defaults keeps only this field.
  tables.variant = uint8_t(variant);
  // The defaults go in first, so a missing file leaves default tables and returns false. A file
  // whose names fail the check still returns true, with defaults.
  hiscore_defaults(tables);
  char name[21];
  hiscore_file_name(prefs, variant, name);
  static uint8_t image[kHiscoreFileSize];
  const std::optional<size_t> got = read_save_file(name, image, sizeof image);
  if (!got) return false;
  hiscore_image_read(tables, image, *got);
  return true;
}

bool save_hiscores(HiscoreTables& tables, const PrefsImage& prefs) {
  // Clean tables count as saved, and the disk is not touched.
  if (!tables.dirty) return true;
  static uint8_t image[kHiscoreFileSize];
  hiscore_image_write(tables, prefs, image);
  char name[21];
  hiscore_file_name(prefs, tables.variant, name);
  if (!write_save_file(name, image, sizeof image)) return false;  // stays dirty: tried again later
  tables.dirty = 0;
  return true;
}

uint32_t hiscore_best(const HiscoreTables& tables, int t) {
  if (t < 0 || t >= kHiscoreTableCount) return 0;
  return tables.tables[t][0].score;
}

int hiscore_rank(const HiscoreTables& tables, int t, uint32_t score) {
  if (t < 0 || t >= kHiscoreTableCount) return -1;
  for (int p = 0; p < kHiscorePlaces; ++p) {
    // A score must be strictly higher to take a place, so ties go below. In a table starting 500,
    // 400, 300, a score of 400 gets place 2. A score that beats no entry gets -1.
    if (tables.tables[t][p].score < score) return p;
  }
  return -1;
}

int hiscore_add(HiscoreTables& tables, int t, uint32_t score, uint8_t rank, uint16_t board,
                const HiscoreCounters& counters) {
  const int place = hiscore_rank(tables, t, score);
  if (place < 0) return -1;
  HiscoreEntry* table = tables.tables[t];
  // Entries from the place down shift one slot, and the last entry falls off.
  for (int p = kHiscorePlaces - 1; p > place; --p) table[p] = table[p - 1];
  HiscoreEntry& e = table[place];
  e.score = score;
  e.rank = rank;
  e.board = board;
  e.ticks_played = counters.ticks_played;
  e.shots_fired = counters.shots_fired;
  e.shots_hit = counters.shots_hit;
  e.reserved = 0;
  // A nonzero first byte means a name was already typed in this round, as when the held-back storm
  // score is added after the player confirms; that name is copied. Otherwise name entry opens on
  // this place.
  if (tables.entry_name[0] != 0) {
    std::memcpy(e.name, tables.entry_name, sizeof e.name);
    return place;
  }
  // Twelve blanks and the terminator: the name's last byte is never a character.
  std::memset(e.name, ' ', kHiscoreNameLength);
  e.name[kHiscoreNameLength] = 0;
  std::memset(tables.entry_name, ' ', kHiscoreNameLength);
  tables.entry_name[kHiscoreNameLength] = 0;
  tables.entry_active = 1;
  tables.entry_table = uint8_t(t);
  tables.entry_place = uint8_t(place);
  tables.entry_cursor = 0;
  tables.entry_delay = kEntryDelay;
  tables.entry_blink_clock = 2;
  tables.entry_blink = 1;
  tables.entry_by_stick = 0;
  return place;
}

int hiscore_insert(HiscoreTables& tables, int difficulty, const GameResult& result, int player) {
  // Player 0 is stored as player 1, and a difficulty outside 0 to 2 uses table 0.
  tables.entry_player = uint8_t(player == 0 ? 1 : player);
  tables.entry_name[0] = 0;
  const int t = difficulty >= 0 && difficulty <= 2 ? difficulty : 0;
  const int place = hiscore_add(tables, t, result.score, result.rank, result.board, result.counters);

  tables.storm_points = result.storm_points;
  tables.storm_rank = result.rank;
  tables.storm_board = result.board;
  tables.storm_counters = result.counters;
  int storm_place = -1;
  // While a name is being typed for the difficulty table, the storm score is stored and held back,
  // so that it can take the same name once the entry is confirmed.
  if (tables.entry_active) {
    tables.storm_pending = 1;
  } else {
    storm_place = hiscore_add(tables, kHiscoreStormTable, result.storm_points, result.rank, result.board,
                              result.counters);
  }
  // A held-back storm score counts as inserted, even though its place is checked only later.
  if (place < 0 && storm_place < 0 && !tables.storm_pending) return -1;
  tables.dirty = 1;
  return kHiscoreInserted;
}

bool entry_active_now(const HiscoreTables& tables) { return tables.entry_active != 0; }
int entry_player_index(const HiscoreTables& tables) { return tables.entry_player - 1; }

void entry_prompt(const HiscoreTables& tables, char out[28]) {
  std::snprintf(out, 28, "        ENTER NAME PLAYER %c", char('0' + tables.entry_player % 10));
}

bool name_entry_update(HiscoreTables& tables, const NameEntryInput& input) {
  if (!tables.entry_active) return false;
  // The cursor blink flips every second update, including while the delay runs.
  if (--tables.entry_blink_clock < 1) {
    tables.entry_blink_clock = 2;
    tables.entry_blink ^= 1;
  }
  if (tables.entry_delay > 0) {
    --tables.entry_delay;
    screen_waits(Delay::kNameEntryDelay);
    return false;
  }
  // Each edit goes to both the shown table entry and entry_name, so the draw and the later storm
  // insertion see the same name.
  char* shown = tables.tables[tables.entry_table][tables.entry_place].name;
  const int cursor = tables.entry_cursor;
  if (input.dy != 0) {
    if (cursor < kHiscoreNameLength) {
      const char* at = std::strchr(kStickAlphabet, tables.entry_name[cursor]);
      // A character not found in the stick alphabet starts from index 0.
      const int pos = at != nullptr && *at != 0 ? int(at - kStickAlphabet) : 0;
      // Up (dy -1) adds 1, so 'A' becomes 'B'. Down adds length minus 1, which steps back one, so
      // 'A' wraps to ' '.
      const int next = (pos + (input.dy > 0 ? kStickAlphabetLength - 1 : 1)) % kStickAlphabetLength;
      shown[cursor] = tables.entry_name[cursor] = kStickAlphabet[next];
    }
    tables.entry_by_stick = 1;
    tables.entry_delay = kEntryDelay;
  } else if (input.dx != 0) {
    if (input.dx < 0 && cursor > 0) --tables.entry_cursor;
    if (input.dx > 0 && cursor < kHiscoreNameLength - 1) ++tables.entry_cursor;
    tables.entry_by_stick = 1;
    tables.entry_delay = kEntryDelay;
  } else if (input.confirm || (input.fire && tables.entry_by_stick)) {
    tables.entry_active = 0;
    if (tables.storm_pending) {
      tables.storm_pending = 0;
      hiscore_add(tables, kHiscoreStormTable, tables.storm_points, tables.storm_rank, tables.storm_board,
                  tables.storm_counters);
      if (tables.entry_active) return false;
    }
    return true;
  } else if (input.backspace) {
    // After typing the last character the cursor sits at 12, past the name, so only the cell
    // before it is blanked.
    if (cursor > 0) {
      if (cursor < kHiscoreNameLength) shown[cursor] = tables.entry_name[cursor] = ' ';
      shown[cursor - 1] = tables.entry_name[cursor - 1] = ' ';
      --tables.entry_cursor;
      tables.entry_delay = kEntryDelay;
    }
  } else if (input.typed != 0) {
    char c = char(input.typed);
    // Lowercase letters are folded to capitals. Punctuation is ignored here, although the stick
    // alphabet offers '.' and ','.
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    const bool allowed = c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    if (allowed && cursor <= kHiscoreNameLength - 1) {
      shown[cursor] = tables.entry_name[cursor] = c;
      ++tables.entry_cursor;
      tables.entry_delay = kTypedDelay;
    }
  }
  return false;
}

// Copies up to 12 characters, stopping at a terminator, and pads the rest with spaces, so short
// names compare like stored ones.
void pad_name(char out[kHiscoreNameLength + 1], const char* name) {
  int i = 0;
  for (; i < kHiscoreNameLength && name[i] != 0; ++i) out[i] = name[i];
  for (; i < kHiscoreNameLength; ++i) out[i] = ' ';
  out[kHiscoreNameLength] = 0;
}

bool hiscore_has_name(const HiscoreTables& tables, int t, const char* name) {
  if (t < 0 || t >= kHiscoreTableCount) return false;
  char padded[kHiscoreNameLength + 1];
  pad_name(padded, name);
  for (const auto& e : tables.tables[t]) {
    // Only the 12 name bytes are compared, not the terminator.
    if (std::memcmp(e.name, padded, kHiscoreNameLength) == 0) return true;
  }
  return false;
}

// The file is read into a separate copy, so the live tables stay as they are. An unreadable file
// counts as not containing the name.
bool name_in_file(const PrefsImage& prefs, int variant, int t, const char* name) {
  if (!load_hiscores(g_probe_tables, prefs, variant)) return false;
  return hiscore_has_name(g_probe_tables, t, name);
}

// Looks in table 2. For variant 1 it also looks in the variant-0 file for the same key.
bool hiscore_hidden_name_present(const HiscoreTables& tables, const PrefsImage& prefs) {
  constexpr const char kHiddenName[] = "58K2";
  if (hiscore_has_name(tables, 2, kHiddenName)) return true;
  return tables.variant == 1 && name_in_file(prefs, 0, 2, kHiddenName);
}

void draw_hall_of_fame(const HiscoreTables& tables, int t, bool ntsc_picture) {
  if (t < 0 || t >= kHiscoreTableCount) return;
  front_draw_text(24, 14, 2, "   &~~~~~~~~~~~~~~~~~~~~~~~~~~~%");
  front_draw_text(24, 22, 2, "   |");
  front_draw_text(56, 22, 0, "  H A L L   O F   F A M E");
  front_draw_text(256, 22, 2, "  |");
  front_draw_text(24, 30, 2, "   (~~~~~~~~~~~~~~~~~~~~~~~~~~~)");
  char line[kRowWidth + 1];
  std::memset(line, ' ', kRowWidth);
  line[kRowWidth] = 0;
  std::memcpy(line + 11, kTableTitles[t], std::strlen(kTableTitles[t]));
  front_draw_text(24, 42, 3, line);

  // Rows are 7 pixels apart on an NTSC picture and 9 otherwise.
  const int line_height = ntsc_picture ? 7 : 9;
  for (int place = 0; place < kHiscorePlaces; ++place) {
    const HiscoreEntry& e = tables.tables[t][place];
    std::memset(line, ' ', kRowWidth);
    char field[16];
    // Each row holds the place at column 0, the name at 5, the score right-aligned in nine columns
    // at 17, and, outside the storm table, the board at 31.
    std::snprintf(field, sizeof field, "%3d.", place + 1);
    std::memcpy(line, field, 4);
    for (int i = 0; i < kHiscoreNameLength && e.name[i] != 0; ++i) line[5 + i] = e.name[i];
    // Scores are taken modulo one billion, so the text is exactly nine characters and the offset
    // is 0.
    const int n = std::snprintf(field, sizeof field, "%9u", e.score % 1000000000u);
    std::memcpy(line + 17, field + (n - 9), 9);
    if (t != kHiscoreStormTable) {
      // Boards are shown counting from 1 and modulo 1000: board 41 shows as 42, and board 999
      // shows as 0.
      const int m = std::snprintf(field, sizeof field, "%u", (unsigned(e.board) + 1) % 1000u);
      std::memcpy(line + 31, field, size_t(m));
    }
    const int y = 54 + place * line_height;
    front_draw_text(24, y, place == 0 ? 0 : 1, line);
    // Ranks of 4 and above all use the fifth icon.
    const sheet::SheetRect& icon = kRankIcons[e.rank < 4 ? e.rank : 4];
    blit_words(icon.x, icon.sheet_y(), 237, y, icon.w, icon.h);

    // The open entry's row is overdrawn with entry_name, and the cursor is underlined while it
    // blinks on and lies inside the name.
    if (tables.entry_active && tables.entry_table == t && tables.entry_place == place) {
      char name[kHiscoreNameLength + 1];
      std::memcpy(name, tables.entry_name, kHiscoreNameLength);
      name[kHiscoreNameLength] = 0;
      front_draw_text(64, y, 0, name);
      if (tables.entry_blink && tables.entry_cursor <= kHiscoreNameLength - 1) {
        qvn_gfx_fill_rect(64 + 8 * tables.entry_cursor, y + 6, 8, 1, kCursorColour);
      }
    }
  }
}

bool name_entry_active(const GameState& game) { return entry_active_now(game.hiscores); }

bool name_entry_ready(const GameState& game) {
  return name_entry_active(game) && game.hiscores.entry_delay <= 0;
}

// Player index 1 maps to 1; every other player maps to 0.
int name_entry_player(const GameState& game) { return entry_player_index(game.hiscores) == 1 ? 1 : 0; }

int32_t name_entry_id(const GameState& game) {
  const HiscoreTables& t = game.hiscores;
  if (!t.entry_active) return 0;
  // Packs player, table and place into one nonzero value, and 0 means no open entry. Player 1,
  // table 2, place 3 gives 1 + 66051 = 66052.
  return 1 + (int32_t(t.entry_player) << 16 | int32_t(t.entry_table) << 8 | int32_t(t.entry_place));
}

namespace {

// What each key of the entry's stream does.
struct NameKeyAction {
  uint8_t key;
  NameEntryInput input;
};
// Field order follows NameEntryInput: stick x, stick y, fire, confirm, typed character, backspace.
constexpr NameKeyAction kNameKeyActions[] = {
    {kNameKeyUp, {0, -1, false, false, 0, false}},   {kNameKeyDown, {0, 1, false, false, 0, false}},
    {kNameKeyLeft, {-1, 0, false, false, 0, false}}, {kNameKeyRight, {1, 0, false, false, 0, false}},
    {kNameKeyFire, {0, 0, true, false, 0, false}},   {kNameKeyStart, {0, 0, false, true, 0, false}},
    {kNameKeyEnter, {0, 0, false, true, 0, false}},  {kNameKeyBackspace, {0, 0, false, false, 0, true}},
};

}  // namespace

bool name_entry_step(GameState& game, const InputFrame& input) {
  // Starts from the raw typed code, so ordinary characters reach the typing branch. A code that
  // matches a listed key is replaced by that key's action, whose typed value is 0.
  NameEntryInput entry{};
  entry.typed = input.typed;
  for (const NameKeyAction& a : kNameKeyActions) {
    if (a.key == input.typed) entry = a.input;
  }
  return name_entry_update(game.hiscores, entry);
}

}  // namespace szorbix
