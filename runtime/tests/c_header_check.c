/* A small cartridge in plain C that includes only the public header and uses its names: it must build as
 * C99 and C11 with every warning an error, and run against the runtime on a console memory of its own,
 * standing in for the host. Exits 0 when every check holds. */
#include "qvn.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define CONSOLE_MEMORY_BYTES 0x7000000u

static int g_failures = 0;
static int g_served = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "c cartridge: %s\n", what);
    ++g_failures;
  }
}

/* The host's side of the mailboxes: answers a data-file request with "no such file" (0 bytes) and
 * clears the command byte of both mailboxes. */
void serve_host_mailboxes(void) {
  const uint32_t data_file = 0xA88780u, syscall = 0xA88880u;
  ++g_served;
  if (qvn_memory[data_file] != 0) memset(qvn_memory + data_file + 1, 0, 4);
  qvn_memory[data_file] = 0;
  qvn_memory[syscall] = 0;
}

void cart_end(void) {}

static int g_lines = 0;
static void count_line(const char* line, void* ctx) {
  (void)line;
  (void)ctx;
  ++g_lines;
}

int main(void) {
  uint8_t* memory = (uint8_t*)calloc(CONSOLE_MEMORY_BYTES, 1);
  TerminalConfig theme = QVN_TERMINAL_THEME;
  TextStyle style;
  InputBinding jump = {QVN_BIND_KEY, QVN_KEY_SPACE, 0};
  InputBinding pad_jump = {QVN_BIND_PAD_BUTTON, QVN_PAD_A, 0};
  InputBinding stick_left = {QVN_BIND_PAD_AXIS, QVN_PAD_AXIS_LEFT_X, -1};
  uint32_t size = 0;
  uint32_t song, ends = 1;
  int32_t r;
  int i;
  uint8_t* page;
  char text[32];

  if (memory == NULL) return 2;
  qvn_host_set_paths("/nonexistent/c_cartridge_sandbox", ".");
  qvn_host_attach(memory);
  qvn_gfx_set_resolution(320, 273);
  page = qvn_host_select_framebuffer(0);
  check(page == memory + 0x1000000u, "page 0 is the first framebuffer page");

  /* Drawing: a clipped line across the whole plane ends at once and stays inside the page. */
  qvn_gfx_line(INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX, 9);
  check(page[5 * 320 + 5] == 9, "the long line crosses the page on its diagonal");
  check(page[320 * 273] == 0, "nothing past the page");

  /* Input names. */
  qvn_action_register("JUMP", jump, pad_jump);
  qvn_action_bind_pad("JUMP", pad_jump, stick_left);
  check(qvn_action_key_binding(0, qvn_action_find("JUMP"), 0).code == QVN_KEY_SPACE, "JUMP is on Space");
  check(strcmp(qvn_key_name(QVN_KEY_F1 + 9), "F10") == 0, "F10 is named");
  check(strcmp(qvn_key_name(QVN_KEY_KP_0 + 7), "KP 7") == 0, "keypad 7 is named");
  check(strcmp(qvn_mouse_button_name(QVN_MOUSE_WHEEL_DOWN), "Wheel Dn") == 0, "the wheel is named");
  check(strcmp(qvn_pad_button_name(QVN_PAD_GUIDE), "Pad Guide") == 0, "Guide is named");
  check(strcmp(qvn_binding_name(stick_left), "Stick Left") == 0, "the stick binding is named");
  check(!qvn_key_held(QVN_KEY_COUNT), "codes past the table are never held");
  check(!qvn_pad_connected(QVN_PAD_SLOTS), "no pad past the last slot");

  /* The terminal's theme and text with a colour control. */
  qvn_terminal_init(&theme);
  qvn_terminal_style(&style, QVN_TERM_OUTPUT);
  check(style.font == 3 && style.size == 16 && style.shadow_offset == 1, "the built-in output style");
  snprintf(text, sizeof text, "%c1Fred %cplain", QVN_TEXT_COLOUR, QVN_TEXT_COLOUR_RESET);
  check(qvn_text_wrap(text, &style, 1000, count_line, NULL) == 1 && g_lines == 1, "one wrapped line");

  /* Random numbers over the whole i32 span. */
  qvn_random_seed();
  for (i = 0; i < 100; ++i) r = qvn_random_range(INT32_MIN, INT32_MAX);
  check(qvn_random_range(3, 3) == 3, "an empty range gives its low end");
  (void)r;

  /* Requests: music is posted, data loading waits on the host (which has no such file). */
  song = qvn_music_play("song.mod");
  check(song != 0, "a music request has a number");
  check(qvn_music_status(song, &ends) == QVN_SONG_QUEUED && ends == 0, "the request waits for the host");
  qvn_music_stop();
  check(qvn_music_status(song, NULL) == QVN_SONG_ENDED, "a stop ends it");
  qvn_music_set_mode(QVN_MUSIC_MODE_PAULA_BRIGHT);
  check(g_served == 0, "music does not wait on the host");
  check(qvn_data_load("missing.pcm", &size) == NULL && size == 0, "a missing data file");
  check(g_served > 0, "data loading waited on the host");
  qvn_pcm_set_mode(0, QVN_PCM_MODE_AVERAGE);
  qvn_pcm_play(QVN_PCM_CHANNELS, qvn_memory_reserve(16), 16, QVN_PCM_S16_STEREO, 22050, 255, 128);

  free(memory);
  return g_failures == 0 ? 0 : 1;
}
