// The developer terminal's process-wide state, shared by its core, its commands, its drawing and the
// bindings screen that runs as one of its panels. Not part of the cartridge interface.
#pragma once

#include <cstdint>

#include "qvn.h"

namespace qvn {

constexpr int32_t kTerminalLineChars = 159;  // one stored line, input line or history entry
constexpr int32_t kScrollbackLines = 96;
constexpr int32_t kHistoryLines = 24;
constexpr int32_t kWorkingDirChars = 255;

struct TerminalState {
  TerminalConfig config = QVN_TERMINAL_THEME;  // a terminal opened without init has the built-in theme
  bool open = false;
  bool locked = false;
  TerminalPanel panel{};
  int32_t panel_height = 0;  // 0: none
  TerminalInputHook input_hook = nullptr;

  char lines[kScrollbackLines][kTerminalLineChars + 1] = {};
  uint8_t kinds[kScrollbackLines] = {};
  int32_t line_write = 0;
  int32_t line_count = 0;
  int32_t scroll = 0;  // lines back from the newest

  char input[kTerminalLineChars + 1] = {};
  int32_t length = 0;
  int32_t cursor = 0;
  int32_t first_shown = 0;
  int32_t cooldown = 0;

  char history[kHistoryLines][kTerminalLineChars + 1] = {};
  int32_t history_write = 0;
  int32_t history_count = 0;
  int32_t browse = 0;  // 0 oldest .. history_count past the newest

  float blink = 0.0f;
  float wheel_remainder = 0.0f;
  char working_dir[kWorkingDirChars + 1] = {};  // empty: the sandbox root
};
TerminalState& terminal();

// The theme a terminal has before any cartridge gives its own.
TerminalConfig builtin_terminal_theme();

inline bool panel_installed(const TerminalState& t) {
  return t.panel.update != nullptr || t.panel.draw != nullptr;
}

// Set by a panel that wants more room than the theme's height gives; 0 removes it.
void terminal_set_panel_height(int32_t height);
// A hook that takes the frame before anything else while it returns true (then it is removed).
void terminal_set_input_hook(TerminalInputHook hook);
// Drops everything typed since the last read, so keys the terminal took never reach the cartridge.
void terminal_drop_typed_text();

// One built-in command and the words it was run with.
struct TerminalCommand;
struct CommandContext {
  const TerminalCommand* command;
  int32_t argc;             // the command word included
  const char* const* argv;
  const char* line;         // the whole line as typed
};
struct TerminalCommand {
  const char* name;
  const char* alias;  // or null
  const char* usage;
  const char* description;
  void (*extra_help)();  // or null
  void (*run)(const CommandContext& ctx);
};
const TerminalCommand* terminal_commands(int32_t* count);

// Lays out hint items greedily into lines no wider than `width` in `style`, items joined with "  |  ";
// an item too wide alone takes a line by itself. Hands each line to `line(text, ctx)` when given and
// returns the number of lines.
constexpr int32_t kHintLineChars = 255;
int32_t lay_out_hints(const char* const* items, int32_t count, const TextStyle& style, int32_t width,
                      void (*line)(const char* text, void* ctx), void* ctx);

// Draws the hint lines of `lay_out_hints` from (x, y), one every `step` pixels.
void draw_hints(const char* const* items, int32_t count, const TextStyle& style, int32_t width, int32_t x,
                int32_t y, int32_t step);

// Sets the clip rectangle, kept inside the draw target.
void set_terminal_clip(int32_t left, int32_t top, int32_t right, int32_t bottom);

// A hint list with its long and short variants: the long one while it takes at most two lines.
struct HintList {
  const char* const* long_items;
  int32_t long_count;
  const char* const* short_items;
  int32_t short_count;
};
const char* const* choose_hints(const HintList& list, const TextStyle& style, int32_t width, int32_t* count,
                                int32_t* lines);

}  // namespace qvn
