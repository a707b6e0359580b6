// Keyboard: shell key events through the scan and the per-tick register write.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "input_test_support.h"
#include "host/mailbox_service.h"
#include "qvn.h"

namespace quarn::input::test {
namespace {

TEST(InputKeys, PressAndReleaseInsideOneFrameCountsWithoutHolding) {
  InputRig rig;
  rig.shell.tap(SDL_SCANCODE_1);
  rig.frame();
  EXPECT_EQ(rig.key_counter('1'), 1u);
  EXPECT_FALSE(rig.key_held('1'));
  // A W tapped inside one frame still sets the up bit for that tick only.
  rig.shell.tap(SDL_SCANCODE_W);
  rig.frame(2);  // the second tick of the frame writes again
  EXPECT_EQ(rig.key_counter('W'), 1u);
  EXPECT_EQ(rig.simple(QUARN_SIMPLE_INPUT_KEY_BITS), 0);
  rig.shell.tap(SDL_SCANCODE_W);
  rig.frame(1);
  EXPECT_EQ(rig.simple(QUARN_SIMPLE_INPUT_KEY_BITS), 1);
  EXPECT_EQ(rig.key_counter('W'), 2u);
}

TEST(InputKeys, HeldKeysStayHeldAcrossFramesAndRepeatsAreNotPresses) {
  InputRig rig;
  rig.shell.press(SDL_SCANCODE_LEFT);
  rig.frame();
  for (int i = 0; i < 3; ++i) {
    rig.shell.key(SDL_SCANCODE_LEFT, true, true);
    rig.frame();
    EXPECT_TRUE(rig.key_held(130));
    EXPECT_EQ(rig.key_counter(130), 1u);
  }
  rig.shell.release(SDL_SCANCODE_LEFT);
  rig.frame();
  EXPECT_FALSE(rig.key_held(130));
  // Pressed, released and pressed again inside one frame: the second press waits for the next frame, where
  // the key is held again.
  rig.shell.press(SDL_SCANCODE_LEFT);
  rig.frame();
  rig.shell.release(SDL_SCANCODE_LEFT);
  rig.shell.tap(SDL_SCANCODE_LEFT);
  rig.shell.press(SDL_SCANCODE_LEFT);
  rig.frame();
  EXPECT_FALSE(rig.key_held(130));
  EXPECT_EQ(rig.key_counter(130), 3u);
  rig.frame();
  EXPECT_TRUE(rig.key_held(130));
  EXPECT_EQ(rig.key_counter(130), 4u);
}

// A key held while the window loses the keyboard focus and gets it back is one press, though SDL lets go of
// it as the focus goes and reports it down again when it repeats; a key let go while the focus was away is
// let go as the focus comes back; a key still down but not seen down again is let go once the keyboard says
// it is up.
constexpr uint32_t kF10 = QVN_KEY_F1 + 9;

TEST(InputKeys, AKeyHeldThroughALossOfTheFocusIsOnePress) {
  InputRig rig;
  rig.shell.press(SDL_SCANCODE_EQUALS);
  rig.shell.press(SDL_SCANCODE_A);
  rig.shell.press(SDL_SCANCODE_F10);
  rig.frame();
  rig.shell.lose_focus({SDL_SCANCODE_EQUALS, SDL_SCANCODE_A, SDL_SCANCODE_F10});
  rig.frame();
  for (uint32_t code : {uint32_t{'='}, uint32_t{'A'}, uint32_t{kF10}}) {
    EXPECT_TRUE(rig.key_held(code)) << code;
    EXPECT_EQ(rig.key_counter(code), 1u) << code;
  }
  // Back: "=" and F10 are still down, A was let go meanwhile.
  rig.shell.gain_focus([](SDL_Scancode s) { return s != SDL_SCANCODE_A; });
  rig.frame();
  EXPECT_FALSE(rig.key_held('A'));
  EXPECT_EQ(rig.key_counter('A'), 1u);
  // The keyboard's repeat brings "=" down again: the same hold.
  rig.shell.press(SDL_SCANCODE_EQUALS);
  rig.frame();
  EXPECT_TRUE(rig.key_held('='));
  EXPECT_EQ(rig.key_counter('='), 1u);
  // F10 is let go without a word from SDL (its state let go of it already): the keyboard says so.
  rig.shell.gain_focus([](SDL_Scancode) { return false; });
  rig.frame();
  EXPECT_FALSE(rig.key_held(kF10));
  EXPECT_EQ(rig.key_counter(kF10), 1u);
  // Let go and pressed again: a new press.
  rig.shell.release(SDL_SCANCODE_EQUALS);
  rig.frame();
  EXPECT_FALSE(rig.key_held('='));
  rig.shell.press(SDL_SCANCODE_EQUALS);
  rig.frame();
  EXPECT_EQ(rig.key_counter('='), 2u);
  uint8_t presses[8] = {};
  uint32_t n = 0;
  const uint8_t* ring = rig.memory + QUARN_KEY_PRESS_RING_OFFSET;
  for (uint32_t i = 0; i < ring[QUARN_TEXT_RING_HEAD] && n < 8; ++i) presses[n++] = ring[QUARN_TEXT_RING_BYTES + i];
  EXPECT_EQ(std::string(presses, presses + n), std::string("=A") + char(kF10) + "=");
}

// A key let go just before the focus went (its key-up the last before the focus-lost event) was let go by the
// user: pressed again as the focus comes back, in the same poll, it is a new press.
TEST(InputKeys, AKeyLetGoJustBeforeTheFocusWentIsPressedAnew) {
  InputRig rig;
  rig.shell.tap(SDL_SCANCODE_F10);
  rig.shell.lose_focus_after_release();
  rig.frame();
  EXPECT_EQ(rig.key_counter(kF10), 1u);
  input::focus_gained(rig.shell.focus);
  rig.shell.press(SDL_SCANCODE_F10);
  input::let_go_of_released(rig.shell.focus, rig.shell.events.keys, [](SDL_Scancode s) { return s == SDL_SCANCODE_F10; });
  rig.frame();
  EXPECT_EQ(rig.key_counter(kF10), 2u);
}

// Right held as another window takes the focus, and let go there: it is let go at the next poll, though the
// window sees no key-up and its focus is still away; then pressed again in the poll that brings the focus back,
// it is a new press.
TEST(InputKeys, AKeyLetGoWhileTheFocusIsAwayIsLetGoThenAndPressedAnewOnTheReturn) {
  InputRig rig;
  constexpr uint32_t kRight = QVN_KEY_RIGHT;
  rig.shell.press(SDL_SCANCODE_RIGHT);
  rig.frame();
  rig.shell.lose_focus({SDL_SCANCODE_RIGHT});
  rig.frame();
  const auto right_down = [](SDL_Scancode s) { return s == SDL_SCANCODE_RIGHT; };
  const auto none_down = [](SDL_Scancode) { return false; };
  for (int poll = 0; poll < 3; ++poll) {
    rig.shell.end_poll(right_down);
    rig.frame();
    EXPECT_TRUE(rig.key_held(kRight)) << "still held away from the window, poll " << poll;
  }
  rig.shell.end_poll(none_down);
  rig.frame();
  EXPECT_FALSE(rig.key_held(kRight)) << "let go in the other window";
  EXPECT_EQ(rig.key_counter(kRight), 1u);
  // The focus comes back with a new press of Right in the same poll.
  input::focus_gained(rig.shell.focus);
  rig.shell.press(SDL_SCANCODE_RIGHT);
  rig.shell.end_poll(right_down);
  rig.frame();
  EXPECT_TRUE(rig.key_held(kRight));
  EXPECT_EQ(rig.key_counter(kRight), 2u) << "the press with the focus's return was lost";
}

TEST(InputKeys, ShiftedKeysKeepTheCodeOfTheirPressUntilRelease) {
  const std::pair<SDL_Scancode, uint8_t> cases[] = {
      {SDL_SCANCODE_1, '!'},          {SDL_SCANCODE_2, '@'},         {SDL_SCANCODE_3, '#'},
      {SDL_SCANCODE_4, '$'},          {SDL_SCANCODE_5, '%'},         {SDL_SCANCODE_6, '^'},
      {SDL_SCANCODE_7, '&'},          {SDL_SCANCODE_8, '*'},         {SDL_SCANCODE_9, '('},
      {SDL_SCANCODE_0, ')'},          {SDL_SCANCODE_MINUS, '_'},     {SDL_SCANCODE_EQUALS, '+'},
      {SDL_SCANCODE_LEFTBRACKET, '{'}, {SDL_SCANCODE_RIGHTBRACKET, '}'}, {SDL_SCANCODE_SEMICOLON, ':'},
      {SDL_SCANCODE_APOSTROPHE, '"'}, {SDL_SCANCODE_GRAVE, '~'},     {SDL_SCANCODE_BACKSLASH, '|'},
      {SDL_SCANCODE_COMMA, '<'},      {SDL_SCANCODE_PERIOD, '>'},    {SDL_SCANCODE_SLASH, '?'},
      {SDL_SCANCODE_Q, 'Q'},          {SDL_SCANCODE_UP, 128},        {SDL_SCANCODE_KP_7, 151},
  };
  for (const auto& [scancode, shifted] : cases) {
    SCOPED_TRACE(static_cast<int>(scancode));
    InputRig rig;
    const uint8_t plain = [&] {
      for (const HostKey& k : kHostKeys)
        if (k.scancode == scancode) return k.code;
      return uint8_t{0};
    }();
    // Right Shift held, key pressed; then Shift released while the key stays down.
    rig.shell.press(SDL_SCANCODE_RSHIFT);
    rig.shell.press(scancode);
    rig.frame();
    EXPECT_TRUE(rig.key_held(shifted));
    EXPECT_EQ(rig.key_counter(shifted), 1u);
    rig.shell.release(SDL_SCANCODE_RSHIFT);
    rig.frame();
    EXPECT_TRUE(rig.key_held(shifted));
    if (plain != shifted) {
      EXPECT_FALSE(rig.key_held(plain));
      EXPECT_EQ(rig.key_counter(plain), 0u);
    }
    rig.shell.release(scancode);
    rig.frame();
    EXPECT_FALSE(rig.key_held(shifted));
    // Without Shift the same key gives its own code.
    rig.shell.press(scancode);
    rig.frame();
    EXPECT_TRUE(rig.key_held(plain));
  }
}

TEST(InputKeys, TheTableGivesEveryKeyItsOwnCode) {
  std::set<uint8_t> codes;
  for (const HostKey& k : kHostKeys) codes.insert(k.code);
  EXPECT_EQ(codes.size(), kHostKeyCount);
  const std::pair<SDL_Scancode, uint8_t> samples[] = {
      {SDL_SCANCODE_A, 'A'},     {SDL_SCANCODE_Z, 'Z'},       {SDL_SCANCODE_0, '0'},        {SDL_SCANCODE_9, '9'},
      {SDL_SCANCODE_RETURN, 10}, {SDL_SCANCODE_BACKSPACE, 8}, {SDL_SCANCODE_ESCAPE, 27},    {SDL_SCANCODE_RIGHT, 131},
      {SDL_SCANCODE_LSHIFT, 132}, {SDL_SCANCODE_RALT, 137},   {SDL_SCANCODE_PAGEDOWN, 143}, {SDL_SCANCODE_KP_0, 144},
      {SDL_SCANCODE_KP_9, 153},  {SDL_SCANCODE_KP_ENTER, 159}, {SDL_SCANCODE_NUMLOCKCLEAR, 161},
      {SDL_SCANCODE_F1, 162},    {SDL_SCANCODE_F12, 173},     {SDL_SCANCODE_LGUI, 174},     {SDL_SCANCODE_RGUI, 175},
  };
  InputRig rig;
  for (const auto& [scancode, code] : samples) {
    rig.shell.press(scancode);
    rig.frame();
    EXPECT_TRUE(rig.key_held(code)) << int(code);
    rig.shell.release(scancode);
  }
  // Keys outside the table are ignored.
  rig.shell.press(SDL_SCANCODE_F13);
  rig.shell.press(SDL_SCANCODE_NONUSBACKSLASH);
  rig.frame();
  for (uint32_t c = 0; c < 256; ++c) EXPECT_FALSE(rig.key_held(c)) << c;
}

TEST(InputKeys, SimpleBlockBitsFromHeldOrPressedKeys) {
  const std::pair<SDL_Scancode, uint8_t> cases[] = {
      {SDL_SCANCODE_UP, 1},     {SDL_SCANCODE_W, 1},     {SDL_SCANCODE_DOWN, 2},   {SDL_SCANCODE_S, 2},
      {SDL_SCANCODE_LEFT, 4},   {SDL_SCANCODE_A, 4},     {SDL_SCANCODE_RIGHT, 8},  {SDL_SCANCODE_D, 8},
      {SDL_SCANCODE_SPACE, 16}, {SDL_SCANCODE_Z, 16},    {SDL_SCANCODE_X, 32},     {SDL_SCANCODE_RETURN, 64},
      {SDL_SCANCODE_LSHIFT, 128}, {SDL_SCANCODE_RSHIFT, 128}, {SDL_SCANCODE_KP_ENTER, 0}, {SDL_SCANCODE_Q, 0},
  };
  for (const auto& [scancode, bit] : cases) {
    InputRig rig;
    rig.shell.press(scancode);
    rig.frame(2);  // held: both ticks show it
    EXPECT_EQ(rig.simple(QUARN_SIMPLE_INPUT_KEY_BITS), bit) << int(scancode);
  }
}

TEST(InputKeys, ReleaseAllHoldsKeysReleasedUntilTheShellReportsThem) {
  InputRig rig;
  rig.shell.press(SDL_SCANCODE_SPACE);
  rig.shell.press(SDL_SCANCODE_D);
  rig.frame();
  release_all_keys(rig.keys);
  rig.frame();
  EXPECT_FALSE(rig.key_held(' '));
  EXPECT_FALSE(rig.key_held('D'));
  EXPECT_EQ(rig.key_counter(' '), 1u);  // the switch changes no counter
  // Still down in the shell, still released here; a release and a new press bring it back.
  rig.frame();
  EXPECT_FALSE(rig.key_held(' '));
  rig.shell.release(SDL_SCANCODE_SPACE);
  rig.frame();
  rig.shell.press(SDL_SCANCODE_SPACE);
  rig.frame();
  EXPECT_TRUE(rig.key_held(' '));
  EXPECT_EQ(rig.key_counter(' '), 2u);
  // A press without a release in between lifts the suppression too.
  rig.shell.press(SDL_SCANCODE_D);
  rig.frame();
  EXPECT_TRUE(rig.key_held('D'));
}

// The host's registers and the runtime's latch agree: a shifted key tapped inside one frame reaches the
// cartridge as a press of the shifted code, held for that tick and released at the next.
TEST(InputKeys, TheRuntimeSeesWhatTheHostWrites) {
  // The runtime reaches the host through the mailbox service; name it so the link takes the player's.
  ASSERT_NE(&serve_host_mailboxes, nullptr);
  InputRig rig;
  qvn_host_attach(rig.memory);
  rig.frame();
  qvn_input_begin_frame();
  rig.shell.press(SDL_SCANCODE_LSHIFT);
  rig.shell.tap(SDL_SCANCODE_SLASH);
  rig.shell.type(U"?");
  rig.frame(0);
  write_input_registers({rig.mouse, rig.keys, rig.pads, rig.text}, rig.memory);
  qvn_input_begin_frame();
  EXPECT_TRUE(qvn_key_pressed('?'));
  EXPECT_TRUE(qvn_key_held('?'));
  EXPECT_FALSE(qvn_key_held('/'));
  EXPECT_TRUE(qvn_key_held(132));
  EXPECT_EQ(qvn_key_next_char(), '?');
  write_input_registers({rig.mouse, rig.keys, rig.pads, rig.text}, rig.memory);
  qvn_input_begin_frame();
  EXPECT_TRUE(qvn_key_released('?'));
  qvn_input_end_frame();
  EXPECT_TRUE(qvn_key_pressed('?'));
  EXPECT_TRUE(qvn_key_pressed(132));
}

// Every key that goes down reaches the key press ring in the order pressed: a key pressed twice in one
// frame twice (the second in the next frame, as its own press), a shifted key as its shifted code, an auto
// repeat not at all. (The game's tests read the ring through the runtime.)
TEST(InputKeys, KeyPressesReachTheRingInTheOrderPressed) {
  InputRig rig;
  rig.frame();
  rig.shell.tap(SDL_SCANCODE_F10);
  rig.shell.tap(SDL_SCANCODE_E);
  rig.shell.tap(SDL_SCANCODE_EQUALS);
  rig.shell.tap(SDL_SCANCODE_EQUALS);
  rig.shell.press(SDL_SCANCODE_LSHIFT);
  rig.shell.tap(SDL_SCANCODE_EQUALS);
  rig.shell.key(SDL_SCANCODE_LSHIFT, true, true);  // an auto repeat
  rig.shell.release(SDL_SCANCODE_LSHIFT);
  rig.shell.tap(SDL_SCANCODE_MINUS);
  for (int i = 0; i < 3; ++i) rig.frame();
  const uint8_t* ring = rig.memory + QUARN_KEY_PRESS_RING_OFFSET;
  const std::vector<uint8_t> presses(ring + QUARN_TEXT_RING_BYTES, ring + QUARN_TEXT_RING_BYTES + ring[QUARN_TEXT_RING_HEAD]);
  const std::vector<uint8_t> want = {QVN_KEY_F1 + 9, 'E', '=', '=', QVN_KEY_LEFT_SHIFT, '+', '-'};
  EXPECT_EQ(presses, want);
  EXPECT_EQ(rig.key_counter('='), 2u);
  EXPECT_EQ(rig.key_counter('+'), 1u);
  rig.frame();
  EXPECT_EQ(ring[QUARN_TEXT_RING_HEAD], want.size());  // nothing more
}

// Presses read in one long frame (a stall, a slow machine) reach the game one tick each, in the order they
// were made: a key pressed twice is pressed in two ticks, in two frames, and what came between and after its
// presses keeps its place, the text typed with them too. A frame that runs no tick passes nothing on: the
// key's next press waits for a tick to have seen the last one.
TEST(InputKeys, EveryPressOfALongFrameReachesATickOfItsOwnInOrder) {
  InputRig rig;
  rig.frame();
  qvn_host_attach(rig.memory);
  qvn_input_begin_frame();  // the first latch only adopts the counters
  // Escape, y, Escape, n, F, F, all inside one frame, the letters typed as text too.
  const std::pair<SDL_Scancode, std::u32string> typed[] = {{SDL_SCANCODE_ESCAPE, U""}, {SDL_SCANCODE_Y, U"y"},
                                                            {SDL_SCANCODE_ESCAPE, U""}, {SDL_SCANCODE_N, U"n"},
                                                            {SDL_SCANCODE_F, U"f"},     {SDL_SCANCODE_F, U"f"}};
  for (const auto& [key, text] : typed) {
    rig.shell.press(key);
    rig.shell.type(text);
    rig.shell.release(key);
  }
  std::vector<std::string> ticks;
  for (int frame = 0; frame < 5; ++frame) {
    rig.frame(0);
    // What each tick of the frame sees pressed, as the runtime latches it; the second frame runs no tick.
    for (int tick = 0; tick < (frame == 1 ? 0 : 2); ++tick) {
      const uint8_t text_from = rig.text_head();
      write_input_registers({rig.mouse, rig.keys, rig.pads, rig.text}, rig.memory);
      qvn_input_begin_frame();
      std::string pressed;
      for (const uint8_t k : {uint8_t{QVN_KEY_ESCAPE}, uint8_t{'Y'}, uint8_t{'N'}, uint8_t{'F'}}) {
        if (qvn_key_pressed(k)) pressed += k == QVN_KEY_ESCAPE ? 'e' : static_cast<char>(k);
      }
      pressed += ':';
      for (uint32_t i = text_from; i != rig.text_head(); i = (i + 1) % QUARN_TEXT_RING_CAPACITY) {
        pressed += static_cast<char>(rig.ring(i));  // what the text ring took
      }
      if (pressed != ":") ticks.push_back(pressed);
    }
  }
  EXPECT_EQ(ticks, (std::vector<std::string>{"eY:y", "eNF:nf", "F:f"}));
  EXPECT_TRUE(rig.keys.waiting.empty());
  qvn_host_attach(nullptr);
}

}  // namespace
}  // namespace quarn::input::test
