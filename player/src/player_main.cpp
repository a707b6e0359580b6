#include "player_main.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "display/window_conf.h"
#include "display/window_icons.h"
#include "platform/fatal_error.h"
#include "platform/stage_log.h"
#include "platform/supervisor.h"
#include "player_task.h"
#include "window_shell.h"

namespace quarn {

int player_main(int argc, char** argv) {
  // Unless this is already the supervised child, run the player as one; only when supervision cannot be
  // set up does this process run the player itself.
  if (std::getenv("QUARN_SUPERVISED") == nullptr && !run_supervisor(argc, argv)) return 0;
  install_fatal_error_hook();
  log_stage("player_start");
  log_stage("window_initializing");
  maybe_test_panic();

  WindowShell shell;
  if (std::optional<std::string> error = open_window_shell(shell, display::window_conf())) {
    fatal_error("X11 backend failed: " + *error);
  }
  display::set_window_icons(shell);
  PlayerTask task;
  task.arguments.assign(argv, argv + argc);
  while (true) {
    poll_window_events(shell);
    if (run_player(task, shell) == Poll::Ready) break;
    swap_window(shell);
  }
  close_window_shell(shell);
  return 0;
}

}  // namespace quarn
