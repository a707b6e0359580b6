#include "player_task.h"

#include <cstdio>

#include "host_slots.h"
#include "platform/fatal_error.h"
#include "platform/stage_log.h"
#include "szorbix/entry.h"

namespace quarn {

WindowConf window_conf() {
  WindowConf conf;
  conf.title = "Sorvan Zorbix";
  conf.width = 1280;
  conf.height = 720;
  conf.class_name = "szorbix";
  return conf;
}

void start_up(PlayerTask& task, WindowShell& shell) {
  (void)shell;
  log_stage("window_ready");

  task.memory = allocate_console_memory();

  task.display_options = parse_display_options(task.arguments);
  print_display_warnings(task.display_options);

  log_stage("assets_loaded");
  log_stage("audio_initializing");

  if (auto error = video::start_video(task.video, task.arguments)) fatal_error(*error);

  host_slots().memory = task.memory.get();
  log_stage("runtime_paths_bound");

  SystemBlock& sys = system_block(task.memory.get());
  sys.vsync = 0;
  sys.neon_active = video::is_neon(task.video.backend) ? 1 : 0;
  sys.host_os = 2;

  log_stage("cart_init");
  cart_init();

  task.ticks = TickState{};
  task.last_page = 0;
  task.last_time = shell_time();
  task.stats = FrameStatsWindow{};
  task.rates = FrameRates{};

  log_stage("running");
}

void shut_down(PlayerTask& task, WindowShell& shell) {
  (void)shell;
  cart_end();
  log_stage("shutdown");
  task.video = video::VideoState{};
  host_slots().memory = nullptr;
  task.arguments.clear();
  task.memory.reset();
}

Poll run_player(PlayerTask& task, WindowShell& shell) {
  switch (task.state) {
    case TaskState::NotStarted:
      start_up(task, shell);
      task.state = TaskState::Running;
      run_frame(task, shell);
      break;
    case TaskState::Running:
      run_frame(task, shell);
      break;
    case TaskState::Completed:
      break;
  }
  return task.state == TaskState::Completed ? Poll::Ready : Poll::Pending;
}

}  // namespace quarn
