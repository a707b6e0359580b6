/*
 * Runs the title screen's state machine. Each tick, title_menu_take reads an InputFrame and
 * advances the page cycle, hotkeys, menu cursor or quit prompt. It returns a code for the game
 * tick to act on, with the action in the low half and its argument in the high half.
 * set_title_page is where pages change and where the palette in force is chosen: the picture's
 * palette on page 0 and the base palette on every text page. draw_title_screen paints whichever
 * page or prompt the controller's fields select, then the bottom line on every page.
 */
#include "title.h"

#include <cstdio>
#include <cstring>

#include "blitter_text.h"
#include "drops.h"
#include "front_text.h"
#include "game_state.h"
#include "hiscores.h"
#include "house_settings.h"
#include "input_screens.h"
#include "music.h"
#include "palette_fade.h"
#include "player_input.h"
#include "prefs.h"
#include "qvn.h"
#include "szorbix/sheet_registry.h"
#include "sound.h"
#include "sprite_looks.h"
#include "title_menu.h"
#include "title_pages.h"
#include "title_picture_palette.h"
#include "vector_shapes.h"
#include "video_mode.h"

namespace szorbix {
namespace {

// Ticks during which input is ignored after a reset, a page step or the quit prompt closing;
// title_menu_take counts it down once per tick.
constexpr int32_t kInputDelay = 30;
// The cursor starts on the press-fire line; its marker there is blanked when the GAME CONTROL page
// is left.
constexpr int kMarkerLine = kMenuPressFireLine;

// Amiga raw key codes the title answers to.
enum AmigaKey : int32_t {
  kKeyI = 23,
  kKeyJ = 38,
  kKeyA = 32,
  kKeyH = 37,
  kKeyC = 51,
  kKeyB = 53,
  kKeyM = 55,
  kKeyN = 54,
  kKeyY = 21,
  kKeySpace = 64,
  kKeyTab = 66,
  kKeyEscape = 69,
  kKeyF1 = 80,
  kKeyF3 = 82,
  kKeyF4 = 83,
  kKeyF5 = 84,
};

struct PageTime {
  int32_t code;
  int32_t ticks;
};
// Ticks a page stays before title_next_page moves on; page_time gives 1000 for any code not
// listed.
constexpr PageTime kPageTimes[] = {{0, 1000}, {4, 1500}, {8, 500},  {12, 1000}, {16, 750},
                                   {20, 750}, {24, 750}, {28, 750}, {32, 750}};

struct PageKey {
  int32_t key;
  int32_t page;
};
// Keys that jump straight to a page and hold it until title_menu_take sees the key released or
// other input.
constexpr PageKey kPageKeys[] = {{kKeyI, 8}, {kKeyA, 4}, {kKeyH, 24}, {kKeyC, 32}, {kKeyB, 16}, {kKeyM, 28}};

// Input delay after a hotkey, by the code it gave (4 to 10); 3 otherwise.
constexpr int32_t kDelayByCode[] = {40, 30, 30, 30, 3, 3, 30};

// Linear search of kPageTimes; the first matching code wins.
int32_t page_time(int32_t code) {
  for (const PageTime& p : kPageTimes) {
    if (p.code == code) return p.ticks;
  }
  return 1000;
}

// Only multiples of 4 from 4 to 32 are text pages; anything else maps to 0, the picture. For
// example 12 stays 12, while 6 and 36 both give 0.
int32_t page_of(int32_t code) { return code >= 4 && code <= 32 && code % 4 == 0 ? code : 0; }

// The argument goes in the high half, e.g. pack(kTitleCodePlayers, 2) is 3 | 2 << 16 = 131075.
int32_t pack(int32_t code, int32_t arg) { return code | (arg << 16); }

bool preservation() { return !edition_not_preservation(house_get(kHouseEdition)); }

// A chosen value outside 0..2 leaves all three marks blank.
void set_marks(char marks[3], int chosen) {
  for (int i = 0; i < 3; ++i) marks[i] = i == chosen ? '/' : ' ';
}

void blank_markers(TitleController& title) { std::memset(title.markers, ' ', sizeof title.markers); }

// Title picture colours: the picture's own pens, then these over them.
struct PaletteOverride {
  uint8_t index, r, g, b;
};
constexpr PaletteOverride kTitleColours[] = {
    {13, 92, 92, 121},  {14, 144, 144, 176}, {15, 208, 208, 240}, {59, 65, 65, 95},    {60, 119, 119, 153},
    {61, 170, 170, 212}, {62, 232, 232, 255}, {63, 255, 255, 255}, {72, 85, 2, 48},     {75, 84, 17, 51},
    {95, 102, 0, 0},    {113, 153, 34, 68},  {114, 150, 52, 70},  {124, 170, 17, 0},   {160, 170, 17, 17},
};

// Guarded by title_palette so the palette saved is always the game's, never the title's own. The
// picture's pens go first, so kTitleColours wins wherever the two share an index.
void install_title_palette(TitleController& title) {
  if (title.title_palette) return;
  qvn_palette_save(title.saved_palette);
  for (const title_picture::Pen& p : title_picture::kPens) qvn_palette_set(p.index, p.rgb.r, p.rgb.g, p.rgb.b);
  for (const PaletteOverride& o : kTitleColours) qvn_palette_set(o.index, o.r, o.g, o.b);
  title.title_palette = 1;
}

void take_down_title_palette(TitleController& title) {
  if (!title.title_palette) return;
  qvn_palette_restore(title.saved_palette);
  title.title_palette = 0;
}

// The ECS title's intro: entries 240..255 step through three colour sets.
Rgb intro_target(int step, int entry) {
  // Entries 240..242 are fixed at every step. Entries 243..247 are white on step 0 and then take
  // kReds. Entries 248..255 stay black on steps 0 and 1 and take kBlues on step 2. For example,
  // entry 245 on step 1 is kReds[2].
  const int i = entry - 240;
  if (i == 0) return {0, 0, 0};
  if (i == 1) return {255, 255, 255};
  if (i == 2) return {170, 170, 170};
  if (i <= 7) {
    constexpr Rgb kReds[5] = {{255, 204, 204}, {238, 153, 153}, {238, 102, 102}, {221, 51, 51}, {153, 0, 0}};
    return step == 0 ? Rgb{255, 255, 255} : kReds[i - 3];
  }
  constexpr Rgb kBlues[8] = {{0, 221, 255}, {0, 153, 238}, {0, 102, 204}, {0, 85, 187},
                             {0, 51, 153},  {0, 34, 136},  {0, 17, 102},  {0, 0, 85}};
  return step < 2 ? Rgb{0, 0, 0} : kBlues[i - 8];
}

// Fades entries 240..255 toward the current step's targets through fade_entry_step. A step ends
// once no entry changed. Finishes at intro_step 3, which title_restart also sets, so the fade runs
// only after set_title_page restarts it for the ECS style.
void intro_palette_step(TitleController& title) {
  if (title.intro_step >= 3) return;
  // The countdown is pre-decremented, so a countdown of 1 lets the fade move on this very call.
  if (--title.intro_countdown > 0) return;
  bool changed = false;
  for (int e = 240; e < 256; ++e) changed |= fade_entry_step(e, intro_target(title.intro_step, e), 17);
  if (!changed) ++title.intro_step;
  // The reload is step + 1, so later steps move more slowly: every tick on step 0, every 2 ticks
  // on step 1, every 3 on step 2.
  if (title.intro_step < 3) title.intro_countdown = title.intro_step + 1;
}

// Stick movement, start, fire or quit all count; used to cut the vector show short.
bool any_input(const InputFrame& f) {
  return f.p1_dx != 0 || f.p1_dy != 0 || f.start_pressed || f.p1_fire_held || f.quit_pressed;
}

// The picture, the text line and the plain quit prompt are placed by the screen's height (the NTSC geometry's
// short screen or the tall one), which is what the player sees, whatever the video standard: RESTORATION and
// ENHANCED show the tall screen in NTSC too.
void draw_picture(const TitleController&) {
  // A non-zero title_style draws the ECS picture, at row 77 less geometry_top().
  if (title_style() != 0) {
    const sheet::SheetRect& ecs = sheet::kTitleEcs;
    qvn_blit(ecs.x, ecs.sheet_y(), 0, 77 - geometry_top(), ecs.w, ecs.h);
    return;
  }
  const sheet::SheetRect& p = sheet::kTitlePicture;
  if (wide_screen()) {
    // The wide picture paints the side columns too, so it is drawn on the whole screen, not in the board's
    // window.
    leave_playfield_view();
    qvn_blit(sheet::kTitleWide.x, sheet::kTitleWide.sheet_y(), 0, 0, kWideWidth, sheet::kTitleWide.h);
    enter_playfield_view();
  } else if (by_geometry(0, 1) == 0) {
    qvn_blit(p.x, p.sheet_y(), 0, 0, p.w, p.h);
  } else {
    // The short screen: the picture's first 220 rows, its edge rows mirrored above and below. They start at
    // the picture's first row: the sheet row above it is empty and would show as a black seam.
    qvn_blit(p.x, p.sheet_y(), 0, 5, p.w, 220);
    // Picture rows 0..219 land on screen rows 5..224. The loop fills screen rows 0..4 with picture
    // rows 4..0, and rows 225..229 with picture rows 218..214, so each edge is mirrored.
    for (int r = 0; r < 5; ++r) {
      qvn_blit(p.x, p.sheet_y() + 4 - r, 0, r, p.w, 1);
      qvn_blit(p.x, p.sheet_y() + 218 - r, 0, 225 + r, p.w, 1);
    }
  }
}

// Two rows of 29 twinkles, 8 pixels apart from x 48, frame the text: twinkles[0..28] above and
// twinkles[29..57] below, using all kTwinkles of them.
void draw_quit_prompt(const TitleController& title) {
  const int32_t y_top = by_geometry(120, 100);
  const int32_t y_bottom = by_geometry(152, 132);
  const int32_t y_text = by_geometry(136, 116);
  for (int i = 0; i < 29; ++i) {
    draw_twinkle(title.twinkles[i], 48 + 8 * i, y_top);
    draw_twinkle(title.twinkles[29 + i], 48 + 8 * i, y_bottom);
  }
  // The Y and N keys are drawn in set 0, apart from the rest of their words in set 1. Each piece
  // is placed 8 pixels per character along the line.
  front_draw_text(48, y_text, 3, "QUIT GAME...      ");
  front_draw_text(192, y_text, 0, "Y");
  front_draw_text(200, y_text, 1, "ES  OR  ");
  front_draw_text(264, y_text, 0, "N");
  front_draw_text(272, y_text, 1, "O");
}

// Gathers what the GAME CONTROL page shows live into a MenuStatus and lets draw_game_control_page
// draw the page. Then draws the cursor marker and the players and difficulty marks on top.
void draw_menu_marks(const TitleController& title) {
  MenuStatus status{};
  status.ntsc = video_standard() != 0;
  status.title_style = title_style_setting();
  status.voice_pack = house_get(kHouseVoicePack);
  const int edition = house_get(kHouseEdition);
  char song[kSongChoiceLabelSize] = {};
  // Only editions other than preservation, with song choice on, get a song label. Otherwise
  // song_label stays null and the F5 line keeps its own text.
  if (edition_not_preservation(edition) && song_choice_enabled()) {
    song_choice_label(song);
    status.song_label = song;
  }
  // Preservation shows E when all four effect channels play effects (mask 0xF), else M. Other
  // editions show the sound mode, with long labels only for the enhanced edition with extended
  // modes.
  if (!edition_not_preservation(edition)) {
    status.sound_status = effect_channel_mask() == 0xF ? "E" : "M";
  } else if (extended_sound_modes() && edition_is_enhanced(edition)) {
    status.sound_status = sound_mode_long_label(sound_mode_shown());
  } else {
    status.sound_status = sound_mode_short_label(sound_mode_shown());
  }
  status.music_volume = music_volume();
  status.effect_channels = effect_channel_mask();
  draw_game_control_page(status);
  char mark[2] = {0, 0};
  for (int line = 0; line < kMenuLines; ++line) {
    if (title.markers[line] == ' ') continue;
    mark[0] = title.markers[line];
    front_draw_text(16, menu_line_y(line), 3, mark);
  }
  constexpr int32_t kPlayersX[3] = {272, 272, 280};
  for (int i = 0; i < 3; ++i) {
    mark[0] = title.players_marks[i];
    front_draw_text(kPlayersX[i], menu_line_y(8 + i), 3, mark);
    mark[0] = title.difficulty_marks[i];
    front_draw_text(232, menu_line_y(11 + i), 3, mark);
  }
}

}  // namespace

void title_init(TitleController& title, int32_t difficulty, int32_t players) {
  title_restart(title, difficulty, players);
}

// Resets every field except title_palette and saved_palette, which are carried across. A palette
// installed earlier can still be taken down, and the game's palette is kept. intro_step 3 means no
// intro fade until set_title_page starts one.
void title_restart(TitleController& title, int32_t difficulty, int32_t players) {
  const uint8_t installed = title.title_palette;
  uint8_t saved[1024];
  std::memcpy(saved, title.saved_palette, sizeof saved);
  title = TitleController{};
  title.title_palette = installed;
  std::memcpy(title.saved_palette, saved, sizeof saved);
  blank_markers(title);
  set_marks(title.difficulty_marks, difficulty);
  set_marks(title.players_marks, players);
  title.cursor_line = kMarkerLine;
  title.intro_step = 3;
  set_title_page(title, 0);
  title.input_delay = kInputDelay;
}

// Rebuilds the menu's label table for the edition, resets the controller, and records whether the
// ENHANCED quit dialog is used.
void title_setup(TitleController& title, int32_t difficulty, int32_t players_mode) {
  const int edition = house_get(kHouseEdition);
  menu_find_labels(edition_not_preservation(edition), edition_is_enhanced(edition));
  title_init(title, difficulty, players_mode);
  title.enhanced_dialog = edition_is_enhanced(edition) ? 1 : 0;
}

// Restores the game's palette and drops the quit prompt; the page and cursor are left as they are.
void title_reset(TitleController& title) {
  take_down_title_palette(title);
  title.quit_prompt = 0;
  title.idle = 0;
}

// Every page change passes through here. kPageVectorShow passes through unchanged, and any other
// code is rounded by page_of, so an invalid code lands on the picture. Text pages restore the base
// palette. Page 0 installs the picture palette for style 0; for the ECS style it blacks out
// entries 240..255 and starts the intro fade from step 0.
void set_title_page(TitleController& title, int32_t code) {
  const int32_t page = code == kPageVectorShow ? code : page_of(code);
  // Leaving the GAME CONTROL page blanks the marker on the press-fire line.
  if (title.page == kPageGameControl && page != kPageGameControl) title.markers[kMarkerLine] = ' ';
  // Any page change ends a held page; callers that hold a page set page_held again afterward.
  title.page_held = 0;
  title.page = page;
  title.page_time = page_time(page);
  if (page != 0) {
    take_down_title_palette(title);
    restore_base_palette();
    return;
  }
  if (title_style() == 0) {
    install_title_palette(title);
  } else {
    take_down_title_palette(title);
    for (int e = 240; e < 256; ++e) qvn_palette_set(uint32_t(e), 0, 0, 0);
    title.intro_step = 0;
    title.intro_countdown = 1;
  }
}

void title_show_page(TitleController& title, int32_t code) { set_title_page(title, code); }

// A held page, whether from a hotkey or the vector show, returns to the picture. Page 32 leads to
// the vector show, held and started with attract_counter, which grows by one each time. Any other
// page steps by 4, e.g. 0 to 4 and 28 to 32.
void title_next_page(TitleController& title) {
  title.input_delay = kInputDelay;
  if (title.page_held) {
    set_title_page(title, 0);
    return;
  }
  if (title.page == 32) {
    set_title_page(title, kPageVectorShow);
    title.page_held = 1;
    show_start(title.show, title.attract_counter);
    ++title.attract_counter;
    return;
  }
  const int32_t page = page_of(title.page);
  set_title_page(title, page == 0 ? 4 : page + 4);
}

// Maps a key or code to an action. Codes 1..3 set difficulty 0..2, and F1..F3 set players 0..2,
// packing the choice into the high half. Style and song are ignored in the preservation edition,
// and voice pack unless the enhanced menu is active. Unless the key started play, asked to quit or
// opened a page, the GAME CONTROL page is shown.
int32_t title_hotkey(TitleController& title, int32_t code) {
  int32_t result = kTitleNothing;
  bool control_page = true;
  if (code >= 1 && code <= 3) {
    set_marks(title.difficulty_marks, code - 1);
    result = pack(kTitleCodeDifficulty, code - 1);
  } else if (code >= kKeyF1 && code <= kKeyF3) {
    set_marks(title.players_marks, code - kKeyF1);
    result = pack(kTitleCodePlayers, code - kKeyF1);
  } else if (code == kKeyJ) {
    if (!preservation()) result = kTitleCodeStyle;
  } else if (code == kKeyF5) {
    if (!preservation()) result = kTitleCodeSong;
  } else if (code == kKeyF4) {
    if (enhanced_menu_active()) result = kTitleCodeVoicePack;
  } else if (code == kKeyTab) {
    result = kTitleCodeVideo;
  } else if (code == kKeySpace) {
    result = kTitleCodeStart;
    control_page = false;
  } else if (code == kKeyEscape) {
    control_page = false;
    // The web build returns quit at once. Elsewhere the QUIT GAME prompt opens, the title palette
    // comes down and idle asks for twinkles.
    if (qvn_sys_is_web()) {
      result = kTitleCodeQuit;
    } else {
      title.quit_prompt = 1;
      quit_confirm_open(title.quit_confirm);
      title.idle = 1;
      title.page_held = 0;
      take_down_title_palette(title);
    }
  } else {
    // A page key shows and holds its page, and remembers the key so its release can be detected.
    for (const PageKey& k : kPageKeys) {
      if (k.key != code) continue;
      set_title_page(title, k.page);
      title.page_held = 1;
      title.held_key = code;
      control_page = false;
    }
  }
  if (control_page) set_title_page(title, kPageGameControl);
  // Only the low half picks the delay. kTitleCodeVideo (4) waits 40 ticks, kTitleCodeQuit (8)
  // waits 3 and kTitleCodeVoicePack (10) waits 30. Start and the packed difficulty and players
  // codes fall outside 4..10 and wait 3.
  const int32_t c = result & 0xFFFF;
  title.input_delay = c >= 4 && c <= 10 ? kDelayByCode[c - 4] : 3;
  return result;
}

// Shows the cursor, moves it with menu_cursor_step and marks only the new line with '/'. Each move
// is followed by a wait of 8 or 9 ticks, depending on the video standard.
void title_move_cursor(TitleController& title, int direction) {
  title.cursor_shown = 1;
  blank_markers(title);
  title.cursor_line = uint8_t(menu_cursor_step(title.cursor_line, direction));
  title.markers[title.cursor_line] = '/';
  set_title_page(title, kPageGameControl);
  title.input_delay = by_standard(6, 7) + 2;
}

// The control options, boot options, voice pack and sound lines have their own codes. Any other
// line acts as if its key were pressed, e.g. the F2 line calls title_hotkey(81). A line whose key
// is -1 gives kTitleNothing and shows the GAME CONTROL page.
int32_t title_fire_line(TitleController& title) {
  const int line = title.cursor_line;
  if (menu_line_is_control_options(line)) return kTitleCodeControls;
  if (menu_row_is_boot_options(line)) return kTitleCodeOptions;
  if (menu_line_is_voice_pack(line)) {
    const bool on = enhanced_menu_active();
    title.input_delay = on ? 30 : 3;
    return on ? kTitleCodeVoicePack : kTitleNothing;
  }
  if (line == kMenuSoundLine) {
    set_title_page(title, kPageGameControl);
    title.input_delay = 30;
    return kTitleCodeSoundMode;
  }
  return title_hotkey(title, menu_line_key(line));
}

namespace {

// Order matters. The quit prompt takes all input first, and the intro fade runs even while input
// is frozen. Bench keys bypass every delay. The vector show and held pages are checked before
// input_delay, so they respond at once. After that one input acts per tick: stick left/right,
// up/down, fire, quit, video switch, hotkey, and finally the page timer.
int32_t title_menu_take(TitleController& title, const InputFrame& frame) {
  if (title.quit_prompt) {
    // The ENHANCED dialog decides through quit_confirm_step. The plain prompt stays on stick right
    // or N and leaves on stick left or Y.
    const int32_t answer = title.enhanced_dialog ? quit_confirm_step(title.quit_confirm, frame) : kQuitUndecided;
    const bool stay = title.enhanced_dialog ? answer == kQuitStay : frame.p1_dx > 0 || frame.answer_key == kKeyN;
    const bool leave = title.enhanced_dialog ? answer == kQuitLeave : frame.p1_dx < 0 || frame.answer_key == kKeyY;
    // While undecided, the prompt stays and nothing else runs this tick.
    if (!stay && !leave) return kTitleNothing;
    // Either answer returns the title to the picture with the cursor hidden.
    title.quit_prompt = 0;
    title.idle = 0;
    blank_markers(title);
    title.cursor_line = kMarkerLine;
    title.cursor_shown = 0;
    set_title_page(title, 0);
    title.input_delay = kInputDelay;
    return leave ? kTitleCodeQuit : kTitleNothing;
  }
  intro_palette_step(title);
  if (title.input_frozen) return kTitleNothing;
  if (frame.bench_key != 0) return title_hotkey(title, frame.bench_key);
  // page_time counts down even on held pages and during input_delay, but ends a page only in the
  // last branch below.
  --title.page_time;

  if (title.page == kPageVectorShow) {
    show_step(title.show);
    if (title.show.ended || any_input(frame)) title_next_page(title);
    return kTitleNothing;
  }
  if (title.page_held) {
    // Any input releases a held page, and so does the reported hotkey no longer being the held
    // key.
    const bool release = frame.p1_dx != 0 || frame.p1_dy != 0 || frame.start_pressed || frame.p1_fire_held ||
                         frame.quit_pressed || frame.attract_hotkey != title.held_key;
    if (release) title_next_page(title);
    return kTitleNothing;
  }
  if (title.input_delay > 0) {
    --title.input_delay;
    screen_waits(Delay::kTitleInput);
    return kTitleNothing;
  }
  const bool start = frame.start_pressed || frame.p1_fire_held;
  if (frame.p1_dx != 0 && (frame.attract_hotkey == 0 || frame.attract_hotkey == kKeyA || frame.attract_hotkey == kKeyJ)) {
    title_next_page(title);
  } else if (frame.p1_dy != 0) {
    title_move_cursor(title, frame.p1_dy < 0 ? -1 : 1);
  } else if (start) {
    // With no cursor shown, fire simply starts the game.
    if (!title.cursor_shown) return kTitleCodeStart;
    return title_fire_line(title);
  } else if (frame.quit_pressed) {
    return title_hotkey(title, kKeyEscape);
  } else if (frame.video_switch_pressed) {
    set_title_page(title, kPageGameControl);
    title.input_delay = 40;
    return kTitleCodeVideo;
  } else if (frame.attract_hotkey != 0) {
    return title_hotkey(title, frame.attract_hotkey);
  } else if (title.page_time <= 0) {
    title_next_page(title);
  }
  return kTitleNothing;
}

}  // namespace

// The screen is reported after the tick, so a prompt opened or closed this tick is already
// reflected.
int32_t title_menu_update(TitleController& title, const InputFrame& frame) {
  const int32_t code = title_menu_take(title, frame);
  screen_on_show(title.quit_prompt ? Screen::kQuitPrompt : Screen::kTitle);
  return code;
}

int32_t title_menu_step(TitleController& title, GameState&, const InputFrame& input) {
  return title_menu_update(title, input);
}

void title_set_input_frozen(TitleController& title, bool frozen) { title.input_frozen = frozen ? 1 : 0; }
bool title_quit_prompt_shown(const TitleController& title) { return title.quit_prompt != 0; }
bool title_shows_prompt(const TitleController& title) { return title_quit_prompt_shown(title); }
void title_set_enhanced_prompt(TitleController& title, bool on) { title.enhanced_dialog = on ? 1 : 0; }
int32_t title_page_shown(const TitleController& title) { return title.page; }
bool title_page_is_picture(const TitleController& title) { return title.page == 0 && !title.quit_prompt; }
bool title_draws_background(const TitleController& title) {
  return title_page_is_picture(title) && title_style() == 0;
}

// Each twinkle gets a value 0..4 from lowbias32 of a successive counter value, so the caller's
// counter advances by kTwinkles (58).
void title_twinkle_step(TitleController& title, uint32_t& random_counter) {
  for (uint8_t& t : title.twinkles) t = uint8_t(lowbias32(random_counter++) % 5u);
}

// The ENHANCED dialog draws its glyphs from the same counter, which is written back so the next
// tick continues where this one stopped.
void title_idle_step(TitleController& title, uint32_t& random_counter) {
  title_twinkle_step(title, random_counter);
  if (!title.enhanced_dialog) return;
  HashRandomState random{random_counter, 0};
  quit_confirm_glyphs(title.quit_confirm, random);
  random_counter = random.counter;
}

void draw_title_screen(TitleController& title, const HiscoreTables& hiscores, const PrefsImage& prefs,
                       int32_t difficulty) {
  // The quit prompt covers every page; the ENHANCED dialog is used only when enhanced_dialog is
  // set.
  if (title.quit_prompt && title.enhanced_dialog) {
    quit_confirm_draw(title.quit_confirm, title.twinkles);
  } else if (title.quit_prompt) {
    draw_quit_prompt(title);
  } else if (title.page == kPageVectorShow) {
    show_draw(title.show);
  } else if (title.page == 0) {
    draw_picture(title);
  } else if (title.page == kPageGameControl) {
    draw_menu_marks(title);
  } else if (title.page == kPageHallOfFame) {
    // A difficulty outside 0..2 shows table 0.
    draw_hall_of_fame(hiscores, difficulty >= 0 && difficulty <= 2 ? difficulty : 0, video_standard() != 0);
  } else if (title.page == kPageStormHall) {
    draw_hall_of_fame(hiscores, kHiscoreStormTable, video_standard() != 0);
  } else {
    title_page_draw(title.page, prefs);
  }
  // The bottom line is drawn over every page: the hiscore entry prompt while an entry is active,
  // the press-fire line otherwise.
  const int32_t y = by_geometry(258, 210);
  if (entry_active_now(hiscores)) {
    char prompt[28];
    entry_prompt(hiscores, prompt);
    front_draw_text(24, y, 0, prompt);
  } else {
    front_draw_text(24, y, 2, " P R E S S  F I R E  T O  P L A Y ");
  }
}

void title_draw(TitleController& title, GameState& game) {
  draw_title_screen(title, game.hiscores, game.prefs, game.difficulty);
}

}  // namespace szorbix
