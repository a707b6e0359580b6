// The GAME CONTROL page: the title's key legend and, with the title's cursor, its menu, reworked by
// edition (CONTROL OPTIONS, VOICE PACK and BOOT OPTIONS lines, headings, hidden lines).
#pragma once

#include <cstdint>

namespace szorbix {

struct TitleTextRow {
  int16_t x;
  int16_t y_pal;
  int16_t y_ntsc;
  uint8_t set;
  const char* text;
};

inline constexpr int kMenuLines = 16;  // 0..14 on the page, 15 the added CONTROL OPTIONS line
inline constexpr int kMenuPressFireLine = 14;
inline constexpr int kMenuControlOptionsLine = 15;
inline constexpr int kMenuSoundLine = 6;
inline constexpr int kMenuVolumeLine = 7;

// What the page shows beside its rows, drawn by the caller's state.
struct MenuStatus {
  bool ntsc;
  int title_style;        // house setting 4
  int voice_pack;         // 0 FEMALE, 1 MALE, 2 BRANN
  const char* song_label;  // null when the soundtrack cannot be chosen
  const char* sound_status;  // shown on the E line
  int music_volume;
  uint32_t effect_channels;  // bit per channel that plays effects
};

// The sound mode in words, for the ENHANCED page.
const char* sound_mode_long_label(int mode);

void menu_find_labels(bool not_preservation, bool enhanced);
bool enhanced_menu_active();
// The added rows (CONTROL OPTIONS, headings, VOICE PACK) for the current video standard.
const TitleTextRow* menu_extra_rows(int& count);
int32_t menu_row_y(int32_t y_pal, int32_t y_ntsc);
int32_t menu_line_y(int line);
int menu_cursor_step(int line, int d);
bool menu_row_hidden(int32_t y_pal);
bool menu_row_is_boot_options(int line);
bool menu_line_is_voice_pack(int line);
bool menu_line_is_control_options(int line);
const char* menu_remap_text(const TitleTextRow& row);
int menu_line_key(int line);
const TitleTextRow* menu_page_rows(int& count);
void draw_game_control_page(const MenuStatus& status);

}  // namespace szorbix
