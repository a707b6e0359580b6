// Mouse and pads: the pointer through the picture rectangle, buttons, wheel, cursor grab and visibility,
// and the pad slots into the pad registers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "input_test_support.h"
#include "quarn/picture_scale.h"

namespace quarn::input::test {
namespace {

float pointer_x(const InputRig& rig) { return rig.f32_at(QUARN_MOUSE_REGISTERS_OFFSET + QUARN_MOUSE_POINTER_X); }
float pointer_y(const InputRig& rig) { return rig.f32_at(QUARN_MOUSE_REGISTERS_OFFSET + QUARN_MOUSE_POINTER_Y); }

TEST(InputMouse, PointerMapsThroughAScaledPicture) {
  // A 320 x 180 picture in a 1000 x 700 window: three times, centred.
  const PictureRect rect = layout_picture(ScaleMode::pixel_perfect(), 320, 180, 1000, 700, 1);
  ASSERT_EQ(rect.w, 960);
  InputRig rig;
  rig.rect_x = rect.x;
  rig.rect_y = rect.y;
  rig.scale_x = rect.w / 320;
  rig.scale_y = rect.h / 180;
  struct Case {
    float wx, wy, px, py;
  };
  const Case cases[] = {
      {20, 80, 0, 0},            // the picture's top left corner
      {20 + 3 * 100 + 2, 80 + 3 * 50 + 1, 100 + 2.0f / 3, 50 + 1.0f / 3},
      {980, 620, 320, 180},      // the far corner
      {5, 10, -5, -70.0f / 3},   // over the border: negative
      {999, 699, 979.0f / 3, 619.0f / 3},  // beyond the picture
  };
  for (const Case& c : cases) {
    rig.shell.move_to(c.wx, c.wy);
    rig.frame();
    EXPECT_FLOAT_EQ(pointer_x(rig), c.px) << c.wx;
    EXPECT_FLOAT_EQ(pointer_y(rig), c.py) << c.wy;
    EXPECT_FLOAT_EQ(rig.f32_at(QUARN_SIMPLE_INPUT_OFFSET + QUARN_SIMPLE_INPUT_POINTER_X), c.px);
    EXPECT_FLOAT_EQ(rig.f32_at(QUARN_SIMPLE_INPUT_OFFSET + QUARN_SIMPLE_INPUT_POINTER_Y), c.py);
  }
  // A stretched picture scales the two axes apart.
  rig.rect_x = 0;
  rig.rect_y = 0;
  rig.scale_x = 2;
  rig.scale_y = 0.5f;
  rig.shell.move_to(100, 100);
  rig.frame();
  EXPECT_FLOAT_EQ(pointer_x(rig), 50);
  EXPECT_FLOAT_EQ(pointer_y(rig), 200);
}

TEST(InputMouse, DegenerateScalesStayFinite) {
  InputRig rig;
  rig.shell.move_to(1, 1);
  for (float s : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
    rig.scale_x = rig.scale_y = s;
    rig.frame();
    EXPECT_TRUE(std::isfinite(pointer_x(rig))) << s;
    EXPECT_FLOAT_EQ(pointer_x(rig), 1 / 1.1920929e-7f) << s;
  }
}

TEST(InputMouse, ButtonsCountPressesAndShowHeldStates) {
  InputRig rig;
  // Left tapped inside one frame; right pressed and kept; both side buttons count as "other".
  rig.shell.mouse_button(SDL_BUTTON_LEFT, true);
  rig.shell.mouse_button(SDL_BUTTON_LEFT, false);
  rig.shell.mouse_button(SDL_BUTTON_RIGHT, true);
  rig.shell.mouse_button(SDL_BUTTON_X2, true);
  rig.frame();
  EXPECT_EQ(rig.mouse_register(0), 1 << 1);          // left: counter 1, up
  EXPECT_EQ(rig.mouse_register(1), 1 << 1 | 1);      // right: counter 1, held
  EXPECT_EQ(rig.mouse_register(2), 0);               // middle
  EXPECT_EQ(rig.mouse_register(3), 1 << 1 | 1);      // other
  EXPECT_EQ(rig.mouse_register(4), 0);               // the fifth is never reported
  EXPECT_EQ(rig.simple(QUARN_SIMPLE_INPUT_MOUSE_HELD), 2);
  EXPECT_EQ(rig.simple(QUARN_SIMPLE_INPUT_COUNTERS + 0), 1);
  EXPECT_EQ(rig.simple(QUARN_SIMPLE_INPUT_COUNTERS + 1), 1);
  EXPECT_EQ(rig.simple(QUARN_SIMPLE_INPUT_COUNTERS + 2), 0);
  rig.shell.mouse_button(SDL_BUTTON_X1, true);
  rig.shell.mouse_button(SDL_BUTTON_MIDDLE, true);
  rig.frame();
  EXPECT_EQ(rig.mouse_register(3), 2 << 1 | 1);
  EXPECT_EQ(rig.simple(QUARN_SIMPLE_INPUT_MOUSE_HELD), 6);
  // Two clicks within one frame count two.
  rig.shell.mouse_button(SDL_BUTTON_LEFT, true);
  rig.shell.mouse_button(SDL_BUTTON_LEFT, false);
  rig.shell.mouse_button(SDL_BUTTON_LEFT, true);
  rig.shell.mouse_button(SDL_BUTTON_LEFT, false);
  rig.frame();
  EXPECT_EQ(rig.mouse_register(0), 3 << 1);
  // Counters wrap at 128.
  rig.mouse.counter[kMouseLeft] = 127;
  rig.shell.mouse_button(SDL_BUTTON_LEFT, true);
  rig.frame();
  EXPECT_EQ(rig.mouse_register(0), 1);
}

TEST(InputMouse, WheelTotalsRunSinceStartUp) {
  InputRig rig;
  const float steps[][2] = {{0, 1}, {0.5f, -3}, {0, 0}, {-1, 2}};
  float x = 0, y = 0;
  for (const auto& step : steps) {
    rig.shell.mouse.wheel_x = step[0];
    rig.shell.mouse.wheel_y = step[1];
    x += step[0];
    y += step[1];
    rig.frame(2);
    EXPECT_FLOAT_EQ(rig.f32_at(QUARN_MOUSE_REGISTERS_OFFSET + QUARN_MOUSE_WHEEL_X), x);
    EXPECT_FLOAT_EQ(rig.f32_at(QUARN_MOUSE_REGISTERS_OFFSET + QUARN_MOUSE_WHEEL_Y), y);
  }
}

TEST(InputMouse, CursorFollowsTheCartridgeAndEscapeLetsGo) {
  InputRig rig;
  SystemBlock& sys = system_block(rig.memory);
  sys.cursor_visible = 1;
  CursorChange c = rig.frame();
  EXPECT_FALSE(c.change_grab);
  EXPECT_FALSE(c.change_shown);

  sys.mouse_trap = 1;
  sys.cursor_visible = 0;
  c = rig.frame();
  EXPECT_TRUE(c.change_grab && c.grab);
  EXPECT_TRUE(c.change_shown && !c.shown);
  c = rig.frame();  // nothing changes twice
  EXPECT_FALSE(c.change_grab || c.change_shown);

  // Grabbed, the pointer follows the movement, scaled into picture pixels.
  rig.scale_x = rig.scale_y = 2;
  const float before_x = rig.mouse.x, before_y = rig.mouse.y;
  rig.shell.move_to(rig.shell.mouse.x + 10, rig.shell.mouse.y - 4);
  rig.frame();
  EXPECT_FLOAT_EQ(rig.mouse.x, before_x + 5);
  EXPECT_FLOAT_EQ(rig.mouse.y, before_y - 2);

  // Escape clears the trap word and lets the cursor go in the same frame.
  rig.shell.tap(SDL_SCANCODE_ESCAPE);
  c = rig.frame();
  EXPECT_EQ(sys.mouse_trap, 0u);
  EXPECT_TRUE(c.change_grab && !c.grab);
  EXPECT_EQ(rig.mouse.grabbed, 0);
  // Escape with no grab clears the trap word and changes nothing else.
  sys.mouse_trap = 1;
  rig.shell.press(SDL_SCANCODE_ESCAPE);
  c = rig.frame();
  EXPECT_EQ(sys.mouse_trap, 0u);
  EXPECT_FALSE(c.change_grab);
}

TEST(InputPads, SlotsReachThePadRegisters) {
  InputRig rig;
  rig.frame();
  for (uint32_t i = 0; i < QUARN_PAD_REGISTERS_SIZE; ++i) ASSERT_EQ(rig.memory[QUARN_PAD_REGISTERS_OFFSET + i], 0);

  PadSlot& pad = rig.pads.pads[2];
  pad.connected = 1;
  pad.held[0] = 1;
  pad.counter[0] = 5;
  pad.counter[15] = 127;
  pad.axes = {-1.0f, 0.5f, 0, 0, 0.25f, 1.0f};
  pad.identity = 0x12345678;
  const char name[] = "Sixteen-byte pad";
  memcpy(pad.name.data(), name, 16);
  rig.frame();
  const uint8_t* reg = rig.memory + QUARN_PAD_REGISTERS_OFFSET + 2 * QUARN_PAD_SLOT_SIZE;
  EXPECT_EQ(reg[QUARN_PAD_CONNECTED], 1);
  EXPECT_EQ(reg[QUARN_PAD_BUTTONS + 0], 5 << 1 | 1);
  EXPECT_EQ(reg[QUARN_PAD_BUTTONS + 1], 0);
  EXPECT_EQ(reg[QUARN_PAD_BUTTONS + 15], 127 << 1);
  for (uint32_t a = 0; a < QUARN_PAD_AXIS_COUNT; ++a) {
    EXPECT_FLOAT_EQ(rig.f32_at(QUARN_PAD_REGISTERS_OFFSET + 2 * QUARN_PAD_SLOT_SIZE + QUARN_PAD_AXES + 4 * a),
                    pad.axes[a]);
  }
  EXPECT_EQ(reg[QUARN_PAD_IDENTITY], 0x78);
  EXPECT_EQ(reg[QUARN_PAD_IDENTITY + 3], 0x12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reg + QUARN_PAD_NAME), 16), "Sixteen-byte pad");
  // The other slots stay empty.
  EXPECT_EQ(rig.memory[QUARN_PAD_REGISTERS_OFFSET + QUARN_PAD_CONNECTED], 0);
}

}  // namespace
}  // namespace quarn::input::test
