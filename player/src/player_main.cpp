#include "player_main.h"

#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "display/window_conf.h"
#include "display/window_icons.h"
#include "platform/fatal_error.h"
#include "platform/pad_mappings.h"
#include "platform/stage_log.h"
#include "player_task.h"
#include "window_shell.h"

namespace quarn {

using platform::fatal_error;
using platform::install_fatal_error_hook;
using platform::log_stage;
using platform::maybe_test_panic;

namespace {

// With QUARN_EXIT_AFTER_FIRST_FRAME set to exactly "1", the process ends as soon as its first picture is on
// the window: start-up benchmarks and tests time the launch without a game to quit. The line it writes first
// ("[quarn:first-frame] N") tells when that was, so that a benchmark times the picture and not the exit.
bool exit_after_first_frame() {
  const char* value = std::getenv("QUARN_EXIT_AFTER_FIRST_FRAME");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

int player_main(int argc, char** argv) {
  install_fatal_error_hook();
  platform::keep_this_platforms_pad_mappings();
  log_stage("player_start");
  log_stage("window_initializing");
  maybe_test_panic();

  PlayerTask task;
  task.arguments.assign(argv, argv + argc);
  // The cartridge loads on its own thread while the window system starts, which mostly waits for the X
  // server; it is done before the GL driver loads. Loading a library rewrites many of its pages, and in a
  // process with other running threads every such rewrite also costs them a flush of their address
  // translations: the driver loads best with this thread alone.
  task.early_start = begin_early_start(task.arguments);
  std::optional<std::string> error = start_window_system(display::kWindowClass);
  // The monitor probe opens a connection of its own to the X server; with the window system's already open, a
  // server without other clients does not reset in between.
  const WindowConf conf = error ? WindowConf{} : display::window_conf();
  if (!error) preload_gl_library();

  WindowShell shell;
  if (!error) error = open_window_shell(shell, conf);
  if (error) fatal_error("X11 backend failed: " + *error);
  display::set_window_icons(shell);
  const bool exit_early = exit_after_first_frame();
  while (true) {
    poll_window_events(shell);
    if (run_player(task, shell) == Poll::Ready) break;
    swap_window(shell);
    if (exit_early && task.frames_presented > 0) {
      std::fflush(stdout);
      platform::log_first_frame();
      std::_Exit(0);
    }
  }
  close_window_shell(shell);
  return 0;
}

}  // namespace quarn
