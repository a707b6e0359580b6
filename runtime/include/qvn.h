/* The Quarn cartridge runtime: every call a cartridge can make, and the few the host makes to bind it.
 *
 * Plain C functions with process-wide state and no allocation. Refusals are silent and shown by the
 * result (null, false, 0, -1 or -2). Everything runs on the host's main thread. The runtime shares only
 * the console memory with the host and reaches it through `serve_host_mailboxes`. */
#ifndef QVN_H
#define QVN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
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

void qvn_host_set_paths(const char* root, const char* second);
void qvn_host_attach(uint8_t* memory);
uint8_t* qvn_host_select_framebuffer(uint32_t page);
void qvn_input_begin_frame(void);
void qvn_input_end_frame(void);

/* ---- System requests and status ----------------------------------------------------------------- */

void qvn_sys_set_fullscreen(int32_t on);
void qvn_sys_request_quit(void);
void qvn_sys_set_vsync(int32_t on);
void qvn_sys_keep_display_awake(int32_t on);
void qvn_sys_cycle_scale(void);
bool qvn_sys_is_workstation(void);
int32_t qvn_sys_import_counter(void);
bool qvn_sys_is_web(void);
bool qvn_sys_is_fullscreen(void);
bool qvn_sys_vsync_on(void);

/* ---- Drawing ------------------------------------------------------------------------------------ */

void qvn_gfx_set_resolution(uint32_t w, uint32_t h);
void qvn_gfx_reset_clip(void);
void qvn_gfx_set_target(uint8_t* pixels);
uint8_t* qvn_gfx_restore_target(void);
void qvn_gfx_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t colour);
void qvn_gfx_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t colour);
void qvn_blit(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
void qvn_blit_masked(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
void qvn_blit_silhouette(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h,
                         uint8_t colour);

/* ---- Palette and work RAM ----------------------------------------------------------------------- */

void qvn_palette_set(uint32_t index, uint8_t r, uint8_t g, uint8_t b);
void qvn_palette_set_if_changed(uint32_t index, uint8_t r, uint8_t g, uint8_t b);
void qvn_palette_get(uint8_t index, uint8_t* r, uint8_t* g, uint8_t* b);
void qvn_palette_save(uint8_t out[1024]);
void qvn_palette_restore(const uint8_t in[1024]);
void qvn_memory_reset(void);
void* qvn_memory_reserve(uint32_t size);
uint32_t qvn_memory_used(void);

/* ---- Keys, mouse and pads ----------------------------------------------------------------------- */

bool qvn_key_held(uint32_t key);
bool qvn_key_pressed(uint32_t key);
bool qvn_key_released(uint32_t key);
bool qvn_key_any_pressed(void);
bool qvn_key_command_held(void);
uint8_t qvn_key_next_char(void);
const char* qvn_key_name(uint32_t key);

float qvn_mouse_x(void);
float qvn_mouse_y(void);
float qvn_mouse_dx(void);
float qvn_mouse_dy(void);
float qvn_mouse_wheel(void);
bool qvn_mouse_held(uint32_t button);
bool qvn_mouse_pressed(uint32_t button);
const char* qvn_mouse_button_name(uint32_t button);
bool qvn_mouse_is_trapped(void);
bool qvn_mouse_cursor_visible(void);
void qvn_mouse_set_autohide(int32_t enable, float idle_seconds, float move_threshold);

bool qvn_pad_connected(uint32_t pad);
int32_t qvn_pad_count(void);
bool qvn_pad_held(uint32_t pad, uint32_t button);
bool qvn_pad_pressed(uint32_t pad, uint32_t button);
bool qvn_pad_released(uint32_t pad, uint32_t button);
float qvn_pad_axis(uint32_t pad, uint32_t axis);
uint32_t qvn_pad_identity(uint32_t pad);
const char* qvn_pad_name(uint32_t pad);
const char* qvn_pad_button_name(uint32_t button);
const char* qvn_pad_axis_name(uint32_t axis, int32_t direction);

/* ---- Input actions and the bindings file -------------------------------------------------------- */

void qvn_action_init(void);
void qvn_action_register(const char* name, InputBinding first, InputBinding second);
void qvn_action_bind_player(uint32_t player, const char* name, InputBinding first, InputBinding second);
void qvn_action_bind_pad(const char* name, InputBinding first, InputBinding second);
int32_t qvn_action_find(const char* name);
int32_t qvn_action_count(void);
const char* qvn_action_name(int32_t action);
InputBinding qvn_action_key_binding(uint32_t player, int32_t action, uint32_t slot);
InputBinding qvn_action_pad_binding(uint32_t pad, int32_t action, uint32_t slot);
bool qvn_action_held_any(int32_t action);
bool qvn_action_probe(int32_t player, int32_t action, BindingProbe probe);
bool qvn_binding_held(InputBinding binding, uint32_t pad);
const char* qvn_binding_name(InputBinding binding);
uint32_t qvn_pad_player(uint32_t pad);
void qvn_pad_set_player(uint32_t pad, uint32_t player);
int32_t qvn_pad_profile(uint32_t pad);
bool qvn_pad_axis_pressed(uint32_t pad, uint32_t axis, int32_t direction);
int32_t qvn_profile_count(void);
const char* qvn_profile_name(int32_t profile);
int32_t qvn_profile_pad(int32_t profile);
InputBinding* qvn_binding_slot(int32_t profile, int32_t player, int32_t action, int32_t slot);
void qvn_binding_set(int32_t profile, int32_t player, int32_t action, int32_t slot, InputBinding binding);
void qvn_binds_load(void);
void qvn_binds_save(void);
void qvn_binds_refresh(void);
void qvn_action_update_pads(void);
void qvn_action_end_frame(void);

/* ---- Sandboxed files, data loading and launch arguments ----------------------------------------- */

FILE* qvn_file_open(const char* path, const char* mode);
void qvn_file_close(FILE* file);
/* Closes like qvn_file_close and tells whether all went well: false when a read or write on the file, its
   flush or its close failed. A file opened with "w" (without 'x') replaces the old one only then; until
   that close the old file stays as it was, and after a failure it still does. */
bool qvn_file_close_checked(FILE* file);
size_t qvn_file_read(void* dst, size_t size, size_t count, FILE* file);
size_t qvn_file_write(const void* src, size_t size, size_t count, FILE* file);
bool qvn_file_mkdir(const char* path);
bool qvn_file_remove(const char* path);
bool qvn_file_rename(const char* from, const char* to);
void qvn_file_format(void);
int32_t qvn_file_list(const char* dir, char names[][256], int32_t max);
void* qvn_data_load(const char* name, uint32_t* size);
int32_t qvn_launch_count(void);
int32_t qvn_launch_get(const char* key, char* out, uint32_t size);
int32_t qvn_launch_key(int32_t index, char* out, uint32_t size);

/* ---- Music -------------------------------------------------------------------------------------- */

uint32_t qvn_music_play(const char* name);
void qvn_music_stop(void);
void qvn_music_pause(void);
void qvn_music_resume(void);
void qvn_music_set_volume(float volume);
void qvn_music_set_mode(uint8_t mode);

/* ---- PCM channels ------------------------------------------------------------------------------- */

void qvn_pcm_play(uint8_t channel, const void* samples, uint32_t frames, uint8_t format, uint32_t rate,
                  uint8_t volume, uint8_t pan);
void qvn_pcm_play_looped(uint8_t channel, const void* samples, uint32_t frames, uint8_t format,
                         uint32_t rate, uint8_t volume, uint8_t pan, uint32_t loop_start, uint32_t loop_end);
PcmSample* qvn_pcm_load(PcmSample* out, const char* name, uint8_t format, uint32_t rate);
bool qvn_pcm_sample_ready(const PcmSample* sample);
void qvn_pcm_set_volume(uint8_t channel, uint8_t volume);
void qvn_pcm_set_rate(uint8_t channel, uint32_t rate);
void qvn_pcm_set_mode(uint8_t channel, uint8_t mode);
void qvn_pcm_stop(uint8_t channel);

/* ---- Console fonts and text --------------------------------------------------------------------- */

void qvn_text_scan_fonts(void);
int32_t qvn_text_char_width(uint8_t font, uint8_t size);
int32_t qvn_text_measure(const char* text, const TextStyle* style);
void qvn_text_draw(const char* text, int32_t x, int32_t y, const TextStyle* style);
int32_t qvn_text_wrap(const char* text, const TextStyle* style, int32_t width, TextLineCallback callback,
                      void* ctx);

/* ---- Log, publish info, clock and random numbers ------------------------------------------------ */

void qvn_log(uint32_t level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
const PublishInfo* qvn_sys_publish_info(void);
bool qvn_sys_local_time(LocalTime* out);
FrameStats qvn_sys_frame_stats(void);
void qvn_random_seed(void);
int32_t qvn_random(void);
int32_t qvn_random_range(int32_t lo, int32_t hi);

/* ---- Developer terminal ------------------------------------------------------------------------- */

void qvn_terminal_init(const TerminalConfig* config);
void qvn_terminal_open(void);
void qvn_terminal_close(void);
bool qvn_terminal_is_open(void);
void qvn_terminal_lock(int32_t locked);
void qvn_terminal_set_height(float fraction);
void qvn_terminal_set_panel(TerminalPanelUpdate update, TerminalPanelDraw draw);
void qvn_terminal_print(const char* text, uint32_t kind);
void qvn_terminal_printf(uint32_t kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void qvn_terminal_clear(void);
void qvn_terminal_style(TextStyle* out, uint32_t kind);
bool qvn_terminal_update(float dt);
void qvn_terminal_exec(const char* line);
void qvn_terminal_draw(void);
int32_t qvn_terminal_text_width(void);
void qvn_terminal_layout(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
int32_t qvn_terminal_visible_lines(int32_t h);
void qvn_terminal_draw_text(const char* text, int32_t x, int32_t y, const TextStyle* style);

/* ---- Input-bindings screen ---------------------------------------------------------------------- */

void qvn_bindui_open(int32_t pad);
void qvn_bindui_open_all(void);
bool qvn_bindui_update(float dt);
void qvn_bindui_draw(int32_t x, int32_t y, int32_t w, int32_t h);

#ifdef __cplusplus
}
#endif

#endif /* QVN_H */
