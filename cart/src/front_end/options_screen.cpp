/*
 * Runs the options page. Open loads each row's value from the preferences image or a house
 * setting, update moves the cursor and changes values from player one's input, and commit writes
 * the values back. All state sits in the caller's OptionsScreen, so open must run before update
 * and draw. Update paces itself with a release wait, a start delay and acting only on every second
 * tick, reporting each wait through screen_waits. Update returns false once the save row is fired,
 * after commit has run.
 */
#include "options_screen.h"

#include <cstdio>
#include <cstring>

#include "house_settings.h"
#include "music.h"
#include "player_input.h"
#include "prefs.h"
#include "qvn.h"
#include "sound.h"

namespace szorbix {
namespace {

// Ticks to wait after open before any input acts.
constexpr uint16_t kStartDelay = 75;
// Palette indices that options_screen_open sets before drawing.
constexpr uint8_t kBackground = 186;
constexpr uint8_t kTextColour = 187;
constexpr uint8_t kCursorBox = 188;
constexpr int kLabelX = 19;
constexpr int kBoxX = 429;
constexpr int kBoxWidth = 190;
constexpr int kRowHeight = 9;
constexpr int kFirstRowY = 35;
// Rows 0 and 3 are never drawn, never reached by the cursor and never edited.
constexpr int kHiddenRows[] = {0, 3};
constexpr const char* kVersionText = "1.0";

struct OptionRow {
  const char* label;
  int byte;  // preferences byte it edits, -1 for none
  int house;  // house setting it edits, -1 for none
  // Value strings in step order. Unused entries are null, which table_count relies on.
  const char* values[4];
};

// The labels carry their default value in brackets where the value box is drawn.
const OptionRow kRows[kOptionRows] = {
    {"PAL (256 Lines) or NTSC (200 Lines)______[PAL              ]", -1, -1, {"[PAL              ]"}},
    {"Type of main processor___________________[AUTO CONFIGURE   ]", 7, -1,
     {"[AUTO CONFIGURE   ]", "[MC68000          ]", "[MC68020          ]", "[MC68030, MC68040 ]"}},
    {"Hiscore saving___________________________[SAVE ON EXIT     ]", 5, -1,
     {"[SAVE ON EXIT     ]", "[SAVE IN GAME     ]"}},
    {"Lowlevel.library_________________________[USE, IF PRESENT  ]", -1, -1,
     {"[USE, IF PRESENT  ]", "[DO NOT USE IT!   ]"}},
    {"Channel indicator / Clock________________[CHANNEL INDICATOR]", 27, -1,
     {"[CHANNEL INDICATOR]", "[CLOCK            ]"}},
    {"Money bonus in meteorstorm_______________[YES              ]", 28, -1,
     {"[YES              ]", "[NO BONUS!        ]"}},
    {"Money limit______________________________[UNLIMITED        ]", 29, -1,
     {"[UNLIMITED        ]", "[3000 !!!         ]", "[5000             ]", "[10000            ]"}},
    {"Level limit______________________________[UNLIMITED        ]", 30, -1,
     {"[UNLIMITED        ]", "[25               ]", "[50               ]", "[75               ]"}},
    {"Ship Armour______________________________[YES, PLEASE!     ]", 33, -1,
     {"[YES, PLEASE!     ]", "[NO ARMOUR!!!!    ]"}},
    {"Cash Sucker______________________________[YES              ]", 35, -1,
     {"[YES              ]", "[NO!              ]"}},
    {"Sampled speech___________________________[ACTIVE           ]", 31, -1,
     {"[ACTIVE           ]", "[NO SPEECH PLEASE!]"}},
    {"Play area borders________________________[OFF              ]", 32, -1,
     {"[OFF              ]", "[ON               ]"}},
    {"Restoration / Preservation / Enhanced____[ENHANCED         ]", -1, kHouseEdition,
     {"[RESTORATION      ]", "[PRESERVATION     ]", "[ENHANCED         ]"}},
    {"Music / sound effects____________________[MUSIC ONLY       ]", -1, kHouseSoundMode,
     {"[MUSIC ONLY       ]", "[EFFECTS ONLY     ]", "[MUSIC & EFFECTS  ]", "[NO SOUND         ]"}},
    {"Voice pack_______________________________[BRANN            ]", -1, kHouseVoicePack,
     {"[FEMALE           ]", "[MALE             ]", "[BRANN            ]"}},
    {"                                         [SAVE PREFERENCES ]", -1, -1,
     {"[SAVE PREFERENCES ]", "[USE PREFERENCES  ]"}},
};

// The house-setting rows; their value counts come from the house settings, not from the value
// tables.
constexpr int kEditionRow = 12;
constexpr int kSoundRow = 13;
constexpr int kVoiceRow = 14;

// Counts the non-null value strings, at most 4.
int table_count(int row) {
  int n = 0;
  while (n < 4 && kRows[row].values[n] != nullptr) ++n;
  return n;
}

// Every edition but PRESERVATION has four sound modes and three voice packs; PRESERVATION two of each.
bool extended_modes(const OptionsScreen& screen) { return edition_not_preservation(screen.values[kEditionRow]); }

// Runs on open and after every value change, so sound and voice stay within the counts the chosen
// edition allows.
void clamp_audio_rows(OptionsScreen& screen) {
  const bool flag = extended_modes(screen);
  screen.values[kSoundRow] = uint8_t(clamp_sound_mode(screen.values[kSoundRow], flag));
  screen.values[kVoiceRow] = uint8_t(clamp_voice_pack(screen.values[kVoiceRow], flag));
}

bool row_hidden(int row) {
  for (int hidden : kHiddenRows) {
    if (hidden == row) return true;
  }
  return false;
}

// Skips one hidden row in the direction of travel and stops at row 1 and at the save row. From row
// 2, moving down goes to 4; from row 1, moving up stays at 1.
void move_cursor(OptionsScreen& screen, int d) {
  int row = screen.cursor + d;
  if (row_hidden(row)) row += d;
  if (row < 1) row = 1;
  if (row > kOptionSaveRow) row = kOptionSaveRow;
  screen.cursor = uint8_t(row);
}

}  // namespace

// Hidden or out-of-range rows report one value. The three house rows ask the house settings; the
// others count their table.
int options_row_count(const OptionsScreen& screen, int row) {
  if (row < 0 || row >= kOptionRows || row_hidden(row)) return 1;
  if (row == kEditionRow) return house_value_count(kHouseEdition);
  if (row == kSoundRow) return sound_mode_count(extended_modes(screen));
  if (row == kVoiceRow) return voice_pack_count(extended_modes(screen));
  return table_count(row);
}

void options_screen_init(OptionsScreen& screen) { screen = OptionsScreen{}; }

void options_screen_open(OptionsScreen& screen, const PrefsImage& image) {
  screen = OptionsScreen{};
  // The cursor starts on the save row, so firing at once commits the loaded values unchanged.
  screen.cursor = kOptionSaveRow;
  qvn_palette_set(186, 68, 102, 119);
  qvn_palette_set(187, 255, 255, 255);
  qvn_palette_set(188, 34, 51, 34);
  qvn_palette_set(189, 136, 187, 170);
  for (int row = 0; row < kOptionRows; ++row) {
    int value = 0;
    // A house setting, where the row has one, overrides the preferences byte.
    if (kRows[row].byte >= 0) value = prefs_get_byte(image, kRows[row].byte);
    if (kRows[row].house >= 0) value = house_get(kRows[row].house);
    if (row_hidden(row) || row == kOptionSaveRow) value = 0;
    const int count = kRows[row].house >= 0 ? house_value_count(kRows[row].house) : table_count(row);
    // A stored value past the row's count falls back to 0.
    screen.values[row] = uint8_t(value < count ? value : 0);
  }
  clamp_audio_rows(screen);
  screen.start_delay = kStartDelay;
  screen.wait_release = 1;
  screen.active = 1;
}

bool options_screen_update(OptionsScreen& screen, const InputFrame& input, PrefsImage& image) {
  if (!screen.active) return false;
  const int dx = input.p1_dx;
  const int dy = input.p1_dy;
  const bool fire = input.p1_fire_held != 0;
  if (screen.wait_release) {
    // A press taken with nothing held down was made after the release: it is for the steps that follow.
    if ((dx != 0 || dy != 0 || fire) && !input.p1_released) {
      screen_waits(Delay::kOptionsRelease);
      return true;
    }
    screen.wait_release = 0;
    screen.steps = 0;
  }
  // Counts down one tick per update before any input is read.
  if (screen.start_delay > 0) {
    --screen.start_delay;
    screen_waits(Delay::kOptionsStart);
    return true;
  }
  // The screen acts on every second tick only.
  if (++screen.steps % 2 != 0) {
    screen_waits(Delay::kOptionsPace);
    return true;
  }
  // The cursor box blinks on each acting tick.
  screen.blink ^= 1;

  const int row = screen.cursor;
  if (dx != 0) {
    if (!row_hidden(row)) {
      // Left and right stop at the first and last value instead of wrapping.
      if (dx < 0 && screen.values[row] > 0) --screen.values[row];
      if (dx > 0 && screen.values[row] + 1 < options_row_count(screen, row)) ++screen.values[row];
    }
    // An edition change can shrink the sound and voice counts, so those rows are clamped at once.
    clamp_audio_rows(screen);
    // Every step waits for release, so one press changes one value.
    screen.wait_release = 1;
  } else if (dy != 0) {
    move_cursor(screen, dy < 0 ? -1 : 1);
    screen.wait_release = 1;
  } else if (fire) {
    if (row == kOptionSaveRow) {
      options_screen_commit(screen, image);
      return false;
    }
    // Fire on any other row jumps the cursor to the save row.
    screen.cursor = kOptionSaveRow;
    screen.wait_release = 1;
  }
  return true;
}

void options_screen_commit(OptionsScreen& screen, PrefsImage& image) {
  // Writes the rows from 1 to 11 that have a preferences byte; hidden row 3 has none, so it is
  // skipped.
  for (int row = 1; row <= 11; ++row) {
    if (kRows[row].byte >= 0) prefs_set_byte(image, kRows[row].byte, screen.values[row]);
  }
  // The MC68000 choice plays as the 68020 board.
  if (prefs_board_setting(image) == 1) prefs_set_u16(image, 6, 2);
  // Rows 12 to 14 write their house settings.
  for (int row = kEditionRow; row <= kVoiceRow; ++row) house_set(kRows[row].house, screen.values[row]);
  // The first save-row value asks for a save on close; the other does not.
  screen.save_on_close = screen.values[kOptionSaveRow] == 0 ? 1 : 0;
  screen.active = 0;
}

void options_screen_draw(OptionsScreen& screen) {
  TextStyle style{};
  style.font = 0;
  style.size = 8;
  style.colour = kTextColour;
  style.opacity = 1.0f;
  // Spacing is 10 minus the font's character width at size 8, and never below 0.
  const int32_t spacing = 10 - qvn_text_char_width(0, 8);
  style.letter_spacing = spacing > 0 ? spacing : 0;

  qvn_gfx_fill_rect(0, 0, 640, 200, kBackground);
  const char* stars = "************************************************************";
  qvn_text_draw(stars, kLabelX, 8, &style);
  qvn_text_draw("         S O R V A N   Z O R B I X   O P T I O N S          ", kLabelX, 17, &style);
  qvn_text_draw(stars, kLabelX, 26, &style);
  int y = kFirstRowY;
  for (int row = 1; row < kOptionRows; ++row) {
    if (row_hidden(row)) continue;
    qvn_text_draw(kRows[row].label, kLabelX, y, &style);
    const bool lit = row == screen.cursor && screen.blink && !screen.wait_release;
    qvn_gfx_fill_rect(kBoxX, y, kBoxWidth, kRowHeight, lit ? kCursorBox : kBackground);
    // A value beyond the row's table draws the row's first string.
    const int value = screen.values[row] < table_count(row) ? screen.values[row] : 0;
    qvn_text_draw(kRows[row].values[value], kBoxX, y, &style);
    y += kRowHeight;
  }
  qvn_text_draw("Select/change the options with keyboard or controller.", kLabelX, 170, &style);
  char last[64];
  std::snprintf(last, sizeof last, "You are playing Sorvan Zorbix 2026 v%s.", kVersionText);
  qvn_text_draw(last, kLabelX, 179, &style);
}

bool options_screen_wants_save(const OptionsScreen& screen) { return screen.save_on_close != 0; }

}  // namespace szorbix
