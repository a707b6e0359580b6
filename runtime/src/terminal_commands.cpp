// The terminal's built-in commands: help, system state, palette and memory inspection, the sandbox files
// (only through the sandboxed file calls), input diagnostics, display toggles, the terminal's height,
// erasing the sandbox and quitting.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qvn.h"
#include "runtime_state.h"
#include "terminal_state.h"

namespace qvn {
namespace {

// Column widths for the aligned help table.
constexpr int32_t kNameWidth = 10;
constexpr int32_t kUsageWidth = 28;
// ls shows at most this many names.
constexpr int32_t kListMax = 32;
constexpr int32_t kPeekMax = 32;
constexpr size_t kCatBytes = 96;
// Segments past this count are dropped, though ".." still pops one.
constexpr int32_t kMaxSegments = 208;
// The number of pads that pads scans, numbered 0 to 3.
constexpr uint32_t kHandsPads = 4;

// An all-zero block stands in before the host has attached the runtime.
const QuarnSystemBlock& system_block() {
  // Returning a static lets run_sys show zeros rather than fail while detached.
  static const QuarnSystemBlock kNone{};
  return attached() ? *views().system : kNone;
}

void print(uint32_t kind, const char* text) { qvn_terminal_print(text, kind); }

void usage(const CommandContext& ctx) {
  qvn_terminal_printf(QVN_TERM_ERROR, "%s%s %s", "Usage: ", ctx.command->name, ctx.command->usage);
}

// Returns true, after printing the error, when the caller must stop. Commands check it after their
// arguments, so bad arguments are reported even while detached.
bool not_attached() {
  if (attached()) return false;
  print(QVN_TERM_ERROR, "Console memory is not attached.");
  return true;
}

// Decimal, or hexadecimal after "0x"; no sign, at least one digit, at most 0xFFFFFFFF.
bool parse_number(const char* text, uint32_t* out) {
  uint32_t base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  if (*text == '\0') return false;
  // Kept in 64 bits so that overflow is caught at the digit that causes it. For example,
  // "0x100000000" fails at its ninth digit, and "0x" alone fails for having no digits.
  uint64_t value = 0;
  for (; *text != '\0'; ++text) {
    const char c = *text;
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = uint32_t(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = uint32_t(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = uint32_t(c - 'A' + 10);
    } else {
      return false;
    }
    if (digit >= base) return false;
    value = value * base + digit;
    if (value > 0xFFFFFFFFu) return false;
  }
  *out = uint32_t(value);
  return true;
}

// Resolves a command's path argument against the working directory into a sandbox path without a
// leading separator; "." segments are dropped and ".." never climbs above the root.
void resolve(const char* arg, char* out, size_t out_size) {
  char source[kTerminalLineChars + kWorkingDirChars + 2];
  if (arg == nullptr || arg[0] == '\0') {
    snprintf(source, sizeof source, "%s", terminal().working_dir);
  } else if (arg[0] == '/' || arg[0] == '\\') {
    snprintf(source, sizeof source, "%s", arg);
  } else {
    snprintf(source, sizeof source, "%s/%s", terminal().working_dir, arg);
  }
  struct Segment {
    const char* start;
    size_t len;
  };
  Segment segments[kMaxSegments];
  int32_t count = 0;
  for (const char* p = source; *p != '\0';) {
    const size_t len = strcspn(p, "/\\");
    if ((len == 1 && p[0] == '.') || len == 0) {
      // nothing
    } else if (len == 2 && p[0] == '.' && p[1] == '.') {
      if (count > 0) --count;
    } else if (count < kMaxSegments) {
      segments[count++] = Segment{p, len};
    }
    p += len;
    if (*p != '\0') ++p;
  }
  size_t n = 0;
  out[0] = '\0';
  // Output longer than out_size is cut, but it always ends with a terminator.
  for (int32_t i = 0; i < count && n + 1 < out_size; ++i) {
    const int written = snprintf(out + n, out_size - n, "%s%.*s", i > 0 ? "/" : "", int(segments[i].len),
                                 segments[i].start);
    n = std::min(n + size_t(written), out_size - 1);
  }
}

// A missing argument resolves to the working directory.
void resolve_arg(const CommandContext& ctx, int32_t index, char (&out)[kWorkingDirChars + 1]) {
  resolve(index < ctx.argc ? ctx.argv[index] : nullptr, out, sizeof out);
}

void run_help(const CommandContext& ctx);

void run_clear(const CommandContext&) { qvn_terminal_clear(); }

void run_sys(const CommandContext&) {
  const QuarnSystemBlock& s = system_block();
  print(QVN_TERM_HEADING, "SYSTEM");
  qvn_terminal_printf(QVN_TERM_OUTPUT, "  display     %dx%d", qvn_screen_width, qvn_screen_height);
  qvn_terminal_printf(QVN_TERM_OUTPUT, "  fps         capped=%u uncapped=%u", s.fps, s.fps_uncapped);
  qvn_terminal_printf(QVN_TERM_OUTPUT, "  vsync       %s", s.vsync != 0 ? "on" : "off");
  qvn_terminal_printf(QVN_TERM_OUTPUT, "  buffers     ready=%u locked=%u mode=%u", s.buffer_ready, s.buffer_locked,
                      s.buffer_mode);
  qvn_terminal_printf(QVN_TERM_OUTPUT, "  orientation %s", s.orientation != 0 ? "portrait" : "landscape");
  qvn_terminal_printf(QVN_TERM_OUTPUT, "  mouse trap  %s", s.mouse_trap != 0 ? "on" : "off");
  qvn_terminal_printf(QVN_TERM_OUTPUT, "  gamepads    %d connected", qvn_pad_count());
}

// Each palette entry is four bytes, read as r, g, b, a. The index is checked before attachment.
void run_palette(const CommandContext& ctx) {
  if (ctx.argc != 2) return usage(ctx);
  uint32_t index = 0;
  if (!parse_number(ctx.argv[1], &index) || index > 255) {
    qvn_terminal_printf(QVN_TERM_ERROR, "Palette index must be in range 0..%u.", 255u);
    return;
  }
  if (not_attached()) return;
  const uint8_t* e = views().palette + size_t{index} * 4;
  qvn_terminal_printf(QVN_TERM_OUTPUT, "palette[%u] rgba(%u, %u, %u, %u)", index, e[0], e[1], e[2], e[3]);
}

void run_peek(const CommandContext& ctx) {
  if ((ctx.argc != 3 && ctx.argc != 4) || strcmp(ctx.argv[1], "wram") != 0) return usage(ctx);
  uint32_t offset = 0;
  uint32_t count = kPeekMax;
  if (!parse_number(ctx.argv[2], &offset)) {
    print(QVN_TERM_ERROR, "WRAM offset must be decimal or 0x-prefixed hex.");
    return;
  }
  if (ctx.argc == 4 && !parse_number(ctx.argv[3], &count)) {
    print(QVN_TERM_ERROR, "Byte count must be decimal or 0x-prefixed hex.");
    return;
  }
  // The count is capped at 32 bytes and then at the end of WRAM. For example, an offset 4 bytes
  // before the end with a count of 16 shows 4 bytes.
  count = std::min<uint32_t>(count, kPeekMax);
  if (offset >= QUARN_WRAM_SIZE) {
    qvn_terminal_printf(QVN_TERM_ERROR, "WRAM offset must be below 0x%08X.", QUARN_WRAM_SIZE);
    return;
  }
  if (not_attached()) return;
  count = std::min(count, QUARN_WRAM_SIZE - offset);
  char text[kTerminalLineChars + 1];
  int n = snprintf(text, sizeof text, "wram[0x%08X]:", offset);
  for (uint32_t i = 0; i < count; ++i) {
    n += snprintf(text + n, sizeof text - size_t(n), " %02X", views().wram[offset + i]);
  }
  print(QVN_TERM_OUTPUT, text);
}

// Writes into the whole memory from views().base: the byte at offset, then w4 at offset + 4 and w8
// at offset + 8 as little-endian words.
void run_poke(const CommandContext& ctx) {
  if (ctx.argc < 3 || ctx.argc > 5) return usage(ctx);
  uint32_t offset = 0;
  uint32_t byte = 0;
  uint32_t words[2] = {};
  if (!parse_number(ctx.argv[1], &offset)) {
    print(QVN_TERM_ERROR, "Offset must be decimal or 0x-prefixed hex.");
    return;
  }
  if (!parse_number(ctx.argv[2], &byte) || byte > 0xFF) {
    qvn_terminal_printf(QVN_TERM_ERROR, "Byte value must be 0..0x%02X, in decimal or 0x-prefixed hex.", 0xFFu);
    return;
  }
  const int32_t k = ctx.argc - 3;
  for (int32_t w = 0; w < k; ++w) {
    if (!parse_number(ctx.argv[3 + w], &words[w])) {
      qvn_terminal_printf(QVN_TERM_ERROR, "w%u must be decimal or 0x-prefixed hex.", 4u * uint32_t(w + 1));
      return;
    }
  }
  // The span the poke touches: 1 byte alone, 8 with w4, and 12 with w8.
  const uint32_t need = k == 0 ? 1 : 4 * uint32_t(k) + 4;
  // Checking offset first keeps the subtraction from wrapping. An offset 8 before the end with
  // both words needs 12 and is refused before anything is written.
  if (offset > QUARN_MEMORY_SIZE || QUARN_MEMORY_SIZE - offset < need) {
    qvn_terminal_printf(QVN_TERM_ERROR, "Poke at 0x%08X would run past the end of memory at 0x%08X.", offset,
                        QUARN_MEMORY_SIZE);
    return;
  }
  if (not_attached()) return;
  uint8_t* base = views().base;
  base[offset] = uint8_t(byte);
  qvn_terminal_printf(QVN_TERM_SUCCESS, "Poked 0x%02X to 0x%08X", byte, offset);
  for (int32_t w = 0; w < k; ++w) {
    const uint32_t at = offset + 4 * uint32_t(w + 1);
    quarn_store_u32le(base + at, words[w]);
    qvn_terminal_printf(QVN_TERM_SUCCESS, "Poked 0x%08X to 0x%08X", words[w], at);
  }
}

void run_cd(const CommandContext& ctx) {
  // Without an argument: back to the root.
  char path[kWorkingDirChars + 1] = {};
  if (ctx.argc >= 2) resolve_arg(ctx, 1, path);
  // The path is not checked for existence. working_dir must be kWorkingDirChars + 1 bytes for this
  // copy.
  memcpy(terminal().working_dir, path, sizeof path);
  qvn_terminal_printf(QVN_TERM_SUCCESS, "cd /%s", path);
}

void run_ls(const CommandContext& ctx) {
  char path[kWorkingDirChars + 1];
  resolve_arg(ctx, 1, path);
  // Static, so the 32 names of 256 bytes do not sit on the stack.
  static char names[kListMax][256];
  // The sandbox root is listed as ".".
  const int32_t n = qvn_file_list(path[0] != '\0' ? path : ".", names, kListMax);
  qvn_terminal_printf(QVN_TERM_HEADING, "DIR: /%s", path);
  for (int32_t i = 0; i < n; ++i) qvn_terminal_printf(QVN_TERM_OUTPUT, "  %s", names[i]);
  if (n == 0) print(QVN_TERM_HINT, "  directory empty or unavailable");
}

void run_mkdir(const CommandContext& ctx) {
  char path[kWorkingDirChars + 1];
  resolve_arg(ctx, 1, path);
  // Without an argument this tries to create the working directory itself.
  const bool made = qvn_file_mkdir(path);
  qvn_terminal_printf(made ? QVN_TERM_SUCCESS : QVN_TERM_ERROR, "%s '/%s'.", made ? "Created" : "Could not create",
                      path);
}

void run_cat(const CommandContext& ctx) {
  char path[kWorkingDirChars + 1];
  resolve_arg(ctx, 1, path);
  FILE* file = qvn_file_open(path, "rb");
  if (file == nullptr) {
    qvn_terminal_printf(QVN_TERM_ERROR, "Could not open '/%s'.", path);
    return;
  }
  // A pipe whose writer never writes, or a device, would hold the game up for good.
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    qvn_file_close(file);
    qvn_terminal_printf(QVN_TERM_ERROR, "Could not read '/%s': not a regular file.", path);
    return;
  }
  char text[kCatBytes + 1];
  // Only the first 96 bytes are shown. The buffer has one more byte for the terminator.
  const size_t n = qvn_file_read(text, 1, kCatBytes, file);
  qvn_file_close(file);
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes that are not printable, apart from CR and LF, are shown as '.'.
    if (c != '\n' && c != '\r' && !(c >= 32 && c <= 126)) text[i] = '.';
  }
  text[n] = '\0';
  qvn_terminal_printf(QVN_TERM_HEADING, "FILE: /%s", path);
  if (n == 0) {
    print(QVN_TERM_HINT, "  file is empty");
  } else {
    print(QVN_TERM_OUTPUT, text);
  }
}

// The typed line after its first `words` words and the blanks that follow them.
const char* rest_after_words(const char* line, int32_t words) {
  const char* p = line;
  for (int32_t w = 0; w < words; ++w) {
    while (*p == ' ' || *p == '\t') ++p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

void run_write(const CommandContext& ctx) {
  if (ctx.argc < 3) return usage(ctx);
  char path[kWorkingDirChars + 1];
  resolve_arg(ctx, 1, path);
  // Everything after the path is written as typed, with no newline added.
  const char* text = rest_after_words(ctx.line, 2);
  // The parent directory is created first; its result is ignored because a failed open below
  // reports the error. For example, "logs/today.log" first creates "logs".
  if (const char* slash = strrchr(path, '/')) {
    char dir[kWorkingDirChars + 1];
    snprintf(dir, sizeof dir, "%.*s", int(slash - path), path);
    qvn_file_mkdir(dir);
  }
  FILE* file = qvn_file_open(path, "wb");
  if (file == nullptr) {
    qvn_terminal_printf(QVN_TERM_ERROR, "Could not write '/%s'. Ensure path is valid.", path);
    return;
  }
  const size_t want = strlen(text);
  const size_t wrote = qvn_file_write(text, 1, want, file);
  // A write that only fails at the flush, the sync or the close has not been written either: the old
  // file is still in place.
  const bool closed = qvn_file_close_checked(file);
  // A failed close reports 0 bytes written, so done matches want only when the file was written
  // and closed.
  const size_t done = closed ? wrote : 0;
  qvn_terminal_printf(done == want ? QVN_TERM_SUCCESS : QVN_TERM_ERROR, "Wrote %u/%u bytes to '/%s'.",
                      unsigned(done), unsigned(want), path);
}

// Printed by "help write" after the description.
void write_extra_help() {
  print(QVN_TERM_HEADING, "  EXAMPLES:");
  print(QVN_TERM_OUTPUT, "    write save.dat level=5 score=4200");
  print(QVN_TERM_OUTPUT, "    write logs/today.log session start ok");
  print(QVN_TERM_HEADING, "  NOTES:");
  print(QVN_TERM_HINT, "    - Automatically handles recursive creation of parent folders.");
  print(QVN_TERM_HINT, "    - Creates target file on-demand if it does not exist.");
}

void run_rm(const CommandContext& ctx) {
  char path[kWorkingDirChars + 1];
  resolve_arg(ctx, 1, path);
  const bool removed = qvn_file_remove(path);
  qvn_terminal_printf(removed ? QVN_TERM_SUCCESS : QVN_TERM_ERROR, "%s '/%s'.",
                      removed ? "Removed" : "Could not remove", path);
}

// Both paths resolve against the working directory; words after the second are ignored.
void run_mv(const CommandContext& ctx) {
  if (ctx.argc < 3) return usage(ctx);
  char from[kWorkingDirChars + 1];
  char to[kWorkingDirChars + 1];
  resolve_arg(ctx, 1, from);
  resolve_arg(ctx, 2, to);
  const bool moved = qvn_file_rename(from, to);
  qvn_terminal_printf(moved ? QVN_TERM_SUCCESS : QVN_TERM_ERROR, "%s '/%s' to '/%s'.",
                      moved ? "Moved" : "Could not move", from, to);
}

void run_bind(const CommandContext&) { qvn_bindui_open_all(); }

void run_pads(const CommandContext&) {
  print(QVN_TERM_HEADING, "GAMEPADS");
  if (qvn_pad_count() == 0) {
    print(QVN_TERM_HINT, "  no gamepads connected");
    return;
  }
  // Only connected pads are shown, each as a held-button line and an axis line.
  for (uint32_t p = 0; p < kHandsPads; ++p) {
    if (!qvn_pad_connected(p)) continue;
    char text[kTerminalLineChars + 1];
    int n = snprintf(text, sizeof text, "  pad %u held:", p);
    bool any = false;
    for (uint32_t b = 0; b < QUARN_PAD_BUTTON_COUNT; ++b) {
      if (!qvn_pad_held(p, b)) continue;
      any = true;
      // n is clamped so that a long button list is cut rather than pushing the size argument below
      // zero.
      n += snprintf(text + n, sizeof text - size_t(std::min<int>(n, int(sizeof text) - 1)), " %s",
                    qvn_pad_button_name(b));
      n = std::min(n, int(sizeof text) - 1);
    }
    if (!any) snprintf(text + n, sizeof text - size_t(n), " (none)");
    print(QVN_TERM_OUTPUT, text);
    qvn_terminal_printf(QVN_TERM_OUTPUT, "        sticks L(%.2f, %.2f) R(%.2f, %.2f) triggers LT %.2f RT %.2f",
                        double(qvn_pad_axis(p, QVN_PAD_AXIS_LEFT_X)), double(qvn_pad_axis(p, QVN_PAD_AXIS_LEFT_Y)),
                        double(qvn_pad_axis(p, QVN_PAD_AXIS_RIGHT_X)), double(qvn_pad_axis(p, QVN_PAD_AXIS_RIGHT_Y)),
                        double(qvn_pad_axis(p, QVN_PAD_AXIS_LEFT_TRIGGER)),
                        double(qvn_pad_axis(p, QVN_PAD_AXIS_RIGHT_TRIGGER)));
  }
}

// Reads a float at byte offset field in the mouse block with memcpy, so the address need not be
// aligned. It reads 0 while detached.
float wheel_total(uint32_t field) {
  if (!attached()) return 0.0f;
  float v = 0.0f;
  memcpy(&v, views().mouse + field, sizeof v);
  return v;
}

void run_mouse(const CommandContext&) {
  print(QVN_TERM_HEADING, "MOUSE");
  qvn_terminal_printf(QVN_TERM_OUTPUT, "  position  (%.1f, %.1f)  delta (%+.1f, %+.1f)", double(qvn_mouse_x()),
                      double(qvn_mouse_y()), double(qvn_mouse_dx()), double(qvn_mouse_dy()));
  char text[kTerminalLineChars + 1];
  int n = snprintf(text, sizeof text, "  held:");
  bool any = false;
  for (uint32_t b = 0; b < QUARN_MOUSE_BUTTON_COUNT; ++b) {
    if (!qvn_mouse_held(b)) continue;
    any = true;
    n += snprintf(text + n, sizeof text - size_t(n), " %s", qvn_mouse_button_name(b));
  }
  if (!any) snprintf(text + n, sizeof text - size_t(n), " (none)");
  print(QVN_TERM_OUTPUT, text);
  qvn_terminal_printf(QVN_TERM_OUTPUT, "  wheel     odometer Y %+.1f  X %+.1f (notches since boot)",
                      double(wheel_total(QUARN_MOUSE_WHEEL_Y)), double(wheel_total(QUARN_MOUSE_WHEEL_X)));
  qvn_terminal_printf(QVN_TERM_OUTPUT, "  trap %s  cursor %s", qvn_mouse_is_trapped() ? "on" : "off",
                      qvn_mouse_cursor_visible() ? "visible" : "hidden");
}

// name is matched against the argument, label is printed, and get and set read and change the
// setting.
struct ToggleTarget {
  const char* name;
  const char* label;
  bool (*get)();
  void (*set)(int32_t on);
};
constexpr ToggleTarget kToggles[] = {
    {"fullscreen", "Fullscreen", qvn_sys_is_fullscreen, qvn_sys_set_fullscreen},
    {"vsync", "VSync", qvn_sys_vsync_on, qvn_sys_set_vsync},
};

void run_toggle(const CommandContext& ctx) {
  if (ctx.argc < 2) return usage(ctx);
  for (const ToggleTarget& t : kToggles) {
    if (strcmp(ctx.argv[1], t.name) != 0) continue;
    // The setting is turned to the opposite of its current state, and the new state is reported.
    const bool on = !t.get();
    t.set(on ? 1 : 0);
    qvn_terminal_printf(QVN_TERM_SUCCESS, "%s toggled %s.", t.label, on ? "ON" : "OFF");
    return;
  }
  qvn_terminal_printf(QVN_TERM_ERROR, "Unknown toggle target '%s'. Use fullscreen or vsync.", ctx.argv[1]);
}

// Decimal digits with at most one '.', at least one digit.
bool is_plain_decimal(const char* text) {
  int digits = 0;
  int dots = 0;
  for (; *text != '\0'; ++text) {
    if (*text >= '0' && *text <= '9') {
      ++digits;
    } else if (*text == '.') {
      ++dots;
    } else {
      return false;
    }
  }
  return digits > 0 && dots <= 1;
}

void run_height(const CommandContext& ctx) {
  if (ctx.argc < 2) {
    qvn_terminal_printf(QVN_TERM_ERROR, "%s%s %s (float %.*f..%.*f)", "Usage: ", ctx.command->name,
                        ctx.command->usage, 1, 0.1, 1, 1.0);
    return;
  }
  // Anything else becomes -1 so that it fails the range check. The accepted range matches
  // clamp_height, so the value is applied unchanged.
  const float value = is_plain_decimal(ctx.argv[1]) ? strtof(ctx.argv[1], nullptr) : -1.0f;
  if (!(value >= 0.1f && value <= 1.0f)) {
    qvn_terminal_printf(QVN_TERM_ERROR, "Height must be a float between %.*f and %.*f.", 1, 0.1, 1, 1.0);
    return;
  }
  qvn_terminal_set_height(value);
  qvn_terminal_printf(QVN_TERM_SUCCESS, "Terminal height set to %.2f.", double(value));
}

void run_format(const CommandContext& ctx) {
  // Runs only with exactly "--confirm" as its first argument.
  if (ctx.argc < 2 || strcmp(ctx.argv[1], "--confirm") != 0) {
    qvn_terminal_printf(QVN_TERM_ERROR, "%s%s %s", "Destructive command blocked. Use: ", ctx.command->name,
                        ctx.command->usage);
    return;
  }
  qvn_file_format();
  // The working directory is reset because its directories are erased.
  terminal().working_dir[0] = '\0';
  print(QVN_TERM_SUCCESS, "AppData sandbox erased.");
}

void run_quit(const CommandContext&) {
  print(QVN_TERM_HINT, "Terminating Quarn cartridge...");
  cart_end();
  fflush(stdout);
  fflush(stderr);
  // The host's own shutdown does not run: static destructors could meet threads still running.
  _Exit(0);
}

// Fields are name, alias, usage, description, extra help and handler. Table order decides both the
// help order and which completion wins. Usage strings are parsed by complete: fixed words are
// offered, a word starting with '[' or '<' ends the candidate, and a lone "|" separates
// alternatives.
constexpr TerminalCommand kCommands[] = {
    {"help", nullptr, "[command]", "Show commands or details for one command.", nullptr, run_help},
    {"clear", nullptr, "", "Clear terminal output.", nullptr, run_clear},
    {"sys", nullptr, "", "Show live cartridge display, timing, buffer, and input state.", nullptr, run_sys},
    {"palette", nullptr, "<index>", "Show RGBA values for a hardware palette index.", nullptr, run_palette},
    {"peek", nullptr, "wram <offset> [count]", "Hexdump WRAM bytes using decimal or 0x offsets.", nullptr, run_peek},
    {"poke", nullptr, "<offset> <byte> [w4] [w8]", "Write a byte, then words 4 and 8 bytes on, at a memory offset.",
     nullptr, run_poke},
    {"cd", nullptr, "[path]", "Change current working directory.", nullptr, run_cd},
    {"ls", "dir", "[path]", "List AppData sandbox files and directories.", nullptr, run_ls},
    {"mkdir", nullptr, "<path>", "Create an AppData sandbox directory.", nullptr, run_mkdir},
    {"cat", nullptr, "<path>", "Read a small text preview from an AppData file.", nullptr, run_cat},
    {"write", nullptr, "<path> <text>", "Write literal text (creates file & parent dirs if missing).",
     write_extra_help, run_write},
    {"rm", nullptr, "<path>", "Remove a file or empty directory from AppData.", nullptr, run_rm},
    {"mv", nullptr, "<old> <new>", "Rename or move an AppData file/directory.", nullptr, run_mv},
    {"bind", nullptr, "", "Configure input bindings interactively (keys, mouse, wheel, gamepads).", nullptr,
     run_bind},
    {"pads", nullptr, "", "Show connected gamepads with live button and axis state.", nullptr, run_pads},
    {"mouse", nullptr, "", "Show live mouse state: position, buttons, wheel odometer, trap.", nullptr, run_mouse},
    {"toggle", nullptr, "fullscreen | vsync", "Toggle fullscreen display mode or vertical synchronisation.", nullptr,
     run_toggle},
    {"height", nullptr, "<value>", "Set terminal window height percentage (0.1..1.0).", nullptr, run_height},
    {"format", nullptr, "--confirm", "Erase all AppData sandbox files.", nullptr, run_format},
    {"quit", nullptr, "", "Call _end(), flush stdout, and close the cart.", nullptr, run_quit},
};
constexpr int32_t kCommandCount = int32_t(sizeof kCommands / sizeof kCommands[0]);

// With an argument, only names are matched, not aliases. Without one, every row is measured in the
// output style; if any row is wider than the text area, all commands switch to the two-line form.
void run_help(const CommandContext& ctx) {
  if (ctx.argc >= 2) {
    for (const TerminalCommand& c : kCommands) {
      if (strcmp(ctx.argv[1], c.name) != 0) continue;
      qvn_terminal_printf(QVN_TERM_HEADING, "HELP: %s", c.name);
      qvn_terminal_printf(QVN_TERM_OUTPUT, "  %s %s", c.name, c.usage);
      qvn_terminal_printf(QVN_TERM_HINT, "    %s", c.description);
      if (c.extra_help != nullptr) c.extra_help();
      return;
    }
    qvn_terminal_printf(QVN_TERM_ERROR, "No help found for '%s'. Type help.", ctx.argv[1]);
    return;
  }
  TextStyle s0;
  qvn_terminal_style(&s0, QVN_TERM_OUTPUT);
  const int32_t width = qvn_terminal_text_width();
  char rows[kCommandCount][kTerminalLineChars + 1];
  bool narrow = false;
  for (int32_t i = 0; i < kCommandCount; ++i) {
    const TerminalCommand& c = kCommands[i];
    snprintf(rows[i], sizeof rows[i], "  %-*s %-*s %s", kNameWidth, c.name, kUsageWidth, c.usage, c.description);
    if (qvn_text_measure(rows[i], &s0) > width) narrow = true;
  }
  print(QVN_TERM_HEADING, "BUILT-IN COMMANDS");
  for (int32_t i = 0; i < kCommandCount; ++i) {
    const TerminalCommand& c = kCommands[i];
    if (narrow) {
      qvn_terminal_printf(QVN_TERM_OUTPUT, "  %s %s", c.name, c.usage);
      qvn_terminal_printf(QVN_TERM_HINT, "    %s", c.description);
    } else {
      print(QVN_TERM_OUTPUT, rows[i]);
    }
  }
  print(QVN_TERM_HEADING, "SHORTCUTS");
  print(QVN_TERM_HINT, "  UP/DOWN history   TAB or CTRL+SPACE autocomplete   PAGEUP/PAGEDOWN or WHEEL scroll");
  print(QVN_TERM_HINT, "  LEFT/RIGHT move the cursor   HOME/END jump to the start or end of the line");
}

}  // namespace

// count must not be null. The returned table lives for the whole program.
const TerminalCommand* terminal_commands(int32_t* count) {
  *count = kCommandCount;
  return kCommands;
}

}  // namespace qvn
