/*
 * Copies one tick of host input into fixed places in console memory: the simple block, the mouse
 * registers, one byte per key code, the text and key press rings, and each pad slot. Every button
 * state uses one byte, a 7-bit press counter above a held bit. The key bits are read before the
 * tick's pressed flags are cleared.
 */
#include "input/input_registers.h"

#include <cstring>

#include "quarn/console_memory.h"

namespace quarn::input {

namespace {

// Bits of the simple input block's first byte and the codes behind each.
struct PadBit {
  uint8_t bit;
  uint8_t codes[2];
};
// Each bit is set when either of its two codes is held or pressed; X and Enter list the same code
// twice, so each has one key.
constexpr PadBit kPadBits[] = {
    {1, {kKeyUp, QVN_KEY_W}},     {2, {kKeyDown, QVN_KEY_S}},  {4, {kKeyLeft, QVN_KEY_A}},
    {8, {kKeyRight, QVN_KEY_D}},  {16, {kKeySpace, QVN_KEY_Z}}, {32, {QVN_KEY_X, QVN_KEY_X}},
    {64, {kKeyEnter, kKeyEnter}},
    {128, {kKeyLeftShift, kKeyRightShift}},
};

uint8_t button_byte(uint8_t counter, uint8_t held) {
  // Counter in bits 1 to 7, held in bit 0: counter 5 while held gives (5 << 1) | 1 = 11.
  return static_cast<uint8_t>(((counter & 0x7F) << 1) | (held ? 1 : 0));
}

void store_f32(uint8_t* p, float v) { memcpy(p, &v, sizeof v); }

uint8_t key_pad_bits(const KeyScanState& keys) {
  uint8_t bits = 0;
  for (const PadBit& b : kPadBits) {
    for (uint8_t code : b.codes) {
      // Pressed as well as held, so a key that went down and came up within one tick still sets
      // its bit.
      if (keys.held[code] || keys.pressed[code]) bits |= b.bit;
    }
  }
  return bits;
}

void write_simple_block(uint8_t* block, uint8_t key_bits, const MouseState& mouse) {
  block[QUARN_SIMPLE_INPUT_KEY_BITS] = key_bits;
  block[QUARN_SIMPLE_INPUT_MOUSE_HELD] = static_cast<uint8_t>((mouse.held[kMouseLeft] ? 1 : 0) |
                                                              (mouse.held[kMouseRight] ? 2 : 0) |
                                                              (mouse.held[kMouseMiddle] ? 4 : 0));
  block[2] = block[3] = 0;
  store_f32(block + QUARN_SIMPLE_INPUT_POINTER_X, mouse.x);
  store_f32(block + QUARN_SIMPLE_INPUT_POINTER_Y, mouse.y);
  for (size_t i = 0; i < 3; ++i) block[QUARN_SIMPLE_INPUT_COUNTERS + i] = mouse.counter[i] & 0x7F;
  block[15] = 0;
}

void write_mouse(uint8_t* regs, const MouseState& mouse) {
  for (size_t i = 0; i < kMouseButtonCount; ++i) {
    // The fifth button is never reported here.
    regs[QUARN_MOUSE_BUTTONS + i] = i == kMouseFifth ? 0 : button_byte(mouse.counter[i], mouse.held[i]);
  }
  regs[5] = regs[6] = regs[7] = 0;
  store_f32(regs + QUARN_MOUSE_POINTER_X, mouse.x);
  store_f32(regs + QUARN_MOUSE_POINTER_Y, mouse.y);
  store_f32(regs + QUARN_MOUSE_WHEEL_Y, mouse.wheel_y);
  store_f32(regs + QUARN_MOUSE_WHEEL_X, mouse.wheel_x);
}

// Moves queued bytes into a ring laid out as the text ring.
void write_text(uint8_t* ring, TextQueue& text) {
  if (text.size() == 0) return;
  // The head is kept in the ring itself; a value at or past the capacity is taken as 0 rather than
  // used as an offset.
  uint32_t head = ring[QUARN_TEXT_RING_HEAD];
  if (head >= QUARN_TEXT_RING_CAPACITY) head = 0;
  // At most one byte short of the ring, so a tick never overruns bytes the runtime has not read yet.
  const std::span<const uint8_t> bytes = text.front(QUARN_TEXT_RING_CAPACITY - 1);
  for (uint8_t byte : bytes) {
    ring[QUARN_TEXT_RING_BYTES + head] = byte;
    // Example: with the head at capacity - 2, three bytes fill the last two places and place 0,
    // leaving the head at 1.
    head = (head + 1) % QUARN_TEXT_RING_CAPACITY;
  }
  // Only the bytes written leave the queue; the rest wait for later ticks.
  text.pop(bytes.size());
  ring[QUARN_TEXT_RING_HEAD] = static_cast<uint8_t>(head);
}

void write_pad(uint8_t* reg, const PadSlot& pad) {
  // Cleared first so that bytes between the fields read as zero in every slot, connected or not.
  memset(reg, 0, QUARN_PAD_SLOT_SIZE);
  reg[QUARN_PAD_CONNECTED] = pad.connected;
  for (size_t i = 0; i < QUARN_PAD_BUTTON_COUNT; ++i) {
    reg[QUARN_PAD_BUTTONS + i] = button_byte(pad.counter[i], pad.held[i]);
  }
  for (size_t i = 0; i < QUARN_PAD_AXIS_COUNT; ++i) store_f32(reg + QUARN_PAD_AXES + 4 * i, pad.axes[i]);
  quarn_store_u32le(reg + QUARN_PAD_IDENTITY, pad.identity);
  memcpy(reg + QUARN_PAD_NAME, pad.name.data(), QUARN_PAD_NAME_SIZE);
}

}  // namespace

void write_input_registers(const InputSources& input, uint8_t* memory) {
  KeyScanState& keys = input.keys;
  const uint8_t key_bits = key_pad_bits(keys);
  // Cleared only after key_pad_bits has read them; pressed_keys going back to zero lets
  // take_frame_keys pass the next press of each key.
  keys.pressed.fill(0);
  keys.pressed_keys.fill(0);

  write_simple_block(memory + QUARN_SIMPLE_INPUT_OFFSET, key_bits, input.mouse);
  write_mouse(memory + QUARN_MOUSE_REGISTERS_OFFSET, input.mouse);
  uint8_t* key_regs = memory + QUARN_KEY_REGISTERS_OFFSET;
  for (size_t k = 0; k < QUARN_KEY_CODE_COUNT; ++k) key_regs[k] = button_byte(keys.counter[k], keys.held[k]);
  write_text(memory + QUARN_TEXT_RING_OFFSET, input.text);
  write_text(memory + QUARN_KEY_PRESS_RING_OFFSET, keys.presses);
  for (size_t p = 0; p < QUARN_PAD_SLOT_COUNT; ++p) {
    write_pad(memory + QUARN_PAD_REGISTERS_OFFSET + p * QUARN_PAD_SLOT_SIZE, input.pads.pads[p]);
  }
}

}  // namespace quarn::input
