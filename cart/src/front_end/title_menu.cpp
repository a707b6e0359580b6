/*
 * Holds the GAME CONTROL page's fixed text and menu lines and adapts them to the edition.
 * menu_find_labels scans the text for known labels and builds cloned rows into the global g_menu,
 * which every later call reads. menu_row_y shifts rows to make room for the cloned lines, and
 * menu_cursor_step walks lines in layout order. draw_game_control_page draws the rows with edition
 * wording, live status values and the extra rows. Until menu_find_labels runs, g_menu is zeroed
 * and only the plain layout is used.
 */
#include "title_menu.h"

#include <cstring>

#include "front_text.h"
#include "video_mode.h"

namespace szorbix {
namespace {

// One legend line: key at x 24 (set 0), dots (set 2), text at x 96 (set 1).
#define LEGEND(ypal, yntsc, key, dots_x, dots, text) \
  {24, ypal, yntsc, 0, key}, {dots_x, ypal, yntsc, 2, dots}, {96, ypal, yntsc, 1, text}

// Each LEGEND expands to three rows, so 5 header rows plus 16 legend lines make 53.
constexpr int kPageRowCount = 53;
const TitleTextRow kPageRows[kPageRowCount] = {
    {16, 18, 18, 0, "      G A M E   C O N T R O L      "},
    {16, 36, 30, 1, "   USE JOYSTICKS IN PORT 1 AND 2."},
    {16, 44, 38, 1, "   MOVE JOYSTICK LEFT AND RIGHT TO "},
    {16, 52, 46, 1, "   MOVE YOUR SHIP. PRESS FIREBUTTON"},
    {16, 60, 54, 1, "   TO SHOOT AT ALIENS."},
    LEGEND(78, 66, "  ESC", 64, "....", "QUIT GAME, EXIT TO DOS"),
    LEGEND(86, 74, "  P", 48, "......", "PAUSE GAME"),
    LEGEND(94, 82, "  H", 48, "......", "HALL OF FAME"),
    LEGEND(102, 90, "  M", 48, "......", "METEORSTORM HALL OF FAME"),
    LEGEND(110, 98, "  J", 48, "......", "JOIN HISCORE TABLES"),
    LEGEND(118, 106, "  F5", 56, ".....", "PRINT HISCORE TABLES"),
    LEGEND(126, 114, "  TAB", 64, "....", "SELECT PAL OR NTSC"),
    LEGEND(144, 126, "  E", 48, "......", "SOUND FX OR MUSIC "),
    LEGEND(152, 134, "  + -", 64, "....", "MUSIC VOLUME      "),
    LEGEND(160, 142, "  F6-F9", 80, "..", "SWITCH CHANNELS   "),
    LEGEND(178, 154, "  F1", 56, ".....", "SELECT 1 PLAYER GAME  "),
    LEGEND(186, 162, "  F2", 56, ".....", "SELECT 2 PLAYERS GAME "),
    LEGEND(194, 170, "  F3", 56, ".....", "2 PLAYERS AT ONCE GAME "),
    LEGEND(212, 182, "  1", 48, "......", "EASY   GAME MODE "),
    LEGEND(220, 190, "  2", 48, "......", "NORMAL GAME MODE "),
    LEGEND(228, 198, "  3", 48, "......", "HARD   GAME MODE "),
};
#undef LEGEND

struct MenuLine {
  int16_t y_pal;
  int16_t y_ntsc;
  int key;  // Amiga key code, -1 for none
};
// Markers go at x 16 in colour set 3.
const MenuLine kLines[kMenuLines] = {
    {78, 66, 69},   {94, 82, 37},   {102, 90, 55},  {110, 98, 38},   {118, 106, 84}, {126, 114, 66},
    {144, 126, -1}, {152, 134, -1}, {178, 154, 80}, {186, 162, 81},  {194, 170, 82}, {212, 182, 1},
    {220, 190, 2},  {228, 198, 3},  {258, 210, 64}, {82, 82, -1},
};
constexpr int kEnhancedOrder[kMenuLines] = {0, 15, 1, 3, 4, 5, 6, 7, 2, 8, 9, 10, 11, 12, 13, 14};
// Indices into kLines of the H, M, J, F5 and TAB lines.
constexpr int kHLine = 1;
constexpr int kMLine = 2;
constexpr int kJLine = 3;
constexpr int kF5Line = 4;
constexpr int kTabLine = 5;

enum Label { kHall, kStormHall, kChannels, kSoundFx, kVolume, kJoin, kF1, kOne, kLabelCount };
struct LabelProbe {
  const char* text;
  size_t prefix;  // 0: the exact text
};
// Prefix probes match rows padded with trailing spaces, such as the SOUND FX row; exact probes
// must match the whole text.
constexpr LabelProbe kLabels[kLabelCount] = {{"HALL OF FAME", 0},        {"METEORSTORM HALL OF FAME", 0},
                                             {"SWITCH CHANNELS", 15},    {"SOUND FX OR MUSIC", 17},
                                             {"MUSIC VOLUME", 12},       {"JOIN HISCORE TABLES", 0},
                                             {"  F1", 0},                {"  1", 0}};

// Filled by menu_find_labels; label_y holds each label's PAL row, or -1 when absent. extra is
// rebuilt by every menu_extra_rows call, which returns a pointer into it.
struct MenuState {
  int32_t label_y[kLabelCount];
  bool enhanced;
  bool control_options;
  bool voice_pack_ready;
  TitleTextRow control_rows[3];
  TitleTextRow voice_rows[3];
  TitleTextRow extra[10];
  int extra_count;
};
MenuState g_menu;

constexpr const char* kVoicePackNames[3] = {"FEMALE", "MALE", "BRANN"};

bool label_matches(const char* text, const LabelProbe& probe) {
  if (probe.prefix == 0) return std::strcmp(text, probe.text) == 0;
  return std::strncmp(text, probe.text, probe.prefix) == 0;
}

// The three rows of the legend line whose text row is `text_row`.
int legend_start_at(int32_t y_pal, const char* key) {
  // Returns the first row at that PAL height whose text is the key. Stopping two rows short of the
  // end keeps start + 2 inside the table for copy_line.
  for (int i = 0; i + 2 < kPageRowCount; ++i) {
    if (kPageRows[i].y_pal == y_pal && std::strcmp(kPageRows[i].text, key) == 0) return i;
  }
  return -1;
}

// The shifted enhanced layout needs the enhanced flag and the JOIN, SOUND FX and METEORSTORM
// labels all found.
bool enhanced_layout() {
  return g_menu.enhanced && g_menu.label_y[kJoin] >= 0 && g_menu.label_y[kSoundFx] >= 0 &&
         g_menu.label_y[kStormHall] >= 0;
}

// Copies a legend line's key, dots and text rows, moves all three to row y on both PAL and NTSC,
// and replaces the key text; callers then replace the text row.
void copy_line(TitleTextRow out[3], int start, const char* key, int32_t y) {
  for (int i = 0; i < 3; ++i) {
    out[i] = kPageRows[start + i];
    out[i].y_pal = out[i].y_ntsc = int16_t(y);
  }
  out[0].text = key;
}

}  // namespace

// Each label records the PAL row of its first matching row. The F4 VOICE PACK line is cloned from
// the F5 line at row 180 in every edition. The O CONTROL OPTIONS line is cloned from the P line at
// row 86 only outside preservation.
void menu_find_labels(bool not_preservation, bool enhanced) {
  g_menu = MenuState{};
  for (int l = 0; l < kLabelCount; ++l) {
    g_menu.label_y[l] = -1;
    for (const TitleTextRow& row : kPageRows) {
      if (label_matches(row.text, kLabels[l])) {
        g_menu.label_y[l] = row.y_pal;
        break;
      }
    }
  }
  g_menu.enhanced = enhanced;
  const int f5 = legend_start_at(118, "  F5");
  if (f5 >= 0) {
    copy_line(g_menu.voice_rows, f5, "  F4", 180);
    g_menu.voice_rows[2].text = "VOICE PACK";
    g_menu.voice_pack_ready = true;
  }
  const int p = legend_start_at(86, "  P");
  if (not_preservation && p >= 0) {
    copy_line(g_menu.control_rows, p, "  O", 86);
    g_menu.control_rows[2].text = "CONTROL OPTIONS";
    g_menu.control_options = true;
  }
}

// The full enhanced menu is PAL only (video_standard 0) and needs both cloned lines and all three
// labels present.
bool enhanced_menu_active() {
  return g_menu.enhanced && g_menu.control_options && video_standard() == 0 && g_menu.label_y[kSoundFx] >= 0 &&
         g_menu.label_y[kJoin] >= 0 && g_menu.label_y[kStormHall] >= 0 && g_menu.voice_pack_ready;
}

// Rows drawn on top of the page on PAL. First comes the CONTROL OPTIONS line, 4 rows higher with
// the enhanced menu (86 becomes 82, where menu_line_y puts its line). Then come three headings and
// the voice pack line. At most 9 of the 10 slots are used.
const TitleTextRow* menu_extra_rows(int& count) {
  MenuState& m = g_menu;
  m.extra_count = 0;
  if (video_standard() == 0 && m.control_options) {
    const int lift = enhanced_menu_active() ? 4 : 0;
    for (const TitleTextRow& row : m.control_rows) {
      m.extra[m.extra_count] = row;
      m.extra[m.extra_count].y_pal = m.extra[m.extra_count].y_ntsc = int16_t(row.y_pal - lift);
      ++m.extra_count;
    }
  }
  if (enhanced_menu_active()) {
    m.extra[m.extra_count++] = {108, 66, 66, 0, "IN-GAME KEYS"};
    m.extra[m.extra_count++] = {108, 114, 114, 0, "GAME OPTIONS"};
    m.extra[m.extra_count++] = {104, 156, 156, 0, "AUDIO OPTIONS"};
    for (const TitleTextRow& row : m.voice_rows) m.extra[m.extra_count++] = row;
  }
  count = m.extra_count;
  return m.extra;
}

// NTSC uses the fixed y_ntsc. On PAL with the control options line, rows move down to make room:
// by 8 from 79 to 228 in the plain layout, e.g. 94 becomes 102. The enhanced layout moves rows by
// band, e.g. 78 to 74, 94 to 98, 126 to 138, 178 to 194 and 212 to 224. The SOUND FX and MUSIC
// VOLUME rows go 20 lower.
int32_t menu_row_y(int32_t y_pal, int32_t y_ntsc) {
  if (video_standard() != 0) return y_ntsc;
  if (!g_menu.control_options) return y_pal;
  if (enhanced_layout()) {
    if (y_pal == g_menu.label_y[kSoundFx] || y_pal == g_menu.label_y[kVolume]) return y_pal + 20;
    if (y_pal < 78) return y_pal;
    if (y_pal == 78) return y_pal - 4;
    if (y_pal <= 109) return y_pal + 4;
    if (y_pal <= 177) return y_pal + 12;
    if (y_pal <= 211) return y_pal + 16;
    if (y_pal <= 228) return y_pal + 12;
    return y_pal;
  }
  return y_pal >= 79 && y_pal <= 228 ? y_pal + 8 : y_pal;
}

// The control options line is fixed at row 82, and the voice pack line sits 8 below the volume
// line; out-of-range lines give 0.
int32_t menu_line_y(int line) {
  if (line == kMenuControlOptionsLine) return 82;
  if (menu_line_is_voice_pack(line)) {
    return menu_row_y(kLines[kMenuVolumeLine].y_pal, kLines[kMenuVolumeLine].y_ntsc) + 8;
  }
  if (line < 0 || line >= kMenuLines) return 0;
  return menu_row_y(kLines[line].y_pal, kLines[line].y_ntsc);
}

int menu_cursor_step(int line, int d) {
  if (enhanced_menu_active()) {
    int at = 0;
    while (at < kMenuLines && kEnhancedOrder[at] != line) ++at;
    if (at == kMenuLines) at = 0;
    return kEnhancedOrder[(at + (d < 0 ? kMenuLines - 1 : 1)) % kMenuLines];
  }
  int next = line;
  do {
    next = ((next + (d < 0 ? -1 : 1)) % 15 + 15) % 15;
  } while (g_menu.enhanced && menu_row_hidden(kLines[next].y_pal));
  return next;
}

// Rows are hidden only with the enhanced flag, and only the METEORSTORM HALL OF FAME and SWITCH
// CHANNELS rows. The y >= 0 tests keep an absent label (-1) from hiding anything.
bool menu_row_hidden(int32_t y_pal) {
  if (!g_menu.enhanced) return false;
  return (y_pal == g_menu.label_y[kStormHall] && y_pal >= 0) || (y_pal == g_menu.label_y[kChannels] && y_pal >= 0);
}

bool menu_row_is_boot_options(int line) { return g_menu.enhanced && line == kHLine; }

bool menu_line_is_voice_pack(int line) { return line == kMLine && enhanced_menu_active(); }

bool menu_line_is_control_options(int line) { return line == kMenuControlOptionsLine; }

int menu_line_key(int line) { return line >= 0 && line < kMenuLines ? kLines[line].key : -1; }

const TitleTextRow* menu_page_rows(int& count) {
  count = kPageRowCount;
  return kPageRows;
}

// In the enhanced wording, the SOUND FX row matches by prefix and a fixed set of rows by exact
// text. The H line's key and text become G and GO TO BOOT OPTIONS, matching
// menu_row_is_boot_options. Other rows keep their text.
const char* menu_remap_text(const TitleTextRow& row) {
  if (!g_menu.enhanced) return row.text;
  struct Remap {
    const char* from;
    const char* to;
  };
  static constexpr Remap kRemaps[] = {
      {"QUIT GAME, EXIT TO DOS", "QUIT GAME"},
      {"   USE JOYSTICKS IN PORT 1 AND 2.", "   USE KEYBOARD OR CONTROLLER TO"},
      {"   MOVE JOYSTICK LEFT AND RIGHT TO ", "   MOVE SHIP LEFT OR RIGHT AND FIRE"},
      {"   MOVE YOUR SHIP. PRESS FIREBUTTON", "   BUTTON TO SHOOT."},
      {"   TO SHOOT AT ALIENS.", ""},
  };
  if (std::strncmp(row.text, "SOUND FX OR MUSIC", 17) == 0) return "SOUND";
  for (const Remap& r : kRemaps) {
    if (std::strcmp(row.text, r.from) == 0) return r.to;
  }
  if (row.y_pal == kLines[kHLine].y_pal) {
    if (std::strcmp(row.text, "HALL OF FAME") == 0) return "GO TO BOOT OPTIONS";
    if (std::strcmp(row.text, "  H") == 0) return "  G";
  }
  return row.text;
}

// Out-of-range modes show the first label.
const char* sound_mode_long_label(int mode) {
  static constexpr const char* kLabels[4] = {"MUSIC ONLY", "EFFECTS ONLY", "MUSIC & EFFECTS", "NO SOUND"};
  return kLabels[mode >= 0 && mode < 4 ? mode : 0];
}

void draw_game_control_page(const MenuStatus& status) {
  for (const TitleTextRow& row : kPageRows) {
    if (menu_row_hidden(row.y_pal)) continue;
    const char* text = menu_remap_text(row);
    const bool text_column = row.x == 96;
    // Three text-column rows take live values: TAB shows the video standard, F5 the song label
    // when one is given, and J the title style when control options exist.
    if (text_column && row.y_pal == kLines[kTabLine].y_pal) {
      text = status.ntsc ? "VIDEO NTSC 60HZ" : "VIDEO PAL 50HZ";
    } else if (text_column && row.y_pal == kLines[kF5Line].y_pal && status.song_label != nullptr) {
      text = status.song_label;
    } else if (text_column && row.y_pal == kLines[kJLine].y_pal && g_menu.control_options) {
      text = status.title_style == 0 ? "TITLE SCREEN AGA" : "TITLE SCREEN ECS";
    }
    front_draw_text(row.x, menu_row_y(row.y_pal, row.y_ntsc), row.set, text);
  }
  if (status.sound_status != nullptr) {
    front_draw_text(240, menu_line_y(kMenuSoundLine), 1, status.sound_status);
  }
  // The volume is shown as two digits, tens then ones, e.g. 7 gives "07" and 123 gives "23".
  char volume[3] = {char('0' + status.music_volume / 10 % 10), char('0' + status.music_volume % 10), 0};
  front_draw_text(240, menu_line_y(kMenuVolumeLine), 1, volume);
  // One character per effect channel on the channel line: E plays effects, M is left to the music.
  if (!menu_row_hidden(g_menu.label_y[kChannels])) {
    char mark[2] = {0, 0};
    for (int c = 0; c < 4; ++c) {
      // Bit c of the mask picks channel c's letter, 16 pixels apart from x 240; e.g. mask 0x5
      // gives E M E M.
      mark[0] = (status.effect_channels >> c) & 1 ? 'E' : 'M';
      front_draw_text(240 + 16 * c, menu_row_y(160, 142), 1, mark);
    }
  }
  int count = 0;
  const TitleTextRow* extra = menu_extra_rows(count);
  // Extra rows already hold their final y, so they skip menu_row_y.
  for (int i = 0; i < count; ++i) front_draw_text(extra[i].x, extra[i].y_pal, extra[i].set, extra[i].text);
  if (enhanced_menu_active()) {
    // A voice pack outside 0..2 shows the first name.
    const int pack = status.voice_pack >= 0 && status.voice_pack < 3 ? status.voice_pack : 0;
    front_draw_text(240, 180, 1, kVoicePackNames[pack]);
  }
}

}  // namespace szorbix
