// Keys, mouse and pads: the per-tick latch of the host's input registers into press and release edges,
// the per-frame hand-off of the edges gathered over a frame's ticks, and the queries and display names.
#include <cstring>

#include "qvn.h"
#include "runtime_state.h"

namespace qvn {
namespace {

constexpr uint32_t kKeyCount = QUARN_KEY_CODE_COUNT;
constexpr uint32_t kMouseButtons = QUARN_MOUSE_BUTTON_COUNT;
constexpr uint32_t kPadCount = QUARN_PAD_SLOT_COUNT;
constexpr uint32_t kPadButtons = QUARN_PAD_BUTTON_COUNT;
constexpr uint32_t kPadAxes = QUARN_PAD_AXIS_COUNT;
// The wheel directions share the held and pressed bit masks with the real buttons, at these bit
// positions; `mouse_bit` accepts them alongside button numbers below `kMouseButtons`.
constexpr uint16_t kWheelUpBit = 1u << QVN_MOUSE_WHEEL_UP;
constexpr uint16_t kWheelDownBit = 1u << QVN_MOUSE_WHEEL_DOWN;
// Auto-hide adds this much idle time on each call of `qvn_input_begin_frame`, whatever
// `extra_ticks` the host reports.
constexpr float kTickSeconds = 1.0f / 120.0f;
// Because one slot is always left free, a queue holds at most 255 waiting bytes.
constexpr uint32_t kTextQueueSize = 256;

// Held state, edges and counter memory of one group of buttons (keys, mouse buttons or a pad's buttons).
template <uint32_t N>
struct ButtonGroup {
  // Includes a press implied by a moved counter, even when the register's held bit is already
  // clear.
  uint8_t held[N] = {};
  uint8_t previous[N] = {};
  // The host's 7-bit press counter as last seen; new presses are counted against it.
  uint8_t last_counter[N] = {};
  uint8_t pressed[N] = {};
  uint8_t presses[N] = {};  // this tick's presses, each move of the counter one
  uint8_t released[N] = {};
  // The per-tick edges are ORed into these across a frame's latches; `end_frame` moves them into
  // `pressed` and `released` and clears them.
  uint8_t pressed_frame[N] = {};
  uint8_t released_frame[N] = {};

  // Latches button i from its register byte: bit 0 held, bits 1..7 the host's press counter. A counter
  // that moved means a press even when the button is already up again, and then it reads as held for
  // this tick. On the first latch the counter is only adopted.
  void latch(uint32_t i, uint8_t byte, bool first) {
    const bool h = (byte & 1) != 0;
    const uint8_t c = byte >> 1;
    previous[i] = held[i];
    const bool went_down = h && !previous[i];
    // The masked difference survives counter wrap: with a last counter of 126 and a new one of 1,
    // (1 - 126) & 0x7F gives 3 presses.
    const uint8_t moved = static_cast<uint8_t>((c - last_counter[i]) & 0x7F);
    // On the first latch the counter is not compared, so presses counted before attach are not
    // replayed; only a held edge counts.
    presses[i] = first ? went_down : (moved != 0 ? moved : went_down);
    pressed[i] = presses[i] != 0;
    last_counter[i] = c;
    // A tap that went down and up between two latches reads as held for this tick and as released
    // on the next latch without a new press.
    held[i] = h || pressed[i];
    released[i] = previous[i] && !held[i];
    pressed_frame[i] |= pressed[i];
    released_frame[i] |= released[i];
  }

  // After this call, pressed and released hold the edges of the whole frame, until the next latch
  // overwrites them with one tick's edges; `presses` keeps only the last tick's count.
  void end_frame() {
    memcpy(pressed, pressed_frame, N);
    memcpy(released, released_frame, N);
    memset(pressed_frame, 0, N);
    memset(released_frame, 0, N);
  }
};

struct MouseInput {
  ButtonGroup<kMouseButtons> buttons;
  uint16_t held_bits = 0;
  uint16_t pressed_bits = 0;
  uint16_t pressed_bits_frame = 0;
  float x = 0, y = 0;
  float previous_x = 0, previous_y = 0;
  // The pointer position at the previous frame end; `qvn_input_end_frame` makes it `previous_x`
  // and `previous_y`, so the delta then spans the whole frame.
  float frame_end_x = 0, frame_end_y = 0;
  // The host's running wheel total; `wheel` is derived as its change since the last latch.
  float wheel_total = 0;
  float wheel = 0;  // this tick's change, or the frame's sum in the draw
  float wheel_frame = 0;
};

struct AutoHide {
  bool enabled = false;
  float idle_seconds = 0;
  // Compared with the squared distance from the anchor, which needs no square root.
  float threshold_squared = 0;
  float timer = 0;
  // Where the pointer was at the last activity. Small moves that never get past the threshold do
  // not move it, so slow drift still shows once it adds up.
  float anchor_x = 0, anchor_y = 0;
};

struct PadInput {
  // The raw register byte: any nonzero value means connected, but `qvn_pad_identity` reports an
  // identity only when it is exactly 1.
  uint8_t connected_byte = 0;
  ButtonGroup<kPadButtons> buttons;
  float axes[kPadAxes] = {};
  uint32_t identity = 0;
  // One byte beyond the register field, so a name that fills the field still ends in NUL.
  char name[QUARN_PAD_NAME_SIZE + 1] = {};
};

// What a full queue gives up for a byte that comes: typed text keeps what was typed first; key presses keep
// the latest (the press a user waits on, an Enter after a burst), the oldest giving way.
enum class WhenFull : uint8_t { DropNewest, DropOldest };

// A host ring (typed text or key presses) and the queue its bytes wait in.
struct TextInput {
  WhenFull when_full = WhenFull::DropNewest;
  uint32_t ring_read = 0;  // next byte of the host's ring to copy
  uint8_t queue[kTextQueueSize] = {};
  // Equal indices mean empty, because `write` is never advanced onto `read`.
  uint32_t read = 0, write = 0;  // one slot always free
};

struct InputState {
  ButtonGroup<kKeyCount> keys;
  MouseInput mouse;
  AutoHide auto_hide;
  PadInput pads[kPadCount];
  TextInput text;
  TextInput presses{WhenFull::DropOldest};
  // Cleared only by `reset_input_state`; it makes the next latch a first one.
  bool keys_latched = false;  // keys, mouse and text
  bool pads_latched = false;
  // Counts host ticks, with each call adding the reported `extra_ticks` plus one.
  uint64_t ticks = 0;
};
InputState g_input;

// memcpy reads a float from an unaligned register address without breaking aliasing rules; the
// bytes are taken in host order.
float load_f32(const uint8_t* p) {
  float v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Gives 0 when detached, which the name and command-key helpers treat as neither 1 nor 2.
uint32_t host_os() { return attached() ? views().system->host_os : 0; }

void latch_mouse(const uint8_t* regs, bool first) {
  MouseInput& m = g_input.mouse;
  for (uint32_t i = 0; i < kMouseButtons; ++i) m.buttons.latch(i, regs[QUARN_MOUSE_BUTTONS + i], first);
  const float total = load_f32(regs + QUARN_MOUSE_WHEEL_Y);
  // The first latch reports no scroll, so a total that has built up before attach is not read as
  // one large wheel movement.
  m.wheel = first ? 0.0f : total - m.wheel_total;
  m.wheel_total = total;
  m.held_bits = m.pressed_bits = 0;
  for (uint32_t i = 0; i < kMouseButtons; ++i) {
    if (m.buttons.held[i]) m.held_bits |= static_cast<uint16_t>(1u << i);
    if (m.buttons.pressed[i]) m.pressed_bits |= static_cast<uint16_t>(1u << i);
  }
  // A wheel movement sets its direction's bit in both the held and the pressed mask for that tick
  // only.
  const uint16_t wheel_bits = m.wheel > 0 ? kWheelUpBit : m.wheel < 0 ? kWheelDownBit : 0;
  m.held_bits |= wheel_bits;
  m.pressed_bits |= wheel_bits;

  const float x = load_f32(regs + QUARN_MOUSE_POINTER_X);
  const float y = load_f32(regs + QUARN_MOUSE_POINTER_Y);
  // On the first latch the previous and frame-end positions take the current one, so the first
  // deltas read 0.
  if (first) {
    m.previous_x = m.frame_end_x = x;
    m.previous_y = m.frame_end_y = y;
  } else {
    m.previous_x = m.x;
    m.previous_y = m.y;
  }
  m.x = x;
  m.y = y;
}

void run_auto_hide() {
  AutoHide& a = g_input.auto_hide;
  if (!a.enabled) return;
  const MouseInput& m = g_input.mouse;
  // Reads the system block with no attach check, so it relies on `qvn_input_begin_frame` having
  // returned early when detached.
  uint32_t& visible = views().system->cursor_visible;
  const float dx = m.x - a.anchor_x;
  const float dy = m.y - a.anchor_y;
  // The low five bits are the button bits; wheel activity is tested through `m.wheel` instead.
  const bool buttons = ((m.held_bits | m.pressed_bits) & 0x1F) != 0;
  // With a threshold of 4 (16 squared), a move of (3, 3) from the anchor gives 18 > 16 and counts
  // as activity. So does any wheel change or button.
  if (dx * dx + dy * dy > a.threshold_squared || m.wheel != 0 || buttons) {
    a.timer = 0;
    a.anchor_x = m.x;
    a.anchor_y = m.y;
    if (visible == 0) visible = 1;
  } else if (visible != 0) {
    // Idle time builds up only while the cursor is visible; with idle_seconds of 0, the first idle
    // tick hides the cursor.
    a.timer += kTickSeconds;
    if (a.timer >= a.idle_seconds) visible = 0;
  }
}

void latch_pads(const uint8_t* regs, bool first) {
  for (uint32_t p = 0; p < kPadCount; ++p) {
    const uint8_t* reg = regs + p * QUARN_PAD_SLOT_SIZE;
    PadInput& pad = g_input.pads[p];
    pad.connected_byte = reg[QUARN_PAD_CONNECTED];
    for (uint32_t b = 0; b < kPadButtons; ++b) pad.buttons.latch(b, reg[QUARN_PAD_BUTTONS + b], first);
    for (uint32_t a = 0; a < kPadAxes; ++a) pad.axes[a] = load_f32(reg + QUARN_PAD_AXES + 4 * a);
    pad.identity = quarn_load_u32le(reg + QUARN_PAD_IDENTITY);
    memcpy(pad.name, reg + QUARN_PAD_NAME, QUARN_PAD_NAME_SIZE);
    pad.name[QUARN_PAD_NAME_SIZE] = '\0';
  }
}

// Copies newly written bytes of a host ring into the queue. On the first call it only adopts the
// head, so text typed before attach is dropped.
void take_ring(TextInput& t, const uint8_t* ring, bool first) {
  uint32_t head = ring[QUARN_TEXT_RING_HEAD];
  // An out-of-range head byte is treated as 0 rather than used as an index.
  if (head >= QUARN_TEXT_RING_CAPACITY) head = 0;
  if (first) {
    t.ring_read = head;
    return;
  }
  while (t.ring_read != head) {
    const uint8_t byte = ring[QUARN_TEXT_RING_BYTES + t.ring_read];
    t.ring_read = (t.ring_read + 1) % QUARN_TEXT_RING_CAPACITY;
    const uint32_t next = (t.write + 1) % kTextQueueSize;
    if (next == t.read) {
      // The byte is still consumed from the host ring, so it is lost rather than retried.
      if (t.when_full == WhenFull::DropNewest) continue;
      t.read = (t.read + 1) % kTextQueueSize;
    }
    t.queue[t.write] = byte;
    t.write = next;
  }
}

uint8_t next_byte(TextInput& t) {
  // An empty queue and a queued 0 byte both return 0.
  if (t.read == t.write) return 0;
  const uint8_t c = t.queue[t.read];
  t.read = (t.read + 1) % kTextQueueSize;
  return c;
}

// The bit of a mouse button number in the held and pressed bits; 0 for numbers that name no button.
uint16_t mouse_bit(uint32_t button) {
  const bool wheel = button == QVN_MOUSE_WHEEL_UP || button == QVN_MOUSE_WHEEL_DOWN;
  // Unknown numbers give 0, so the held and pressed queries for them return false.
  return button < kMouseButtons || wheel ? static_cast<uint16_t>(1u << button) : 0;
}

const PadInput* pad_at(uint32_t pad) { return pad < kPadCount ? &g_input.pads[pad] : nullptr; }

// A key code matches an entry when it equals the first byte of the entry's first string.
const char* const kNamedKeys[][2] = {{"\x08", "Bksp"}, {"\x09", "Tab"}, {"\x0A", "Enter"}, {"\x1B", "Esc"},
                                     {" ", "Space"}};
// Indexed by `key - QVN_KEY_UP`, so the order must follow the key codes from `QVN_KEY_UP` to
// `QVN_KEY_PAGE_DOWN`.
const char* const kArrowAndModifierNames[] = {"Up",   "Down",  "Left",   "Right", "LShift", "RShift", "LCtrl",
                                              "RCtrl", "LAlt", "RAlt", "Del",   "Ins",    "Home",   "End",
                                              "PgUp", "PgDn"};
// Indexed from `QVN_KEY_KP_DECIMAL` through `QVN_KEY_NUM_LOCK`, in key-code order.
const char* const kKeypadNames[] = {"KP .", "KP /", "KP *", "KP -", "KP +", "KP Enter", "KP =", "NumLk"};
const char* const kMouseButtonNames[] = {"Mouse L", "Mouse R", "Mouse M", "Mouse 4", "Mouse 5"};
const char* const kPadButtonNames[] = {"Pad Up", "Pad Down", "Pad Left", "Pad Right", "Pad A",
                                       "Pad B",  "Pad X",    "Pad Y",    "Pad LB",    "Pad RB",
                                       "Pad L3", "Pad R3",   "Pad Start", "Pad Select", "Pad Guide"};
// Column 0 names the negative direction and column 1 any other; the triggers have the same name in
// both.
const char* const kPadAxisNames[][2] = {{"Stick Left", "Stick Right"},   {"Stick Up", "Stick Down"},
                                        {"R-Stick Left", "R-Stick Right"}, {"R-Stick Up", "R-Stick Down"},
                                        {"Left Trigger", "Left Trigger"}, {"Right Trigger", "Right Trigger"}};

// The built names; the next call may overwrite it.
char g_key_name[8];

}  // namespace

void reset_input_state() { g_input = InputState{}; }

}  // namespace qvn

using qvn::g_input;

extern "C" {

void qvn_input_begin_frame(void) {
  // Runs even when detached, before the attach check.
  qvn::let_go_of_handed_over_files();
  if (!qvn::attached()) return;
  uint8_t* base = qvn::views().base;
  // Computed before any latch, so the mouse, the keys and both text rings all share the same
  // first-latch decision.
  const bool first = !g_input.keys_latched;
  g_input.ticks += uint64_t{qvn::views().system->extra_ticks} + 1;

  qvn::latch_mouse(qvn::views().mouse, first);
  // Must follow `latch_mouse`, because it reads this tick's position, wheel and button bits.
  qvn::run_auto_hide();
  for (uint32_t k = 0; k < qvn::kKeyCount; ++k) g_input.keys.latch(k, qvn::views().keys[k], first);
  // Pads have their own first flag, separate from keys and mouse.
  qvn::latch_pads(qvn::views().pads, !g_input.pads_latched);
  g_input.pads_latched = true;
  qvn_action_update_pads();  // pad profiles and stick edges; the first call sets up the actions
  qvn::take_ring(g_input.text, base + QUARN_TEXT_RING_OFFSET, first);
  qvn::take_ring(g_input.presses, base + QUARN_KEY_PRESS_RING_OFFSET, first);

  qvn::MouseInput& m = g_input.mouse;
  // Mouse edges and wheel movement gather over the frame's ticks here; `qvn_input_end_frame` hands
  // them over.
  m.pressed_bits_frame |= m.pressed_bits;
  m.wheel_frame += m.wheel;
  g_input.keys_latched = true;
}

void qvn_input_end_frame(void) {
  g_input.keys.end_frame();
  qvn::MouseInput& m = g_input.mouse;
  // After this, the draw sees the frame's union of mouse presses and its summed wheel, until the
  // next latch.
  m.pressed_bits = m.pressed_bits_frame;
  m.pressed_bits_frame = 0;
  m.wheel = m.wheel_frame;
  m.wheel_frame = 0;
  // For example, with a frame end of 100 and ticks moving x to 110 and then 120, `previous_x`
  // becomes 100 and `qvn_mouse_dx` reports 20 for the frame.
  m.previous_x = m.frame_end_x;
  m.previous_y = m.frame_end_y;
  m.frame_end_x = m.x;
  m.frame_end_y = m.y;
  for (qvn::PadInput& pad : g_input.pads) pad.buttons.end_frame();
  qvn_action_end_frame();
}

bool qvn_key_held(uint32_t key) { return key < qvn::kKeyCount && g_input.keys.held[key]; }
bool qvn_key_pressed(uint32_t key) { return key < qvn::kKeyCount && g_input.keys.pressed[key]; }
bool qvn_key_released(uint32_t key) { return key < qvn::kKeyCount && g_input.keys.released[key]; }

bool qvn_key_any_pressed(void) {
  for (uint32_t k = 0; k < qvn::kKeyCount; ++k) {
    // The Super keys open desktop menus; they do not count as "any key".
    if (g_input.keys.pressed[k] && k != QVN_KEY_LEFT_SUPER && k != QVN_KEY_RIGHT_SUPER) return true;
  }
  return false;
}

bool qvn_key_command_held(void) {
  // On host_os 1 the Super keys act as the command modifier; on every other value, including 0
  // when detached, the Control keys do.
  return qvn::host_os() == 1 ? qvn_key_held(QVN_KEY_LEFT_SUPER) || qvn_key_held(QVN_KEY_RIGHT_SUPER)
                             : qvn_key_held(QVN_KEY_LEFT_CONTROL) || qvn_key_held(QVN_KEY_RIGHT_CONTROL);
}

uint8_t qvn_key_next_char(void) { return qvn::next_byte(g_input.text); }
uint8_t qvn_key_next_press(void) { return qvn::next_byte(g_input.presses); }

// Tries the named control keys first, then single printable characters, then the key ranges. Built
// names share `g_key_name`, which the next call may overwrite.
const char* qvn_key_name(uint32_t key) {
  char* buf = qvn::g_key_name;
  for (const auto& named : qvn::kNamedKeys) {
    if (key == static_cast<uint8_t>(named[0][0])) return named[1];
  }
  // Space is 32 and has already matched "Space" above, so the single-character range starts at 33.
  if (key >= 33 && key <= 126) {
    buf[0] = static_cast<char>(key);
    buf[1] = '\0';
    return buf;
  }
  if (key >= QVN_KEY_UP && key <= QVN_KEY_PAGE_DOWN) return qvn::kArrowAndModifierNames[key - QVN_KEY_UP];
  if (key >= QVN_KEY_KP_0 && key <= QVN_KEY_KP_0 + 9) {
    memcpy(buf, "KP 0", 5);
    // Overwrites the digit in "KP 0": KP_0 + 7 gives "KP 7".
    buf[3] = static_cast<char>('0' + (key - QVN_KEY_KP_0));
    return buf;
  }
  if (key >= QVN_KEY_KP_DECIMAL && key <= QVN_KEY_NUM_LOCK) return qvn::kKeypadNames[key - QVN_KEY_KP_DECIMAL];
  if (key >= QVN_KEY_F1 && key <= QVN_KEY_F12) {
    const uint32_t n = key - QVN_KEY_F1 + 1;
    buf[0] = 'F';
    // For F12, n is 12: the buffer reads '1', '2' and NUL.
    buf[1] = n < 10 ? static_cast<char>('0' + n) : '1';
    buf[2] = n < 10 ? '\0' : static_cast<char>('0' + n - 10);
    buf[3] = '\0';
    return buf;
  }
  if (key == QVN_KEY_LEFT_SUPER || key == QVN_KEY_RIGHT_SUPER) {
    const uint32_t os = qvn::host_os();
    // Any value other than 1 or 2, including 0 when detached, gives "Win".
    return os == 1 ? "Cmd" : os == 2 ? "Super" : "Win";
  }
  return "Unk";
}

float qvn_mouse_x(void) { return g_input.mouse.x; }
float qvn_mouse_y(void) { return g_input.mouse.y; }
// Between ticks this covers one latch; after `qvn_input_end_frame`, the whole frame.
float qvn_mouse_dx(void) { return g_input.mouse.x - g_input.mouse.previous_x; }
float qvn_mouse_dy(void) { return g_input.mouse.y - g_input.mouse.previous_y; }
float qvn_mouse_wheel(void) { return g_input.mouse.wheel; }

bool qvn_mouse_held(uint32_t button) { return (g_input.mouse.held_bits & qvn::mouse_bit(button)) != 0; }
bool qvn_mouse_pressed(uint32_t button) { return (g_input.mouse.pressed_bits & qvn::mouse_bit(button)) != 0; }
uint32_t qvn_mouse_presses(uint32_t button) {
  // This is only the count from the last latch; it is not summed over the frame.
  return button < qvn::kMouseButtons ? g_input.mouse.buttons.presses[button] : 0;
}

const char* qvn_mouse_button_name(uint32_t button) {
  if (button < qvn::kMouseButtons) return qvn::kMouseButtonNames[button];
  if (button == QVN_MOUSE_WHEEL_UP) return "Wheel Up";
  if (button == QVN_MOUSE_WHEEL_DOWN) return "Wheel Dn";
  return "Mouse ?";
}

bool qvn_mouse_is_trapped(void) { return qvn::attached() && qvn::views().system->mouse_trap != 0; }
bool qvn_mouse_cursor_visible(void) { return qvn::attached() && qvn::views().system->cursor_visible != 0; }

void qvn_mouse_set_autohide(int32_t enable, float idle_seconds, float move_threshold) {
  qvn::AutoHide& a = g_input.auto_hide;
  if (enable != 0) {
    // Zero or negative settings are stored as 0.
    a.idle_seconds = idle_seconds > 0 ? idle_seconds : 0;
    const float threshold = move_threshold > 0 ? move_threshold : 0;
    a.threshold_squared = threshold * threshold;
    // Enabling again while already enabled changes only the settings; the timer and the anchor
    // keep running.
    if (!a.enabled) {
      a.enabled = true;
      a.timer = 0;
      a.anchor_x = g_input.mouse.x;
      a.anchor_y = g_input.mouse.y;
    }
  } else if (a.enabled) {
    a.enabled = false;
    // Turning auto-hide off shows the cursor again if the runtime is attached.
    if (qvn::attached()) qvn::views().system->cursor_visible = 1;
  }
}

bool qvn_pad_connected(uint32_t pad) {
  const qvn::PadInput* p = qvn::pad_at(pad);
  return p != nullptr && p->connected_byte != 0;
}

int32_t qvn_pad_count(void) {
  int32_t n = 0;
  for (uint32_t p = 0; p < qvn::kPadCount; ++p) n += qvn_pad_connected(p) ? 1 : 0;
  return n;
}

bool qvn_pad_held(uint32_t pad, uint32_t button) {
  const qvn::PadInput* p = qvn::pad_at(pad);
  return p != nullptr && button < qvn::kPadButtons && p->buttons.held[button];
}

bool qvn_pad_pressed(uint32_t pad, uint32_t button) {
  const qvn::PadInput* p = qvn::pad_at(pad);
  return p != nullptr && button < qvn::kPadButtons && p->buttons.pressed[button];
}

uint32_t qvn_pad_presses(uint32_t pad, uint32_t button) {
  const qvn::PadInput* p = qvn::pad_at(pad);
  return p != nullptr && button < qvn::kPadButtons ? p->buttons.presses[button] : 0;
}

bool qvn_pad_released(uint32_t pad, uint32_t button) {
  const qvn::PadInput* p = qvn::pad_at(pad);
  return p != nullptr && button < qvn::kPadButtons && p->buttons.released[button];
}

float qvn_pad_axis(uint32_t pad, uint32_t axis) {
  const qvn::PadInput* p = qvn::pad_at(pad);
  return p != nullptr && axis < qvn::kPadAxes ? p->axes[axis] : 0.0f;
}

uint32_t qvn_pad_identity(uint32_t pad) {
  const qvn::PadInput* p = qvn::pad_at(pad);
  return p != nullptr && p->connected_byte == 1 ? p->identity : 0;
}

// A disconnected or out-of-range pad gives an empty string.
const char* qvn_pad_name(uint32_t pad) { return qvn_pad_connected(pad) ? g_input.pads[pad].name : ""; }

const char* qvn_pad_button_name(uint32_t button) {
  return button < sizeof qvn::kPadButtonNames / sizeof qvn::kPadButtonNames[0] ? qvn::kPadButtonNames[button]
                                                                                : "Pad ?";
}

const char* qvn_pad_axis_name(uint32_t axis, int32_t direction) {
  if (axis >= qvn::kPadAxes) return "Axis ?";
  // A direction below 0 selects the negative name; 0 counts as positive.
  return qvn::kPadAxisNames[axis][direction < 0 ? 0 : 1];
}

}  // extern "C"
