// Keys, mouse and pads: the latch of the input registers into per-tick and per-frame edges, the queries
// and the display names, driven the way the host drives them (registers written, then the frame calls).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qvn_harness.h"

namespace {

using qvn_test::ConsoleHarness;

// Writes the input registers as the host does: a held bit and a 7-bit press counter per button.
struct HostRegisters {
  uint8_t* base;

  uint8_t& key_byte(uint32_t k) { return base[QUARN_KEY_REGISTERS_OFFSET + k]; }
  uint8_t& mouse_byte(uint32_t b) { return base[QUARN_MOUSE_REGISTERS_OFFSET + QUARN_MOUSE_BUTTONS + b]; }
  uint8_t* pad(uint32_t p) { return base + QUARN_PAD_REGISTERS_OFFSET + p * QUARN_PAD_SLOT_SIZE; }
  uint8_t& pad_byte(uint32_t p, uint32_t b) { return pad(p)[QUARN_PAD_BUTTONS + b]; }

  // A press moves the counter and sets held; a release clears held; a tap is both inside one tick.
  static void press(uint8_t& byte) { byte = static_cast<uint8_t>((((byte >> 1) + 1) & 0x7F) << 1 | 1); }
  static void release(uint8_t& byte) { byte &= 0xFE; }
  static void tap(uint8_t& byte) { byte = static_cast<uint8_t>((((byte >> 1) + 1) & 0x7F) << 1); }

  void pointer(float x, float y) {
    memcpy(base + QUARN_MOUSE_REGISTERS_OFFSET + QUARN_MOUSE_POINTER_X, &x, 4);
    memcpy(base + QUARN_MOUSE_REGISTERS_OFFSET + QUARN_MOUSE_POINTER_Y, &y, 4);
  }
  void wheel_total(float total) { memcpy(base + QUARN_MOUSE_REGISTERS_OFFSET + QUARN_MOUSE_WHEEL_Y, &total, 4); }

  // Appends bytes to the text ring, or to the key-press ring laid out as it, the way the host does.
  void type(const std::string& text) { append_ring(QUARN_TEXT_RING_OFFSET, text); }
  void press_keys(const std::string& codes) { append_ring(QUARN_KEY_PRESS_RING_OFFSET, codes); }
  void append_ring(uint32_t offset, const std::string& text) {
    uint8_t* ring = base + offset;
    uint32_t head = ring[QUARN_TEXT_RING_HEAD] >= QUARN_TEXT_RING_CAPACITY ? 0 : ring[QUARN_TEXT_RING_HEAD];
    for (char c : text) {
      ring[QUARN_TEXT_RING_BYTES + head] = static_cast<uint8_t>(c);
      head = (head + 1) % QUARN_TEXT_RING_CAPACITY;
    }
    ring[QUARN_TEXT_RING_HEAD] = static_cast<uint8_t>(head);
  }

  void connect_pad(uint32_t p, uint8_t connected, uint32_t identity, const char* name) {
    pad(p)[QUARN_PAD_CONNECTED] = connected;
    memcpy(pad(p) + QUARN_PAD_IDENTITY, &identity, 4);
    memset(pad(p) + QUARN_PAD_NAME, 0, QUARN_PAD_NAME_SIZE);
    memcpy(pad(p) + QUARN_PAD_NAME, name, strnlen(name, QUARN_PAD_NAME_SIZE));
  }
  void axis(uint32_t p, uint32_t a, float v) { memcpy(pad(p) + QUARN_PAD_AXES + 4 * a, &v, 4); }
};

struct Input : ::testing::Test {
  ConsoleHarness h;
  HostRegisters regs{h.base()};

  void tick() { qvn_input_begin_frame(); }
  void end_frame() { qvn_input_end_frame(); }
  std::string drain_text() {
    std::string s;
    while (uint8_t c = qvn_key_next_char()) s += static_cast<char>(c);
    return s;
  }
};

TEST_F(Input, PressAndReleaseBetweenTwoTicksIsAPressAndHeldForThatTick) {
  tick();
  HostRegisters::tap(regs.key_byte('1'));
  tick();
  EXPECT_TRUE(qvn_key_pressed('1'));
  EXPECT_TRUE(qvn_key_held('1'));
  EXPECT_FALSE(qvn_key_released('1'));
  tick();
  EXPECT_FALSE(qvn_key_pressed('1'));
  EXPECT_FALSE(qvn_key_held('1'));
  EXPECT_TRUE(qvn_key_released('1'));
  tick();
  EXPECT_FALSE(qvn_key_released('1'));
}

TEST_F(Input, FirstLatchReportsHeldKeysButAdoptsCounters) {
  HostRegisters::press(regs.key_byte('A'));  // held, counter 1
  HostRegisters::tap(regs.key_byte('B'));    // counter 1, up
  tick();
  EXPECT_TRUE(qvn_key_pressed('A'));
  EXPECT_TRUE(qvn_key_held('A'));
  EXPECT_FALSE(qvn_key_pressed('B'));
  EXPECT_FALSE(qvn_key_held('B'));
  tick();
  EXPECT_FALSE(qvn_key_pressed('A'));
  EXPECT_TRUE(qvn_key_held('A'));
}

TEST_F(Input, UpdateSeesEdgesPerTickAndDrawPerFrame) {
  tick();
  end_frame();
  // Frame of two ticks: pressed in the first, released in the second.
  HostRegisters::press(regs.key_byte(128));
  tick();
  EXPECT_TRUE(qvn_key_pressed(128));
  HostRegisters::release(regs.key_byte(128));
  tick();
  EXPECT_FALSE(qvn_key_pressed(128));
  EXPECT_TRUE(qvn_key_released(128));
  end_frame();
  EXPECT_TRUE(qvn_key_pressed(128));
  EXPECT_TRUE(qvn_key_released(128));
  EXPECT_TRUE(qvn_key_any_pressed());
  // The next frame starts empty.
  tick();
  end_frame();
  EXPECT_FALSE(qvn_key_pressed(128));
  EXPECT_FALSE(qvn_key_released(128));
}

TEST_F(Input, CounterWrapsAndRepeatedTapsAllCount) {
  regs.key_byte('Z') = 127 << 1;
  tick();
  for (int i = 0; i < 3; ++i) {
    HostRegisters::tap(regs.key_byte('Z'));
    tick();
    EXPECT_TRUE(qvn_key_pressed('Z')) << i;
    tick();  // the release tick between taps
  }
  EXPECT_EQ(regs.key_byte('Z') >> 1, 2);
}

TEST_F(Input, OutOfRangeKeysAndTheSuperKeys) {
  tick();
  EXPECT_FALSE(qvn_key_held(256));
  EXPECT_FALSE(qvn_key_pressed(1000));
  EXPECT_FALSE(qvn_key_released(0xFFFFFFFFu));
  HostRegisters::press(regs.key_byte(174));
  tick();
  EXPECT_TRUE(qvn_key_pressed(174));
  EXPECT_FALSE(qvn_key_any_pressed());
  HostRegisters::press(regs.key_byte(255));
  tick();
  EXPECT_TRUE(qvn_key_any_pressed());
}

TEST_F(Input, CommandModifierFollowsTheHostSystem) {
  struct Case {
    uint32_t host_os;
    uint32_t key;
    bool command;
  };
  const Case cases[] = {{2, 134, true}, {2, 135, true}, {2, 174, false}, {1, 175, true},
                        {1, 134, false}, {0, 135, true}, {3, 174, false}};
  for (const Case& c : cases) {
    h.system().host_os = c.host_os;
    HostRegisters::press(regs.key_byte(c.key));
    tick();
    EXPECT_EQ(qvn_key_command_held(), c.command) << c.host_os << " " << c.key;
    HostRegisters::release(regs.key_byte(c.key));
    tick();
    EXPECT_FALSE(qvn_key_command_held());
  }
}

TEST_F(Input, TypedTextKeepsOrderAcrossTheRingEdge) {
  // The first latch only adopts the head: text typed before it is not delivered.
  regs.type("early");
  tick();
  EXPECT_EQ(drain_text(), "");
  // 250 more bytes bring the head near the ring's end; the next text wraps past it.
  std::string fill(250, 'f');
  regs.type(fill);
  tick();
  EXPECT_EQ(drain_text(), fill);
  EXPECT_EQ(h.base()[QUARN_TEXT_RING_OFFSET], 0);  // 5 + 250 wrapped to 0
  regs.type("Hello\x08\tok\n");
  tick();
  EXPECT_EQ(drain_text(), "Hello\x08\tok\n");
  EXPECT_EQ(qvn_key_next_char(), 0);
}

TEST_F(Input, HeadOf255ReadsAsZeroAndAFullQueueDropsBytes) {
  h.base()[QUARN_TEXT_RING_OFFSET] = 255;
  tick();
  regs.type("ab");  // written from index 0, as the host does for a head of 255
  tick();
  EXPECT_EQ(drain_text(), "ab");
  // Without reads the runtime's 256-byte queue keeps 255 bytes; later bytes are lost, earlier ones kept.
  for (int i = 0; i < 3; ++i) {
    regs.type(std::string(100, static_cast<char>('a' + i)));
    tick();
  }
  const std::string got = drain_text();
  EXPECT_EQ(got, std::string(100, 'a') + std::string(100, 'b') + std::string(55, 'c'));
}

// Presses nobody reads pile up beyond what the queue holds: the oldest give way, so the last press (the Enter
// a user waits on after a burst of keys) is there when the game looks.
TEST_F(Input, AFullPressQueueKeepsTheLatestPresses) {
  tick();
  std::string typed;
  for (int i = 0; i < 400; ++i) typed += static_cast<char>(QVN_KEY_A + i % 26);
  typed += static_cast<char>(QVN_KEY_ENTER);
  // As the host moves them: at most 254 a tick.
  for (size_t at = 0; at < typed.size(); at += 200) {
    regs.press_keys(typed.substr(at, 200));
    tick();
  }
  std::string got;
  while (uint8_t c = qvn_key_next_press()) got += static_cast<char>(c);
  EXPECT_EQ(got, typed.substr(typed.size() - 255));
  EXPECT_EQ(qvn_key_next_press(), 0);
}

constexpr uint32_t kMouseButtonsOutOfRange = QUARN_MOUSE_BUTTON_COUNT;

TEST_F(Input, MousePositionMovementAndButtons) {
  regs.pointer(10, 20);
  tick();
  EXPECT_FLOAT_EQ(qvn_mouse_x(), 10);
  EXPECT_FLOAT_EQ(qvn_mouse_dx(), 0);  // the first latch has no earlier position
  end_frame();
  regs.pointer(13, 24);
  tick();
  EXPECT_FLOAT_EQ(qvn_mouse_dx(), 3);
  EXPECT_FLOAT_EQ(qvn_mouse_dy(), 4);
  regs.pointer(20, 30);
  HostRegisters::press(regs.mouse_byte(3));
  tick();
  EXPECT_FLOAT_EQ(qvn_mouse_dx(), 7);
  EXPECT_FLOAT_EQ(qvn_mouse_dy(), 6);
  EXPECT_TRUE(qvn_mouse_held(3));
  EXPECT_TRUE(qvn_mouse_pressed(3));
  EXPECT_FALSE(qvn_mouse_held(5));
  EXPECT_FALSE(qvn_mouse_held(7));
  // The draw sees the movement since the end of the previous frame and the frame's presses.
  end_frame();
  EXPECT_FLOAT_EQ(qvn_mouse_dx(), 10);
  EXPECT_FLOAT_EQ(qvn_mouse_dy(), 10);
  EXPECT_TRUE(qvn_mouse_pressed(3));
  tick();
  EXPECT_FALSE(qvn_mouse_pressed(3));
  EXPECT_TRUE(qvn_mouse_held(3));
  EXPECT_EQ(qvn_mouse_presses(3), 0u);
  // Let go, and two clicks between two ticks: two presses in that tick.
  HostRegisters::release(regs.mouse_byte(3));
  tick();
  HostRegisters::tap(regs.mouse_byte(3));
  HostRegisters::tap(regs.mouse_byte(3));
  tick();
  EXPECT_EQ(qvn_mouse_presses(3), 2u);
  EXPECT_EQ(qvn_mouse_presses(kMouseButtonsOutOfRange), 0u);
}

TEST_F(Input, WheelStepsAreNotchesAndButtons) {
  regs.wheel_total(5);  // a total from before the first latch is not a step
  tick();
  EXPECT_FLOAT_EQ(qvn_mouse_wheel(), 0);
  EXPECT_FALSE(qvn_mouse_pressed(8));
  end_frame();
  regs.wheel_total(7);
  tick();
  EXPECT_FLOAT_EQ(qvn_mouse_wheel(), 2);
  EXPECT_TRUE(qvn_mouse_pressed(8));
  EXPECT_TRUE(qvn_mouse_held(8));
  EXPECT_FALSE(qvn_mouse_held(9));
  regs.wheel_total(6);
  tick();
  EXPECT_FLOAT_EQ(qvn_mouse_wheel(), -1);
  EXPECT_TRUE(qvn_mouse_held(9));
  EXPECT_FALSE(qvn_mouse_held(8));
  end_frame();
  EXPECT_FLOAT_EQ(qvn_mouse_wheel(), 1);  // the frame's sum
  EXPECT_TRUE(qvn_mouse_pressed(8));
  EXPECT_TRUE(qvn_mouse_pressed(9));
}

TEST_F(Input, TrapAndCursorWordsAreRead) {
  EXPECT_FALSE(qvn_mouse_is_trapped());
  EXPECT_TRUE(qvn_mouse_cursor_visible());
  h.system().mouse_trap = 7;
  h.system().cursor_visible = 0;
  EXPECT_TRUE(qvn_mouse_is_trapped());
  EXPECT_FALSE(qvn_mouse_cursor_visible());
}

TEST_F(Input, AutoHideHidesAfterTheIdleTimeAndShowsOnActivity) {
  regs.pointer(100, 100);
  tick();
  qvn_mouse_set_autohide(1, 2.0f, 10.0f);
  int hidden_at = 0;
  for (int i = 1; i <= 300 && hidden_at == 0; ++i) {
    tick();
    if (h.system().cursor_visible == 0) hidden_at = i;
  }
  EXPECT_EQ(hidden_at, 241);
  // A move within the threshold keeps it hidden; a button press shows it.
  regs.pointer(105, 105);
  tick();
  EXPECT_EQ(h.system().cursor_visible, 0u);
  HostRegisters::tap(regs.mouse_byte(0));
  tick();
  EXPECT_EQ(h.system().cursor_visible, 1u);
  // A wheel step shows it too.
  h.system().cursor_visible = 0;
  regs.wheel_total(-1);
  tick();
  EXPECT_EQ(h.system().cursor_visible, 1u);
  // A move past the threshold restarts the timer; switching off shows the cursor.
  h.system().cursor_visible = 0;
  regs.pointer(120, 105);
  tick();
  EXPECT_EQ(h.system().cursor_visible, 1u);
  h.system().cursor_visible = 0;
  qvn_mouse_set_autohide(0, 0, 0);
  EXPECT_EQ(h.system().cursor_visible, 1u);
}

TEST_F(Input, PadsReportButtonsAxesIdentityAndName) {
  regs.connect_pad(1, 1, 0xC0FFEE, "Quarn Pad");
  regs.connect_pad(3, 2, 0xBEEF, "SixteenCharName!");
  regs.axis(1, 4, 0.75f);
  HostRegisters::press(regs.pad_byte(1, 4));
  tick();
  EXPECT_EQ(qvn_pad_count(), 2);
  EXPECT_TRUE(qvn_pad_connected(1));
  EXPECT_FALSE(qvn_pad_connected(0));
  EXPECT_TRUE(qvn_pad_connected(3));
  EXPECT_EQ(qvn_pad_identity(1), 0xC0FFEEu);
  EXPECT_EQ(qvn_pad_identity(3), 0u);  // connected byte 2: connected, but no identity
  EXPECT_STREQ(qvn_pad_name(1), "Quarn Pad");
  EXPECT_STREQ(qvn_pad_name(3), "SixteenCharName!");
  EXPECT_STREQ(qvn_pad_name(0), "");
  EXPECT_STREQ(qvn_pad_name(4), "");
  EXPECT_FLOAT_EQ(qvn_pad_axis(1, 4), 0.75f);
  EXPECT_FLOAT_EQ(qvn_pad_axis(1, 6), 0);
  EXPECT_FLOAT_EQ(qvn_pad_axis(4, 0), 0);
  // Held at the first latch counts as a press.
  EXPECT_TRUE(qvn_pad_pressed(1, 4));
  EXPECT_TRUE(qvn_pad_held(1, 4));
  EXPECT_FALSE(qvn_pad_held(1, 16));
  EXPECT_FALSE(qvn_pad_held(5, 4));
  end_frame();
  // A tap between ticks, then the release tick; the draw sees both edges.
  HostRegisters::release(regs.pad_byte(1, 4));
  HostRegisters::tap(regs.pad_byte(1, 0));
  tick();
  EXPECT_TRUE(qvn_pad_released(1, 4));
  EXPECT_TRUE(qvn_pad_pressed(1, 0));
  EXPECT_TRUE(qvn_pad_held(1, 0));
  tick();
  EXPECT_TRUE(qvn_pad_released(1, 0));
  EXPECT_FALSE(qvn_pad_pressed(1, 0));
  end_frame();
  EXPECT_TRUE(qvn_pad_pressed(1, 0));
  EXPECT_TRUE(qvn_pad_released(1, 0));
  EXPECT_TRUE(qvn_pad_released(1, 4));
  EXPECT_FALSE(qvn_pad_released(4, 0));
  // Two taps between two ticks: two presses in that tick, one when the button is pressed once.
  HostRegisters::tap(regs.pad_byte(1, 0));
  HostRegisters::tap(regs.pad_byte(1, 0));
  tick();
  EXPECT_EQ(qvn_pad_presses(1, 0), 2u);
  HostRegisters::tap(regs.pad_byte(1, 0));
  tick();
  EXPECT_EQ(qvn_pad_presses(1, 0), 1u);
  tick();
  EXPECT_EQ(qvn_pad_presses(1, 0), 0u);
  EXPECT_EQ(qvn_pad_presses(4, 0), 0u);
}

TEST_F(Input, KeyNames) {
  struct Case {
    uint32_t key;
    const char* name;
  };
  const Case cases[] = {{8, "Bksp"},   {9, "Tab"},     {10, "Enter"},   {27, "Esc"},     {32, "Space"},
                        {33, "!"},     {97, "a"},      {126, "~"},      {127, "Unk"},    {0, "Unk"},
                        {128, "Up"},   {131, "Right"}, {132, "LShift"}, {137, "RAlt"},   {138, "Del"},
                        {143, "PgDn"}, {144, "KP 0"},  {153, "KP 9"},   {154, "KP ."},   {159, "KP Enter"},
                        {161, "NumLk"}, {162, "F1"},   {170, "F9"},     {171, "F10"},    {173, "F12"},
                        {176, "Unk"},  {256, "Unk"}};
  for (const Case& c : cases) EXPECT_STREQ(qvn_key_name(c.key), c.name) << c.key;
  const std::pair<uint32_t, const char*> super_names[] = {{1, "Cmd"}, {2, "Super"}, {0, "Win"}, {9, "Win"}};
  for (const auto& [os, name] : super_names) {
    h.system().host_os = os;
    EXPECT_STREQ(qvn_key_name(174), name);
    EXPECT_STREQ(qvn_key_name(175), name);
  }
}

TEST_F(Input, MouseAndPadNames) {
  const char* mouse[] = {"Mouse L", "Mouse R", "Mouse M", "Mouse 4", "Mouse 5", "Mouse ?", "Mouse ?",
                         "Mouse ?", "Wheel Up", "Wheel Dn", "Mouse ?"};
  for (uint32_t b = 0; b < 11; ++b) EXPECT_STREQ(qvn_mouse_button_name(b), mouse[b]) << b;
  const char* pad[] = {"Pad Up", "Pad Down", "Pad Left", "Pad Right", "Pad A",     "Pad B",
                       "Pad X",  "Pad Y",    "Pad LB",   "Pad RB",    "Pad L3",    "Pad R3",
                       "Pad Start", "Pad Select", "Pad Guide", "Pad ?", "Pad ?"};
  for (uint32_t b = 0; b < 17; ++b) EXPECT_STREQ(qvn_pad_button_name(b), pad[b]) << b;
  struct Axis {
    uint32_t axis;
    int32_t direction;
    const char* name;
  };
  const Axis axes[] = {{0, -1, "Stick Left"},     {0, 1, "Stick Right"},   {1, -1, "Stick Up"},
                       {1, 0, "Stick Down"},      {2, -5, "R-Stick Left"}, {2, 1, "R-Stick Right"},
                       {3, -1, "R-Stick Up"},     {3, 1, "R-Stick Down"},  {4, -1, "Left Trigger"},
                       {5, 1, "Right Trigger"},   {6, 1, "Axis ?"}};
  for (const Axis& a : axes) EXPECT_STREQ(qvn_pad_axis_name(a.axis, a.direction), a.name) << a.axis;
}

}  // namespace
