/* The Quarn cartridge runtime: every call a cartridge can make, and the few the host makes to bind it.
 *
 * Plain C functions with process-wide state. Only the file calls allocate: the C library's streams and
 * directory listings, and what an open file needs to replace the old one at its close. Refusals are
 * silent and shown by the result (null, false, 0, -1 or -2). Everything runs on the host's main thread.
 * The runtime shares only the console memory with the host and reaches it through `serve_host_mailboxes`. */
/*
 * Each call below says what it takes, what it gives back and, where it asks the host for something,
 * whether it waits: "Waits on the host" means the call returns only after the host has served the request
 * (inside the call, through `serve_host_mailboxes`); "posted" means it is written for the host to serve
 * after the frame's draw and the call returns at once. Calls that say nothing of the host do not involve it.
 * Unless a call says otherwise it needs the runtime bound (`qvn_host_attach`), which the host does before
 * `cart_init`. Numbers outside a stated range give the stated refusal, never a fault.
 */
#ifndef QVN_H
#define QVN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Lets compilers that know it check the arguments of the printf-like calls; others ignore it. */
#if defined(__GNUC__) || defined(__clang__)
#define QVN_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QVN_PRINTF_LIKE(fmt, args)
#endif

/* ---- Shared types ------------------------------------------------------------------------------- */

/* Draw origin and inclusive clip rectangle, in target pixels. Cartridges may read and write it directly;
 * the clip rectangle must stay inside the draw target. */
typedef struct DrawState {
  int32_t origin_x;
  int32_t origin_y;
  int32_t clip_left;
  int32_t clip_top;
  int32_t clip_right;
  int32_t clip_bottom;
} DrawState;

/* One keyboard, mouse or pad binding. kind: 0 none, 1 key, 2 mouse button, 3 pad button, 4 pad axis;
 * code: a key code, mouse button, pad button or pad axis; value: the axis direction (-1 or +1). */
typedef struct InputBinding {
  uint32_t kind;
  uint32_t code;
  int32_t value;
} InputBinding;

/* A named action: its name (at most 31 characters and a NUL) and, for each of four players, two
 * keyboard-or-mouse bindings. 128 bytes, the same in the bindings file. */
typedef struct InputAction {
  char name[32];
  InputBinding players[4][2];
} InputAction;

/* The pad bindings of one controller model: two per action number, keyed by the pad identity
 * (0 for the built-in profile). */
typedef struct PadProfile {
  uint32_t identity;
  char name[17];
  InputBinding slots[64][2];
} PadProfile;

/* A test of one binding on one pad, as `qvn_binding_held`. */
typedef bool (*BindingProbe)(InputBinding binding, uint32_t pad);

/* Frame layout of a PCM sample: 0 s8, 1 s16, 2 u8, 3 f32, 4 stereo s16, 5 eight bytes a frame. */
typedef uint8_t PcmFormat;

/* A sample loaded into work RAM. */
typedef struct PcmSample {
  void* data;
  uint32_t frames;
  uint32_t format;
  uint32_t rate;
} PcmSample;

/* How text is drawn. font 0..3 is a font slot; 4..7 are reserved; any other number draws nothing. */
typedef struct TextStyle {
  uint8_t font;
  uint8_t colour;
  uint8_t size;
  int32_t letter_spacing;
  int32_t line_gap;
  float opacity;           /* <= 0 draws nothing, >= 1 opaque, between: ordered dither */
  int32_t shadow_offset;   /* 0: no shadow */
  uint8_t shadow_colour;
  uint8_t* colours;        /* per-character colours by byte position, or null */
  int32_t* offsets_y;      /* per-character vertical offsets, or null */
  int32_t* spacing;        /* per-character spacing (replaces letter_spacing), or null */
  void* reserved;
} TextStyle;

/* Receives one wrapped line (NUL-terminated) of `qvn_text_wrap`. */
typedef void (*TextLineCallback)(const char* line, void* ctx);

/* Log levels of `qvn_log`. */
typedef enum LogLevel {
  QVN_LOG_TRACE = 0,
  QVN_LOG_DEBUG = 1,
  QVN_LOG_INFO = 2,
  QVN_LOG_WARN = 3,
  QVN_LOG_ERROR = 4,
  QVN_LOG_FATAL = 5
} LogLevel;

/* Snapshot of the host's publishing record. */
typedef struct PublishInfo {
  uint8_t valid;
  uint8_t publish_enabled;
  uint32_t version_major;
  uint32_t version_minor;
  uint32_t version_patch;
  char app_name[128];
  char publisher[128];
  char version[32];
  char copyright[256];
  char description[1024];
} PublishInfo;

typedef struct LocalTime {
  int32_t year;
  int32_t month;   /* 1..12 */
  int32_t day;     /* 1..31 */
  int32_t weekday; /* 0..6, Sunday 0 */
  int32_t hour;
  int32_t minute;
  int32_t second;
} LocalTime;

typedef struct FrameStats {
  uint32_t fps;
  uint32_t fps_uncapped;
  bool vsync;
} FrameStats;

/* Developer terminal line kinds. */
typedef enum TerminalLineKind {
  QVN_TERM_OUTPUT = 0,
  QVN_TERM_COMMAND = 1,
  QVN_TERM_HEADING = 2,
  QVN_TERM_HINT = 3,
  QVN_TERM_ERROR = 4,
  QVN_TERM_SUCCESS = 5
} TerminalLineKind;

/* Developer terminal theme. */
typedef struct TerminalConfig {
  uint8_t open_at_start;
  float height;            /* fraction of the screen, 0.1..1.0 */
  uint8_t upper_case;
  uint8_t fill_colour;
  uint8_t border_colour;
  uint8_t title_colour;
  uint8_t footer_colour;
  uint8_t error_colour;
  uint8_t success_colour;
  TextStyle styles[5];     /* output, title, heading, input, hint */
} TerminalConfig;

/* A terminal panel: update returns false to remove the panel; draw gets the panel rectangle. */
typedef bool (*TerminalPanelUpdate)(float dt);
typedef void (*TerminalPanelDraw)(int32_t x, int32_t y, int32_t w, int32_t h);
typedef bool (*TerminalInputHook)(void);
typedef struct TerminalPanel {
  TerminalPanelUpdate update; /* either may be null */
  TerminalPanelDraw draw;
} TerminalPanel;

/* ---- Codes -------------------------------------------------------------------------------------- */

/* Key codes (`qvn_key_*`, `InputBinding` kind QVN_BIND_KEY): 0..255. Printable keys are their unshifted
 * ASCII code, letters upper case. */
#define QVN_KEY_COUNT 256
#define QVN_KEY_BACKSPACE 8
#define QVN_KEY_TAB 9
#define QVN_KEY_ENTER 10
#define QVN_KEY_ESCAPE 27
#define QVN_KEY_SPACE 32
#define QVN_KEY_APOSTROPHE 39 /* ' */
#define QVN_KEY_COMMA 44
#define QVN_KEY_MINUS 45
#define QVN_KEY_PERIOD 46
#define QVN_KEY_SLASH 47
#define QVN_KEY_0 48
#define QVN_KEY_1 49
#define QVN_KEY_2 50
#define QVN_KEY_3 51
#define QVN_KEY_4 52
#define QVN_KEY_5 53
#define QVN_KEY_6 54
#define QVN_KEY_7 55
#define QVN_KEY_8 56
#define QVN_KEY_9 57
#define QVN_KEY_SEMICOLON 59
#define QVN_KEY_EQUALS 61
#define QVN_KEY_A 65
#define QVN_KEY_B 66
#define QVN_KEY_C 67
#define QVN_KEY_D 68
#define QVN_KEY_E 69
#define QVN_KEY_F 70
#define QVN_KEY_G 71
#define QVN_KEY_H 72
#define QVN_KEY_I 73
#define QVN_KEY_J 74
#define QVN_KEY_K 75
#define QVN_KEY_L 76
#define QVN_KEY_M 77
#define QVN_KEY_N 78
#define QVN_KEY_O 79
#define QVN_KEY_P 80
#define QVN_KEY_Q 81
#define QVN_KEY_R 82
#define QVN_KEY_S 83
#define QVN_KEY_T 84
#define QVN_KEY_U 85
#define QVN_KEY_V 86
#define QVN_KEY_W 87
#define QVN_KEY_X 88
#define QVN_KEY_Y 89
#define QVN_KEY_Z 90
#define QVN_KEY_LEFT_BRACKET 91
#define QVN_KEY_BACKSLASH 92
#define QVN_KEY_RIGHT_BRACKET 93
#define QVN_KEY_GRAVE 96 /* ` */
#define QVN_KEY_TILDE 126 /* ~: the grave-accent key with Shift held at its press */
#define QVN_KEY_UP 128
#define QVN_KEY_DOWN 129
#define QVN_KEY_LEFT 130
#define QVN_KEY_RIGHT 131
#define QVN_KEY_LEFT_SHIFT 132
#define QVN_KEY_RIGHT_SHIFT 133
#define QVN_KEY_LEFT_CONTROL 134
#define QVN_KEY_RIGHT_CONTROL 135
#define QVN_KEY_LEFT_ALT 136
#define QVN_KEY_RIGHT_ALT 137
#define QVN_KEY_DELETE 138
#define QVN_KEY_INSERT 139
#define QVN_KEY_HOME 140
#define QVN_KEY_END 141
#define QVN_KEY_PAGE_UP 142
#define QVN_KEY_PAGE_DOWN 143
#define QVN_KEY_KP_0 144 /* keypad digits 0..9: QVN_KEY_KP_0 + digit */
#define QVN_KEY_KP_DECIMAL 154
#define QVN_KEY_KP_DIVIDE 155
#define QVN_KEY_KP_MULTIPLY 156
#define QVN_KEY_KP_SUBTRACT 157
#define QVN_KEY_KP_ADD 158
#define QVN_KEY_KP_ENTER 159
#define QVN_KEY_KP_EQUALS 160
#define QVN_KEY_NUM_LOCK 161
#define QVN_KEY_F1 162 /* F1..F12: QVN_KEY_F1 + n - 1 */
#define QVN_KEY_F12 173
#define QVN_KEY_LEFT_SUPER 174
#define QVN_KEY_RIGHT_SUPER 175

/* Mouse buttons (`qvn_mouse_held`, `qvn_mouse_pressed`, kind QVN_BIND_MOUSE). The wheel counts as two
 * buttons, "held" in a tick in which it moved that way. */
#define QVN_MOUSE_LEFT 0
#define QVN_MOUSE_RIGHT 1
#define QVN_MOUSE_MIDDLE 2
#define QVN_MOUSE_BUTTON_4 3
#define QVN_MOUSE_BUTTON_5 4
#define QVN_MOUSE_WHEEL_UP 8
#define QVN_MOUSE_WHEEL_DOWN 9

/* Pads: slots 0..QVN_PAD_SLOTS - 1, buttons 0..15 (kind QVN_BIND_PAD_BUTTON), axes 0..5 (kind
 * QVN_BIND_PAD_AXIS, with the direction -1 or +1 as the binding's value). */
#define QVN_PAD_SLOTS 4
#define QVN_PAD_BUTTON_COUNT 16
#define QVN_PAD_UP 0
#define QVN_PAD_DOWN 1
#define QVN_PAD_LEFT 2
#define QVN_PAD_RIGHT 3
#define QVN_PAD_A 4
#define QVN_PAD_B 5
#define QVN_PAD_X 6
#define QVN_PAD_Y 7
#define QVN_PAD_LB 8
#define QVN_PAD_RB 9
#define QVN_PAD_L3 10
#define QVN_PAD_R3 11
#define QVN_PAD_START 12
#define QVN_PAD_SELECT 13
#define QVN_PAD_GUIDE 14
#define QVN_PAD_AXIS_COUNT 6
#define QVN_PAD_AXIS_LEFT_X 0  /* -1 left .. +1 right */
#define QVN_PAD_AXIS_LEFT_Y 1  /* -1 up .. +1 down */
#define QVN_PAD_AXIS_RIGHT_X 2
#define QVN_PAD_AXIS_RIGHT_Y 3
#define QVN_PAD_AXIS_LEFT_TRIGGER 4
#define QVN_PAD_AXIS_RIGHT_TRIGGER 5

/* `InputBinding` kinds. */
#define QVN_BIND_NONE 0
#define QVN_BIND_KEY 1
#define QVN_BIND_MOUSE 2
#define QVN_BIND_PAD_BUTTON 3
#define QVN_BIND_PAD_AXIS 4

/* Players and actions of the bindings tables. */
#define QVN_PLAYERS 4
#define QVN_MAX_ACTIONS 64

/* `PcmFormat`: the layout of one frame of a PCM sample. Any other value plays as QVN_PCM_S8. */
#define QVN_PCM_S8 0         /* 1 byte: signed 8-bit mono */
#define QVN_PCM_S16 1        /* 2 bytes: signed 16-bit mono */
#define QVN_PCM_U8 2         /* 1 byte: unsigned 8-bit mono, 128 is silence */
#define QVN_PCM_F32 3        /* 4 bytes: 32-bit float mono, limited to -4..4 */
#define QVN_PCM_S16_STEREO 4 /* 4 bytes: two signed 16-bit, left then right */
#define QVN_PCM_F32_STEREO 5 /* 8 bytes: two 32-bit floats, left then right */
#define QVN_PCM_CHANNELS 8

/* Voice modes of `qvn_pcm_set_mode`: how a channel's samples are read between frames. Any other value
 * reads the nearest frame. */
#define QVN_PCM_MODE_LINEAR 0
#define QVN_PCM_MODE_NEAREST 1
#define QVN_PCM_MODE_AVERAGE 2 /* the average of the frames a step passes over */

/* Music modes of `qvn_music_set_mode`, applied to MOD songs when they load. */
#define QVN_MUSIC_MODE_AS_LOADED 0    /* the loader's own mix: linear interpolation */
#define QVN_MUSIC_MODE_PAULA_BRIGHT 1 /* the Amiga output model, its RC low-pass at 32 kHz */
#define QVN_MUSIC_MODE_PAULA_WARM 2   /* the Amiga output model, its RC low-pass at 4.9 kHz */

/* Inline controls in terminal text: QVN_TEXT_COLOUR followed by two hex digits sets the colour of the
 * rest of the line ("\0011F" is palette index 31); QVN_TEXT_COLOUR_RESET returns to the style's colour.
 * Both take no width. */
#define QVN_TEXT_COLOUR '\001'
#define QVN_TEXT_COLOUR_RESET '\002'

/* The terminal's built-in theme as an initializer, the theme a terminal has until a cartridge gives its
 * own: closed, a quarter of the screen high, upper case, styles in font 3 at size 16 with a one-pixel
 * shadow (none on hints). A cartridge starts its own from it:  TerminalConfig theme = QVN_TERMINAL_THEME; */
#define QVN_TERMINAL_THEME_STYLE(colour, shadow) {3, colour, 16, 1, -4, 1.0f, shadow, 2, NULL, NULL, NULL, NULL}
#define QVN_TERMINAL_THEME                                                                             \
  {0, 0.25f, 1, 3, 5, 5, 2, 31, 45,                                                                    \
   {QVN_TERMINAL_THEME_STYLE(130, 1), QVN_TERMINAL_THEME_STYLE(15, 1), QVN_TERMINAL_THEME_STYLE(40, 1), \
    QVN_TERMINAL_THEME_STYLE(14, 1), QVN_TERMINAL_THEME_STYLE(52, 0)}}

/* ---- Console-memory views and drawing state (set by `qvn_host_attach`) --------------------------- */

extern uint8_t* qvn_memory;      /* the console-memory base */
extern uint8_t* qvn_vram;        /* graphics sheet, 1024 x 4096 palette indices */
extern uint8_t* qvn_vram_mask;   /* one opacity bit per sheet pixel, bit 7 leftmost */
extern uint8_t* qvn_framebuffer; /* current draw target, rows of qvn_screen_width bytes */
extern int32_t qvn_screen_width;
extern int32_t qvn_screen_height;
extern DrawState qvn_draw_state;

/* ---- Cartridge entry ---------------------------------------------------------------------------- */

/* Defined by every cartridge: its shutdown entry (the linker keeps the name `_end` for itself). The
 * terminal's quit command calls it before it ends the process. */
void cart_end(void);

/* ---- Host side ---------------------------------------------------------------------------------- */

/* Defined by the host: serves every waiting mailbox. */
void serve_host_mailboxes(void);

/* Host: copies the sandbox root (the user directory) and a second path, each cut to 1,023 characters;
 * a null argument keeps that path as it was. */
void qvn_host_set_paths(const char* root, const char* second);
/* Host, once, after the assets are in place: binds the runtime to the console memory, sets the start
 * values of the system block (1280 x 720, double buffering), empties work RAM, scans the font slots and
 * resets origin and clip. It removes no file. */
void qvn_host_attach(uint8_t* memory);
/* Host, once per drawn frame: makes page (page mod 3) the draw target and returns it; null before attach. */
uint8_t* qvn_host_select_framebuffer(uint32_t page);
/* Host, before each `cart_update`: latches the input registers into key, mouse, pad and action edges. */
void qvn_input_begin_frame(void);
/* Host, once after a frame's ticks: publishes the edges of the whole frame for `cart_draw`. */
void qvn_input_end_frame(void);

/* ---- System requests and status ----------------------------------------------------------------- */

/* Nonzero asks for fullscreen, 0 for a window. Waits on the host. */
void qvn_sys_set_fullscreen(int32_t on);
/* Asks the host to end the player after this frame (it calls the cartridge's shutdown). Waits on the host. */
void qvn_sys_request_quit(void);
/* Nonzero turns vertical sync on, 0 off; `qvn_sys_vsync_on` shows it at once. Waits on the host. */
void qvn_sys_set_vsync(int32_t on);
/* Nonzero keeps the display from sleeping, 0 releases that. Waits on the host. */
void qvn_sys_keep_display_awake(int32_t on);
/* Moves the picture to the next scale mode. Waits on the host. */
void qvn_sys_cycle_scale(void);
/* Status readers, plain loads of the system block: the host's workstation flag is 1; the count of
 * files dropped on the window so far; a web player (never, here); fullscreen; vertical sync on. */
bool qvn_sys_is_workstation(void);
int32_t qvn_sys_import_counter(void);
bool qvn_sys_is_web(void);
bool qvn_sys_is_fullscreen(void);
bool qvn_sys_vsync_on(void);

/* ---- Drawing ------------------------------------------------------------------------------------ */

/* Screen size in pixels: w x h x 3 must fit the 32 MiB framebuffer region and neither may be 0, else a
 * warning and 1280 x 720. Sets the clip to the whole screen; pages move at the next frame. */
void qvn_gfx_set_resolution(uint32_t w, uint32_t h);
/* Origin (0, 0) and the clip rectangle the whole screen. */
void qvn_gfx_reset_clip(void);
/* Draws into `pixels` (rows of screen width, covering the clip rectangle) instead of the frame page;
 * null goes back to the page. Nested redirections keep the first page. */
void qvn_gfx_set_target(uint8_t* pixels);
/* Ends a redirection and returns the page it restores (null when none was active). */
uint8_t* qvn_gfx_restore_target(void);
/* Primitives, in palette indices. Coordinates may be any i32: the origin is subtracted, then everything
 * is cut to the clip rectangle. A line includes both end points; a rectangle or blit narrower or lower
 * than 1 draws nothing. Blits copy from the 1024 x 4096 graphics sheet: `qvn_blit` every pixel,
 * `qvn_blit_masked` the opaque ones (mask bit 1), `qvn_blit_silhouette` the colour where they are opaque. */
void qvn_gfx_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t colour);
void qvn_gfx_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t colour);
void qvn_blit(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
void qvn_blit_masked(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
void qvn_blit_silhouette(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h,
                         uint8_t colour);

/* ---- Palette and work RAM ----------------------------------------------------------------------- */

/* Palette entry index (0..255; a larger index is ignored) := (r, g, b, 255); `_if_changed` writes only a
 * different colour. Either marks the palette changed for the host when it writes. */
void qvn_palette_set(uint32_t index, uint8_t r, uint8_t g, uint8_t b);
void qvn_palette_set_if_changed(uint32_t index, uint8_t r, uint8_t g, uint8_t b);
/* The colour of an entry; null outputs are skipped. */
void qvn_palette_get(uint8_t index, uint8_t* r, uint8_t* g, uint8_t* b);
/* The whole palette, 256 x RGBA; restore copies it back as it is (alpha too). Null does nothing. */
void qvn_palette_save(uint8_t out[1024]);
void qvn_palette_restore(const uint8_t in[1024]);
/* Work RAM (64 MiB) is a bump heap: reset empties it (the host does, at attach); reserve returns an
 * 8-byte aligned block, not cleared, or null (with an "[ERROR] Out of WRAM" line) when it does not fit;
 * used is the bytes handed out. All three do nothing (null, 0) before attach. */
void qvn_memory_reset(void);
void* qvn_memory_reserve(uint32_t size);
uint32_t qvn_memory_used(void);

/* ---- Keys, mouse and pads ----------------------------------------------------------------------- */

/* Keys by code (QVN_KEY_*, 0..255; larger codes give false). Held: down at the last latch. Pressed and
 * released: the edge in this tick when read in `cart_update`, in any tick of the frame in `cart_draw`. */
bool qvn_key_held(uint32_t key);
bool qvn_key_pressed(uint32_t key);
bool qvn_key_released(uint32_t key);
/* Any key pressed except the two Super keys. */
bool qvn_key_any_pressed(void);
/* The command modifier held: Super when the system block's host_os is 1, else Control. */
bool qvn_key_command_held(void);
/* The next typed character, 0 when none is waiting. */
uint8_t qvn_key_next_char(void);
/* The code of the next key that went down, in the order they were pressed (a key pressed twice counts
 * twice), 0 when none is waiting. At most 255 presses wait: when more come before they are read, the
 * oldest give way, so the latest press (the one a user waits on) is always kept. */
uint8_t qvn_key_next_press(void);
/* A key's display name ("Space", "F10", "Unk" ...). Some names live in a buffer the next call reuses. */
const char* qvn_key_name(uint32_t key);

/* Pointer position and movement in picture pixels; the wheel in notches (up positive). Movement and
 * wheel are per tick in `cart_update`, per frame in `cart_draw`. */
float qvn_mouse_x(void);
float qvn_mouse_y(void);
float qvn_mouse_dx(void);
float qvn_mouse_dy(void);
float qvn_mouse_wheel(void);
/* Mouse buttons (QVN_MOUSE_*); any other number gives false or "Mouse ?". */
bool qvn_mouse_held(uint32_t button);
bool qvn_mouse_pressed(uint32_t button);
/* The presses of a mouse button in this tick: a click and a second one between two ticks count two. */
uint32_t qvn_mouse_presses(uint32_t button);
const char* qvn_mouse_button_name(uint32_t button);
/* The host has trapped the pointer in the window; the cursor is shown. */
bool qvn_mouse_is_trapped(void);
bool qvn_mouse_cursor_visible(void);
/* Nonzero hides the cursor after idle_seconds without a move beyond move_threshold pixels, a button or
 * the wheel; 0 turns that off and shows it. */
void qvn_mouse_set_autohide(int32_t enable, float idle_seconds, float move_threshold);

/* Pads by slot 0..3 (larger slots give false, 0 or ""), buttons QVN_PAD_* (0..15), axes
 * QVN_PAD_AXIS_* (0..5, values as the host gives them). Edges as for keys. The identity is a hash of the
 * controller model, 0 when none is connected; the name at most 16 characters. */
bool qvn_pad_connected(uint32_t pad);
int32_t qvn_pad_count(void);
bool qvn_pad_held(uint32_t pad, uint32_t button);
bool qvn_pad_pressed(uint32_t pad, uint32_t button);
bool qvn_pad_released(uint32_t pad, uint32_t button);
/* The presses of a pad button in this tick, as qvn_mouse_presses counts them. */
uint32_t qvn_pad_presses(uint32_t pad, uint32_t button);
float qvn_pad_axis(uint32_t pad, uint32_t axis);
uint32_t qvn_pad_identity(uint32_t pad);
const char* qvn_pad_name(uint32_t pad);
/* Display names of a pad button, and of an axis in a direction (-1 or +1). */
const char* qvn_pad_button_name(uint32_t button);
const char* qvn_pad_axis_name(uint32_t axis, int32_t direction);

/* ---- Input actions and the bindings file -------------------------------------------------------- */

/* Named actions (at most 64), each with two key-or-mouse bindings for each of 4 players and two pad
 * bindings in the profile of each controller model (at most 9 profiles, 0 the built-in one). The first
 * register, bind or tick loads the user's "qvn_binds.dat" and registers the built-in actions UP, DOWN,
 * LEFT, RIGHT, A, B, START and SELECT. Register adds an action with its defaults (ignored when the name
 * exists or 64 do); bind_player (player 0..3) and bind_pad replace its defaults unless the user's file
 * holds that action. */
void qvn_action_init(void);
void qvn_action_register(const char* name, InputBinding first, InputBinding second);
void qvn_action_bind_player(uint32_t player, const char* name, InputBinding first, InputBinding second);
void qvn_action_bind_pad(const char* name, InputBinding first, InputBinding second);
/* Action numbers run from 0 in order of registration; find gives -1 for an unknown name, name "" for
 * an unknown number, the binding readers the empty binding for a player or pad above 3 or a slot above 1. */
int32_t qvn_action_find(const char* name);
int32_t qvn_action_count(void);
const char* qvn_action_name(int32_t action);
InputBinding qvn_action_key_binding(uint32_t player, int32_t action, uint32_t slot);
InputBinding qvn_action_pad_binding(uint32_t pad, int32_t action, uint32_t slot);
/* Whether any binding of an action passes a test (held_any: held by anyone). probe's player is 0..3,
 * or -1 for every player; false for an unknown action. */
bool qvn_action_held_any(int32_t action);
bool qvn_action_probe(int32_t player, int32_t action, BindingProbe probe);
/* A binding held now (kind QVN_BIND_*, on `pad` for pad kinds), and its display name ("---" for none). */
bool qvn_binding_held(InputBinding binding, uint32_t pad);
const char* qvn_binding_name(InputBinding binding);
/* The player (0..3) a pad slot drives, its profile, and whether a stick crossed half-way in a direction
 * (-1 or +1) in this tick (per frame in the draw). Out-of-range pads give 0 or false. */
uint32_t qvn_pad_player(uint32_t pad);
void qvn_pad_set_player(uint32_t pad, uint32_t player);
int32_t qvn_pad_profile(uint32_t pad);
bool qvn_pad_axis_pressed(uint32_t pad, uint32_t axis, int32_t direction);
/* Pad profiles for the bindings screen: count, name ("" out of range), the first connected pad using
 * it (-1 when none), and the slot an edit goes to (profile 0 or out of range: the player's key slot;
 * numbers must be valid). */
int32_t qvn_profile_count(void);
const char* qvn_profile_name(int32_t profile);
int32_t qvn_profile_pad(int32_t profile);
InputBinding* qvn_binding_slot(int32_t profile, int32_t player, int32_t action, int32_t slot);
void qvn_binding_set(int32_t profile, int32_t player, int32_t action, int32_t slot, InputBinding binding);
/* The bindings file "qvn_binds.dat" in the sandbox: load reads it (a bad file is ignored), save writes
 * it whole through a temporary file or not at all and tells whether it did (false: the old file stays),
 * refresh merges the saved profiles of pads not plugged in. */
void qvn_binds_load(void);
bool qvn_binds_save(void);
void qvn_binds_refresh(void);
/* Called by the runtime's own input latch: the per-tick and per-frame steps of the actions. */
void qvn_action_update_pads(void);
void qvn_action_end_frame(void);

/* ---- Sandboxed files, data loading and launch arguments ----------------------------------------- */

/* Files in the sandbox (the user directory). Paths are relative: null, "..", a leading slash or backslash or a
 * drive letter are refused. A folder directly in the sandbox may be a link the user made (to keep the music
 * folder elsewhere) and is followed; no other link is: every file directly in the sandbox and everything
 * below its folders is refused when it is a link. open returns null when refused or when the open fails;
 * the other calls take a null file as nothing to do (0 items).
 *
 * The file is a C library stream: fread, fwrite, fgetc, fputs, fprintf, fflush, fseek, ftell (in every mode;
 * "a" starts at the end), rewind, fgetpos, fsetpos, setvbuf, ungetc, feof, ferror, clearerr and fclose work
 * on it as on a stream from fopen, and fileno gives the file's own descriptor for fstat or fsync (never
 * close it: the stream does). freopen works as the C library's, with a null name or a path, and hands the
 * stream over to it: the runtime lets the file go as it was at its next file call or tick, so a file opened
 * "w" then replaces nothing.
 *
 * Wide-character calls other than the scanf ones do not work on it: the C library takes wide characters only
 * on its own file streams. The runtime refuses each of them on it: fwprintf, vfwprintf, fputws, fputwc,
 * putwc, fgetwc, getwc, fgetws and ungetwc; on the stream made the program's stdout or stdin, wprintf,
 * vwprintf, putwchar and getwchar; the _unlocked forms of fputws, fputwc, putwc, fgetwc, getwc, fgetws,
 * putwchar and getwchar; and every other name the C library's headers give these calls in any language mode
 * (gnu89 to C23, C++98 to C++23, with or without _GNU_SOURCE) and at any _FORTIFY_SOURCE level: the
 * fortified __fwprintf_chk, __vfwprintf_chk, __wprintf_chk, __vwprintf_chk, __fgetws_chk and
 * __fgetws_unlocked_chk. A refused call reads and writes nothing, returns its failure (-1, WEOF or null)
 * with errno EOPNOTSUPP and sets the stream's error flag, so its checked close returns false and a file
 * opened "w" keeps the old one.
 *
 * The scanf calls read it: fwscanf and vfwscanf, wscanf and vwscanf on the stream made the program's stdin,
 * and the names the headers give them in every language mode (the plain ones in gnu89 and C++98,
 * __isoc99_fwscanf, __isoc99_vfwscanf, __isoc99_wscanf and __isoc99_vwscanf, and the same with __isoc23_).
 * On a stream open for reading ("r", "r+", "a+", or "w+" once it is back before what it wrote) such a call
 * reads from the stream's position (every byte pushed back with ungetc, however many, and what the stream
 * buffered first), as the C library's call of the same name reads its own file stream, decoding multibyte
 * text by the LC_CTYPE of the calling thread's locale, and returns what that call returns. The stream then
 * stands just past the characters the call took: fgetc, fread and ftell go on from there, as on a stream
 * of bytes. What the call read and did not take stays in the stream as the very bytes it held (never
 * decoded and encoded again), ahead of the rest: ftell counts them, and fseek, rewind and fsetpos drop
 * them as they drop bytes pushed back with ungetc, so a byte pushed back before the call and not taken by
 * it is still first after it. Its end-of-file flag is set when the scan met the file's end, and a scan
 * that read nothing leaves it as it stood; while it is set a scan reads nothing more (until clearerr or a
 * seek), as on the C library's own stream, though byte calls still read what the stream holds. Its error
 * flag is set when the scan met an invalid multibyte sequence (errno EILSEQ) or the stream failed to read
 * (errno as the read left it), and the checked close then returns false; a scan that met neither sets
 * neither. A character cut short by the file's end counts as its end, except where it is all that the
 * stream held when the call began and all that is left of the file: that is an invalid sequence, as on
 * the C library's own stream.
 * What a scan costs: the call runs in the calling thread, on a stream of the C library's own that the
 * runtime stream keeps for its scans from its first scan to its close (a few hundred bytes: no descriptor,
 * no thread). It reads what the stream holds, then the file through the stream's own buffer (one buffer's
 * read at a time, no further than the scan asks), and decodes 16 characters at a time: a small scan costs
 * about twice the C library's scan on its own stream, a long one about a third more, and the memory does
 * not grow with the file (bench/stream_scan_bench.cpp). A stream holding bytes pushed back with ungetc, or
 * with a buffer under 64 bytes (unbuffered), has what it holds copied out first. The stream's lock is held
 * by the calling thread for the whole call, and the call reaches no cancellation point: a cancellation
 * asked for meanwhile acts at the next point after it. Succeeded, failed or cancelled, the call leaves no
 * descriptor, thread or lock behind. Where the C library cannot make the stream the scans run on (no
 * memory) the call returns EOF with the error flag set and errno saying why, the stream where it stood.
 * Where the answer differs from the C library's on its own stream of the same file: the multibyte
 * encoding is the calling thread's LC_CTYPE at each call (the C library's stream keeps the one of its
 * first wide call), and the state of an encoding that keeps one (not UTF-8) starts afresh at each call; a
 * character that decodes to two wide characters (BIG5-HKSCS) of which the call took the first counts as
 * taken, so what follows it comes next (the C library's stream gives the second wide character next; its
 * ftell counts the character as read too); and a half character at the file's end is an invalid sequence
 * or the end by where reads cut the file (an invalid sequence when it comes alone at the start of a read),
 * the runtime's reads being its stream's buffer, not the C library's. On a stream opened "w" or
 * "a" the call reads nothing and returns EOF with errno EBADF, setting no flag, as the C library's does on
 * its own stream opened so. On a stream whose position cannot be told (a pipe or a terminal in the file's
 * place) the call is refused as the calls above are (EOF, errno EOPNOTSUPP, the error flag set, the
 * checked close false): reading there could wait for ever for bytes the scan does not need. In a
 * forked child, its copy of a file written whole fails to read (EOF, errno EBADF, the error flag set).
 *
 * On every other stream these calls are the C library's own. A stream that freopen took takes them as the C
 * library's own. Routes the runtime does not refuse: fwide reports the stream byte-oriented (-1) and changes
 * nothing; the C library's own functions reached around the runtime's (through dlsym, or called by a shared
 * library where the runtime lives in a module loaded with dlopen, whose names it does not see) fail on the
 * stream (-1 or WEOF, errno untouched) without setting its error flag, and its checked close cannot tell.
 * These calls reach the runtime only through the dynamic loader: a program that links the runtime's files or
 * wide calls with -static or -static-pie fails to link, with an undefined reference to `__tls_get_addr' in
 * the section .data.rel.ro.qvn_runtime_needs_dynamic_linking (GNU ld and lld). A linker that lets such a
 * link through (gold, with -static) makes a program that stops at its first wide call or file open, with
 * exit status 127 and a line on stderr saying that it is linked static and needs dynamic linking.
 *
 * A file opened "w" (without 'x') is written whole: a new copy that takes the file's name only when it is
 * closed and every step went well, so the old file stays until then. While it is open, any other open of
 * that name for writing ("a", "r+", "w", ...) is refused, and a "w" open of a name open for writing is
 * refused: the commit would drop what the other stream wrote. A copy never takes up room for long: where
 * the file system has unnamed files it is one, gone with its program; elsewhere it is a hidden
 * temporary holding ".." (no path reaches it) that the next "w" open in the same folder removes once its
 * program is gone. Only the program that opened such a file reads, writes or commits it. In another
 * process (a forked child) the stream it inherited reaches nothing: its writes are refused and dropped
 * when they leave the stream's buffer (fflush returns EOF, errno EBADF, and the error flag is set; at its
 * exit they are dropped without a word), a seek or a tell returns -1 (errno EBADF), a read reads nothing
 * and sets the error flag, and its close links, replaces or removes no file and returns false (fclose:
 * EOF) once anything was refused, true when nothing was. The file stays as the program that opened it
 * writes it; the exit of any process commits nothing. A file opened otherwise ("r", "a", "r+", "wx") is
 * the one open file in both processes, as the C library shares it. */
FILE* qvn_file_open(const char* path, const char* mode);
void qvn_file_close(FILE* file);
/* Closes like qvn_file_close and tells whether all went well: false when a read or write on the file, its
   flush or its close failed, or the runtime refused one. A file opened with "w" (without 'x') replaces the
   old one only when all went well, however it is closed (these calls or the C library's fclose); after a
   failure the old file stays as it was. A file never closed replaces nothing. In a process other than the
   one that opened a file written whole, it replaces nothing and returns false once a call on the file was
   refused there (above). */
bool qvn_file_close_checked(FILE* file);
/* Items read or written. A null buffer, or a size times count past SIZE_MAX, is refused: 0 items, and
 * the file counts it as a failed transfer. */
size_t qvn_file_read(void* dst, size_t size, size_t count, FILE* file);
size_t qvn_file_write(const void* src, size_t size, size_t count, FILE* file);
/* mkdir creates the directory and its parents (false when it existed); remove takes a file or an empty
 * directory; rename moves within the sandbox; format erases everything in the sandbox; list copies up
 * to max entry names of a directory ("" or "." for the root) and returns how many (none for a null dir or
 * names). */
bool qvn_file_mkdir(const char* path);
bool qvn_file_remove(const char* path);
bool qvn_file_rename(const char* from, const char* to);
void qvn_file_format(void);
int32_t qvn_file_list(const char* dir, char names[][256], int32_t max);
/* Loads cartridge file "data/" + name into work RAM and returns it with its size, or null and size 0
 * (missing, refused, longer than 250 characters, or WRAM full). Waits on the host. */
void* qvn_data_load(const char* name, uint32_t* size);
/* Launch arguments ("--key=value" on the command line): the number of pairs; the value of a key or
 * the key of pair `index`, copied with its NUL into out: the length, -1 when there is none (out gets
 * ""), -2 when out is null, size 0 or too small. */
int32_t qvn_launch_count(void);
int32_t qvn_launch_get(const char* key, char* out, uint32_t size);
int32_t qvn_launch_key(int32_t index, char* out, uint32_t size);

/* ---- Music -------------------------------------------------------------------------------------- */

/* Music, posted: play a song by name (a file of the cartridge's "data/mod/", or "user:" + a file of
 * the user's music folder) and get its request number for `qvn_music_status`, 0 for a null name; stop,
 * pause, resume. The requests of a frame take effect in their order: a play then a pause starts the song
 * paused. Volume 0..1 and the mode (QVN_MUSIC_MODE_*) are registers the host reads. */
uint32_t qvn_music_play(const char* name);
void qvn_music_stop(void);
void qvn_music_pause(void);
void qvn_music_resume(void);
void qvn_music_set_volume(float volume);
void qvn_music_set_mode(uint8_t mode);
/* The fate of a play request, by the number `qvn_music_play` returned, as the audio engine reports it:
 * - QVN_SONG_QUEUED: the newest request, neither playing nor failed yet (the host takes it after the
 *   frame's draw and loads its song beside the frame loop, a large one for a few frames; the engine
 *   starts it at its next block).
 * - QVN_SONG_PLAYING: its song plays and has not reached its end.
 * - QVN_SONG_ENDED: its song reached its end at least once (a song starts over at its end, so it may still
 *   sound), or it no longer plays because a stop or a later request took its place; 0 and numbers never
 *   returned count as ended too.
 * - QVN_SONG_FAILED: its song is missing or could not be loaded (shown once the host has tried it).
 * - QVN_SONG_NO_AUDIO: the newest request, and there is no audio device to play it: nothing is wrong with
 *   the song. Shown from the frame after the request (the host serves it after the draw).
 * - QVN_SONG_PAUSED: its song plays and a pause was posted after the request, with no resume or stop since.
 * While its song plays, ends (skipped when null) gets the number of times it reached its end, else 0. */
#define QVN_SONG_QUEUED 0
#define QVN_SONG_PLAYING 1
#define QVN_SONG_ENDED 2
#define QVN_SONG_FAILED 3
#define QVN_SONG_PAUSED 4
#define QVN_SONG_NO_AUDIO 5
uint32_t qvn_music_status(uint32_t request, uint32_t* ends);
/* The user's music folder, listed by the host beside the frame loop, so a folder whose disk never answers
 * holds no frame. ask posts a listing without waiting and returns its number (never 0); with make, the host
 * also makes the folder when it is missing. The host takes the newest ask after a frame's draw and lists one
 * folder at a time: asks posted while a listing is under way are answered by the next one.
 * result copies up to max names (each NUL-terminated, at most 255 bytes) of the listing that answered
 * `listing` or a later ask, and returns how many (0 for a folder that could not be listed, or for a null
 * names or a max of 0 or less); -1 while none has answered yet. */
uint32_t qvn_music_folder_ask(bool make);
int32_t qvn_music_folder_result(uint32_t listing, char names[][256], int32_t max);

/* ---- PCM channels ------------------------------------------------------------------------------- */

/* PCM channels 0..7 (others are ignored). Samples must lie in work RAM (`qvn_memory_reserve`,
 * `qvn_pcm_load`), else the channel stays silent; frames 0 plays nothing. format QVN_PCM_*, rate in Hz,
 * volume 0..255, pan 0 left .. 128 centre .. 255 right. Looped play loops from loop_start (in frames;
 * loop_end 0 plays once). The audio engine takes a start at its next block. */
void qvn_pcm_play(uint8_t channel, const void* samples, uint32_t frames, uint8_t format, uint32_t rate,
                  uint8_t volume, uint8_t pan);
void qvn_pcm_play_looped(uint8_t channel, const void* samples, uint32_t frames, uint8_t format,
                         uint32_t rate, uint8_t volume, uint8_t pan, uint32_t loop_start, uint32_t loop_end);
/* Loads "data/" + name as a sample of the given format and rate into work RAM; returns out, whose data
 * stays null when loading failed. Waits on the host. */
PcmSample* qvn_pcm_load(PcmSample* out, const char* name, uint8_t format, uint32_t rate);
/* A sample with data and frames. */
bool qvn_pcm_sample_ready(const PcmSample* sample);
/* Changes one field of a playing channel: volume 0..255, rate in Hz, voice mode (QVN_PCM_MODE_*); stop
 * fades the channel out over 5 ms. */
void qvn_pcm_set_volume(uint8_t channel, uint8_t volume);
void qvn_pcm_set_rate(uint8_t channel, uint32_t rate);
void qvn_pcm_set_mode(uint8_t channel, uint8_t mode);
void qvn_pcm_stop(uint8_t channel);

/* ---- Console fonts and text --------------------------------------------------------------------- */

/* Fonts: slots 0..3 of the font ROM, each with its own sizes (this cartridge's fills slots 0 and 3 with
 * sizes 8 to 128); a size asked for picks the largest not above it, else the smallest. Scan (done at
 * attach) reads the slots again. char_width is the cell width (8 for an empty slot or another font
 * number); measure the widest line in pixels. */
void qvn_text_scan_fonts(void);
int32_t qvn_text_char_width(uint8_t font, uint8_t size);
int32_t qvn_text_measure(const char* text, const TextStyle* style);
/* Draws text at (x, y) into the draw target, through origin and clip. '\n' starts a new line; bytes
 * outside 32..127 draw as '?'. */
void qvn_text_draw(const char* text, int32_t x, int32_t y, const TextStyle* style);
/* Wraps text into lines no wider than `width` (at spaces and after '-', else mid-word), each handed to
 * the callback (null only counts); keeps the inline colour controls. Returns the number of lines. */
int32_t qvn_text_wrap(const char* text, const TextStyle* style, int32_t width, TextLineCallback callback,
                      void* ctx);

/* ---- Log, publish info, clock and random numbers ------------------------------------------------ */

/* The leveled log (QVN_LOG_*); off unless enabled, which nothing in this runtime does. */
void qvn_log(uint32_t level, const char* fmt, ...) QVN_PRINTF_LIKE(2, 3);
/* The host's publishing record (valid 0 until the host publishes one); refreshed at each call. */
const PublishInfo* qvn_sys_publish_info(void);
/* Local calendar time; false (and a zeroed record) when unavailable or out is null. */
bool qvn_sys_local_time(LocalTime* out);
/* The host's frame rates and vertical sync. */
FrameStats qvn_sys_frame_stats(void);
/* Random numbers (MINSTD). seed takes a new state from the clock, or from QUARN_ENTROPY_SEED when it
 * holds a decimal number, the same in every run; random returns 1..0x7FFFFFFE. random_range draws once
 * and returns lo + (the draw mod the span of lo..hi), a value of lo..hi for any lo and hi, all of i32
 * included (a span wider than a draw reaches only lo + 1 .. lo + 0x7FFFFFFE); lo, without drawing, when
 * hi <= lo. */
void qvn_random_seed(void);
int32_t qvn_random(void);
int32_t qvn_random_range(int32_t lo, int32_t hi);

/* ---- Developer terminal ------------------------------------------------------------------------- */

/* The developer terminal. init copies a theme (null keeps the current one, QVN_TERMINAL_THEME until a
 * cartridge gives its own), fills its zero fields from the built-in theme, cuts the styles' spacing, line
 * gap and shadow offset to -65,536..65,536, empties scroll-back, input and history and prints the
 * greeting; a terminal opened without init uses the built-in theme.
 * lock (nonzero) opens it and keeps the ` and ~ keys from closing it. Height is a fraction 0.1..1.0 of
 * the screen. A panel's callbacks replace the scroll-back and input line while the terminal is open. */
void qvn_terminal_init(const TerminalConfig* config);
void qvn_terminal_open(void);
void qvn_terminal_close(void);
bool qvn_terminal_is_open(void);
void qvn_terminal_lock(int32_t locked);
void qvn_terminal_set_height(float fraction);
void qvn_terminal_set_panel(TerminalPanelUpdate update, TerminalPanelDraw draw);
/* Prints text (with QVN_TEXT_COLOUR controls) into the 96-line scroll-back, wrapped to the terminal's
 * width, as a line kind (QVN_TERM_*); printf formats at most 159 characters. style gives a kind's style. */
void qvn_terminal_print(const char* text, uint32_t kind);
void qvn_terminal_printf(uint32_t kind, const char* fmt, ...) QVN_PRINTF_LIKE(2, 3);
void qvn_terminal_clear(void);
void qvn_terminal_style(TextStyle* out, uint32_t kind);
/* Per update: takes the frame's input while open and returns true, then the cartridge should not tick.
 * exec runs one command line as if typed. draw paints the open terminal over the draw target; the
 * layout calls give its text width, panel rectangle and visible line count; draw_text draws a line with
 * its colour controls. */
bool qvn_terminal_update(float dt);
void qvn_terminal_exec(const char* line);
void qvn_terminal_draw(void);
int32_t qvn_terminal_text_width(void);
void qvn_terminal_layout(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
int32_t qvn_terminal_visible_lines(int32_t h);
void qvn_terminal_draw_text(const char* text, int32_t x, int32_t y, const TextStyle* style);

/* ---- Input-bindings screen ---------------------------------------------------------------------- */

/* The input-bindings screen, a terminal panel: for one pad slot (0..3) or for keyboard and mouse. */
void qvn_bindui_open(int32_t pad);
void qvn_bindui_open_all(void);
bool qvn_bindui_update(float dt);
void qvn_bindui_draw(int32_t x, int32_t y, int32_t w, int32_t h);

#ifdef __cplusplus
}
#endif

#endif /* QVN_H */
