// The player's main task on its real window shell with a "--play" file that cannot be loaded: start-up shows
// why in the window as a notice, the game still runs, with no cartridge files, and the run is marked as failed.
#include <gtest/gtest.h>

#include <filesystem>

#include "display/window_conf.h"
#include "platform/supervisor.h"
#include "player_task.h"
#include "player_task_test_support.h"
#include "window_shell.h"
#include "window_shell_test_support.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quarn {
namespace {

namespace fs = std::filesystem;

TEST(PlayerTaskCartridge, ACartridgeThatCannotBeLoadedIsShownInTheWindow) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (./test runs it under Xvfb)";
  const fs::path home = testing::fresh_home_without_sound();
  ASSERT_FALSE(home.empty());
  const std::string missing = (home / "missing.qvn").string();

  WindowShell shell;
  ASSERT_EQ(quarn::testing::open_window_shell_kept_loaded(shell, display::window_conf()), std::nullopt);
  {
    PlayerTask task;
    task.arguments = {"quarn", "--play", missing};
    ASSERT_EQ(run_player(task, shell), Poll::Pending);  // start-up and the first frame
    // It stays in the window until the window closes.
    EXPECT_EQ(task.notice.lasting,
              "Quarn: cannot load the cartridge " + missing + ": No such file or directory (os error 2)");
    EXPECT_EQ(display::shown_notice(task.notice, 1e12).text, &task.notice.lasting);
    EXPECT_EQ(task.exit_status, platform::kFailedRunStatus);
    ASSERT_TRUE(task.cart_files);
    EXPECT_TRUE(task.cart_files->empty());
  }
  // SDL and its GL driver stay loaded to the end, so that the leak checker still sees who owns the
  // driver's lifetime allocations.
  SDL_GL_DeleteContext(shell.context);
  SDL_DestroyWindow(shell.window);
  fs::remove_all(home);
}

}  // namespace
}  // namespace quarn
