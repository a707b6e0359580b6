// Typed text: shell text and key-down events into the queue, and the queue into the text ring per tick.
#include <gtest/gtest.h>

#include <string>

#include "input_test_support.h"

namespace quarn::input::test {
namespace {

std::string ring_bytes(const InputRig& rig, uint32_t from, uint32_t n) {
  std::string s;
  for (uint32_t i = 0; i < n; ++i) s += static_cast<char>(rig.ring((from + i) % QUARN_TEXT_RING_CAPACITY));
  return s;
}

TEST(InputText, CharactersAndEditingKeysKeepTheirOrder) {
  InputRig rig;
  rig.shell.type(U"ab");
  rig.shell.press(SDL_SCANCODE_BACKSPACE);
  rig.shell.key(SDL_SCANCODE_BACKSPACE, true, true);  // a held Backspace repeats
  rig.shell.release(SDL_SCANCODE_BACKSPACE);
  rig.shell.type(U"c");
  rig.shell.tap(SDL_SCANCODE_TAB);
  rig.shell.type(U"é~\x7F\x1B");  // non-ASCII, DEL and Escape are dropped
  rig.shell.tap(SDL_SCANCODE_RETURN);  // Enter reaches the cartridge as 10
  rig.shell.type(U"\n\r!");
  rig.shell.tap(SDL_SCANCODE_KP_ENTER);  // the keypad's Enter types the same
  rig.frame();
  const std::string expected = "ab\x08\x08" "c\t~\n\n\n!\n";
  EXPECT_EQ(rig.text_head(), expected.size());
  EXPECT_EQ(ring_bytes(rig, 0, static_cast<uint32_t>(expected.size())), expected);
}

TEST(InputText, ThreeHundredCharactersTakeTwoTicks) {
  InputRig rig;
  std::u32string typed;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    typed += static_cast<char32_t>('!' + i % 90);
    expected += static_cast<char>('!' + i % 90);
  }
  rig.shell.type(typed);
  rig.frame(1);
  EXPECT_EQ(rig.text_head(), 254);
  EXPECT_EQ(ring_bytes(rig, 0, 254), expected.substr(0, 254));
  EXPECT_EQ(rig.text.size(), 46u);
  rig.frame(1);
  // The head wraps from 254 to 0 on the way.
  EXPECT_EQ(rig.text_head(), (254 + 46) % 255);
  EXPECT_EQ(ring_bytes(rig, 254, 46), expected.substr(254));
  EXPECT_EQ(rig.text.size(), 0u);
  // With nothing queued a tick writes nothing, not even the head.
  rig.memory[QUARN_TEXT_RING_OFFSET] = 77;
  rig.frame(1);
  EXPECT_EQ(rig.text_head(), 77);
}

TEST(InputText, HeadOf255IsReadAsZero) {
  InputRig rig;
  rig.memory[QUARN_TEXT_RING_OFFSET] = 255;
  rig.shell.type(U"xy");
  rig.frame();
  EXPECT_EQ(rig.text_head(), 2);
  EXPECT_EQ(ring_bytes(rig, 0, 2), "xy");
}

TEST(InputText, ALongPasteDrainsInOrderAcrossTicks) {
  InputRig rig;
  constexpr size_t kPaste = 200'000;
  std::u32string paste;
  std::string expected;
  for (size_t i = 0; i < kPaste; ++i) {
    paste += static_cast<char32_t>('a' + i % 26);
    expected += static_cast<char>('a' + i % 26);
  }
  rig.shell.type(paste);
  rig.frame(0);
  // Text typed while the paste drains queues behind it.
  rig.shell.type(U"END");
  rig.frame(0);
  expected += "END";
  std::string received;
  uint32_t read = 0;
  size_t ticks = 0;
  while (rig.text.size() > 0) {
    write_input_registers({rig.mouse, rig.keys, rig.pads, rig.text}, rig.memory);
    ++ticks;
    const uint32_t head = rig.text_head();
    received += ring_bytes(rig, read, (head + QUARN_TEXT_RING_CAPACITY - read) % QUARN_TEXT_RING_CAPACITY);
    read = head;
  }
  EXPECT_EQ(ticks, (kPaste + 3 + 253) / 254);
  EXPECT_EQ(received, expected);
}

TEST(InputText, QueueTakesFromTheFrontInPieces) {
  TextQueue q;
  std::string out;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 300; ++i) q.push(static_cast<uint8_t>('0' + (round * 300 + i) % 10));
    for (int t = 0; t < 2; ++t) {
      for (uint8_t b : q.front(254)) out += static_cast<char>(b);
      q.pop(254);
    }
  }
  while (q.size() > 0) {
    for (uint8_t b : q.front(254)) out += static_cast<char>(b);
    q.pop(254);
  }
  ASSERT_EQ(out.size(), 50u * 300u);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<char>('0' + i % 10)) << i;
}

}  // namespace
}  // namespace quarn::input::test
