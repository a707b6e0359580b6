#include "player_main.h"

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "display/window_conf.h"
#include "display/vanished_window.h"
#include "display/window_icons.h"
#include "platform/display_awake.h"
#include "platform/end_request.h"
#include "platform/end_watch.h"
#include "platform/fatal_error.h"
#include "platform/folder_lock.h"
#include "platform/pad_mappings.h"
#include "platform/program_signals.h"
#include "platform/run_end.h"
#include "platform/stage_log.h"
#include "platform/terminal.h"
#include "player_task.h"
#include "qvn_save_steps.h"
#include "user_dir.h"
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
  // The signals as the process began with them, for the programs the game starts.
  platform::take_signals_at_start();
  install_fatal_error_hook();
  platform::claim_terminal();
  // One player per user folder: the supervisor's lock taken over, or taken here when nothing supervises this
  // run; before the window opens and before anything in the folder is touched.
  if (const std::filesystem::path dir = user_data_dir();
      platform::hold_user_folder(dir, false) == platform::FolderHold::InUse) {
    platform::say_folder_in_use(dir);
    return 1;
  }
  // The ending signals go to a thread of their own, before any other thread starts (each keeps them off).
  platform::catch_end_signals();
  // Every end of the run is watched, from an ending signal's arrival on; the game's saves count as progress.
  platform::start_end_watch(qvn_host_save_steps);
  platform::keep_this_platforms_pad_mappings();
  log_stage("player_start");
  log_stage("window_initializing");
  maybe_test_panic();

  // The environment is settled here, while this is the only thread: another thread reading it while it
  // changes may read freed memory.
  set_window_class(display::kWindowClass);
  // SDL connects to the session bus while the window system starts (for the input method) and would wait
  // for a stuck bus without limit: a bus that does not answer is kept from SDL (no SDL hint turns that
  // connection off), and set aside for display-awake requests, which try it again later.
  if (platform::session_bus_stuck(platform::kSessionBusWait)) {
    platform::set_session_bus_aside();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    platform::say_on_terminal("[QVN] The session bus does not answer; the game starts without it.\n");
  }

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
  platform::note_window_connection(window_connection_fd(shell));
  const bool exit_early = exit_after_first_frame();
  while (true) {
    poll_window_events(shell);
    if (run_player(task, shell) == Poll::Ready) break;
    swap_window(shell);
    if (exit_early && task.frames_presented > 0) {
      std::fflush(stdout);
      platform::log_first_frame();
      platform::end_process_now(task.exit_status);
    }
  }
  // With its display lost nothing of the window system can be let go of: the game has ended and saved, and
  // the process ends here.
  if (display::connection_lost()) {
    std::fflush(nullptr);
    platform::end_process_now(task.exit_status);
  }
  platform::mark_end_progress();
  close_window_shell(shell);
  platform::end_watch_done();
  // The process's own exit may wait for a thread held by a disk; the next launch does not.
  platform::let_go_of_the_run(task.exit_status);
  return task.exit_status;
}

}  // namespace quarn
