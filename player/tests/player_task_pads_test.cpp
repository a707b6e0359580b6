// The player's main task on its real window shell with an SDL virtual pad plugged in before it starts: the
// game's first tick already sees the pad, and a button that was held while the game loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "display/window_conf.h"
#include "player_task.h"
#include "player_task_test_support.h"
#include "quarn/console_memory.h"
#include "window_shell.h"
#include "window_shell_test_support.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quarn {
namespace {

namespace fs = std::filesystem;

TEST(PlayerTaskPads, APadHeldWhileTheGameLoadsIsSeenByTheFirstTick) {
  const fs::path home = testing::fresh_home_without_sound();
  ASSERT_FALSE(home.empty());

  WindowShell shell;
  ASSERT_EQ(quarn::testing::open_window_shell_kept_loaded(shell, display::window_conf()), std::nullopt);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.vendor_id = 0x1234;
  desc.product_id = 0x0042;
  desc.name = "Held Pad";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick* joystick = SDL_JoystickOpen(index);
  ASSERT_NE(joystick, nullptr);
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickUpdate();

  {
    PlayerTask task;
    task.arguments = {"quarn"};
    ASSERT_EQ(run_player(task, shell), Poll::Pending);  // start-up and the first frame, with its first tick
    const uint8_t* pad = task.memory.get() + QUARN_PAD_REGISTERS_OFFSET;
    EXPECT_EQ(pad[QUARN_PAD_CONNECTED], 1);
    EXPECT_EQ(pad[QUARN_PAD_BUTTONS + 4] & 1, 1) << "A held";  // bit 0 held, the rest its press counter
  }
  SDL_JoystickClose(joystick);
  // SDL and its GL driver stay loaded to the end, so that the leak checker still sees who owns the
  // driver's lifetime allocations.
  SDL_GL_DeleteContext(shell.context);
  SDL_DestroyWindow(shell.window);
  fs::remove_all(home);
}

}  // namespace
}  // namespace quarn
