#include "player_task.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <string_view>
#include <system_error>
#include <thread>

#include "assets/builtin_cart_bundle.h"
#include "assets/cartridge_load.h"
#include "display/dropped_files.h"
#include "display/player_memory.h"
#include "display/vanished_window.h"
#include "host/launch_args.h"
#include "host_slots.h"
#include "licence_notice.h"
#include "platform/fatal_error.h"
#include "platform/gamepad_sdl.h"
#include "platform/detached.h"
#include "platform/display_awake.h"
#include "platform/end_request.h"
#include "platform/end_watch.h"
#include "platform/opener.h"
#include "platform/player_module_check.h"
#include "platform/save_file.h"
#include "platform/stage_log.h"
#include "platform/supervisor.h"
#include "platform/terminal.h"
#include "platform/test_hold.h"
#include "quarn/end_signals.h"
#include "quarn/end_work.h"
#include "qvn.h"
#include "szorbix/entry.h"
#include "user_dir.h"

namespace quarn {

using platform::fatal_error;
using platform::log_stage;

namespace {

// The engine on the device that answered: the mailbox service sets its gains, it gets the cartridge's mix,
// and the minimised probe, which only matters to it, runs. Without a device, none of that.
void attach_audio(PlayerTask& task, audio::OpenedAudioDevice device) {
  task.audio = audio::attach_audio_engine(std::move(device), task.memory.get(), task.audio_enable);
  if (task.audio.has_stream()) {
    host_slots().music_gain = task.audio.music_gain;
    host_slots().second_gain = task.audio.second_gain;
    // The rate records and the scope header were written as the sink opened, before its thread started.
    task.audio.send(audio::SetMix{task.project.mix_config});
  }
  task.iconic.off = !task.audio.has_stream();
}

// Runs a step of the end that writes on the user's disk (the game's saves, the host's) on a thread of its own
// and waits for it. The main thread is then never inside a call the disk holds: a process whose main thread
// waits in the kernel for a disk that does not answer cannot end, and so could neither close its window nor
// end when the end's watch cuts it. Each call the step finishes counts as the end's progress.
void run_disk_step(const std::function<void()>& step) {
  try {
    std::thread worker([&step] {
      keep_end_signals_off_this_thread();
      const EndWorkThread end_work;
      step();
    });
    worker.join();
  } catch (const std::system_error&) {
    step();  // no thread to spare: the step runs here, as it would have
  }
}

}  // namespace

void start_up(PlayerTask& task, WindowShell& shell) {
  log_stage("window_ready");
  // The notices' font renderer and font are loaded beside the rest of start-up: once the game runs, a notice
  // opens no file.
  task.notice_renderer = std::make_unique<display::NoticeRenderer>();
  std::future<void> font_loaded = std::async(std::launch::async, &display::NoticeRenderer::load_font,
                                             task.notice_renderer.get(), display_scale_factor(shell));
  // The pads start here, before the game's first tick: the game looks then for a FIRE held while it loaded.
  task.pad_service = platform::init_gamepads(task.gamepads);

  // The memory and the cartridge, unless they were begun while the window opened.
  EarlyStart early = task.early_start.valid() ? task.early_start.get() : EarlyStart{};
  task.memory = early.memory ? std::move(early.memory) : allocate_console_memory();

  task.display_options = parse_display_options(task.arguments);
  print_display_warnings(task.display_options);

  CartridgeLoad cartridge =
      early.loaded ? std::move(early.cartridge)
                   : load_cartridge(task.arguments, builtin_cart_bundle(), task.memory.get(), std::cout);
  if (cartridge.fatal) fatal_error(*cartridge.fatal);
  // A cartridge that cannot be loaded is said where the player was launched, shown in the window once it
  // runs, and ends the run as failed; the player still runs, with no cartridge files.
  if (cartridge.not_loaded) {
    platform::say_on_terminal(*cartridge.not_loaded + "\n");
    task.exit_status = platform::kFailedRunStatus;
    platform::report_to_supervisor(platform::kReportCartridgeNotLoaded);
  }
  std::cout << early.out << std::flush;
  task.cart_files = std::move(cartridge.files);
  task.project = std::move(cartridge.project);
  log_stage("assets_loaded");

  // The user directory and its music folder; the mailbox service names folders inside it. The music folder
  // is made beside the frame loop, where its listings are: its disk may never answer.
  task.user_directory = user_data_dir();
  task.music_directory = task.user_directory / "music";
  task.music_queue.folder_to_make = true;
  task.user_directory_text = task.user_directory.string();
  host_slots().user_directory = task.user_directory_text;
  host_slots().open_folder = [](const std::string& folder) { (void)platform::open_with_desktop(folder); };
  host_slots().beside_frame_loop = platform::run_detached;
  host_slots().keep_display_awake = platform::keep_display_awake;

  // A run killed between a copy's naming and its rename left the copy: it goes before the files are read,
  // as the runtime's own go when it is bound.
  platform::remove_abandoned_saves(task.user_directory, {display::kPlayerMemoryFile, kLicenceNoticeFile});
  const std::filesystem::path memory_path = task.user_directory / display::kPlayerMemoryFile;
  task.display = display::make_display_state(memory_path, display::load_player_memory(memory_path),
                                             task.project.scale_mode, task.display_options.scale);

  // Nothing in start-up reads the licence notice: it is written while audio and video start, unless the
  // file already holds it.
  if (!licence_notice_in_place(task.user_directory)) {
    task.licence_written = std::async(std::launch::async, write_licence_notice, task.user_directory);
  }

  log_stage("audio_initializing");
  task.audio_enable = std::make_shared<std::atomic<bool>>(true);
  // The output device opens while the video backend is built on this thread: neither needs the other,
  // and a sound server can take as long to answer as the shaders take to compile. The engine is attached
  // here, once the device has answered.
  const auto audio_deadline = std::chrono::steady_clock::now() + kAudioOpenBound;
  std::shared_ptr<AudioOpen> audio_open = begin_audio_open();
  const std::optional<std::string> video_error = video::start_video(task.video, task.arguments);
  std::optional<audio::OpenedAudioDevice> device = wait_for_audio_open(*audio_open, audio_deadline);
  attach_audio(task, device ? std::move(*device) : nullptr);
  // A device that has not answered is attached by the frame loop when it does.
  if (!device) task.audio_open = std::move(audio_open);
  task.iconic_query = display::x11_iconic_query(shell);

  if (auto error = task.licence_written.valid() ? task.licence_written.get() : std::nullopt) {
    std::cerr << "[QVN] The licence notice could not be written in " << task.user_directory.string() << ": "
              << *error << std::endl;
  }
  if (video_error) fatal_error(*video_error);

  // From here on the cartridge's requests are served.
  host_slots().memory = task.memory.get();
  host_slots().cart_files = task.cart_files;

  qvn_host_set_paths(task.user_directory_text.c_str(), ".");
  qvn_host_attach(task.memory.get());
  log_stage("runtime_paths_bound");

  SystemBlock& sys = system_block(task.memory.get());
  sys.vsync = 0;
  sys.neon_active = video::is_neon(task.video.backend) ? 1 : 0;
  sys.host_os = 2;

  auto launch_block = build_launch_block(collect_launch_pairs(task.arguments));
  std::memcpy(task.memory.get() + QUARN_LAUNCH_BLOCK_OFFSET, launch_block.data(), launch_block.size());

  const display::WindowPort port = display::shell_window_port(shell);
  if (task.display_options.fullscreen) display::set_fullscreen(task.display, task.memory.get(), port, true);

  // From here on the game has something to save: a lost display ends it through its own end.
  display::note_game_started();
  log_stage("cart_init");
  // The game reads its launch options as it starts, and says there which it ignores: the supervisor shows
  // those lines on the terminal of the launch as well, as the host's own warnings about the command line.
  cart_init();
  display::apply_display_state(task.display, task.memory.get(), port);

  task.ticks = TickState{};
  task.last_page = 0;
  task.last_time = shell_time();
  task.stats = FrameStatsWindow{};
  task.rates = FrameRates{};
  task.notice = display::Notice{};
  // Whoever started the game from a desktop launcher sees no terminal: the window says it, until it closes.
  if (cartridge.not_loaded) task.notice.lasting = *cartridge.not_loaded;

  // The first frame waits most of a tick for its tick to come due. The graphics driver builds the code of a
  // draw the first time it meets it, which would otherwise make the first present slow, and would look for
  // it in its shader cache on the user's disk while the game runs: it does so now, in that wait, for both
  // video paths and the notice, with the rectangle the first frame will most likely present into (the frame
  // clears the window before it presents, so nothing drawn here is seen).
  font_loaded.wait();
  const SizeF drawable = drawable_size(shell);
  if (!display::connection_lost()) {
    video::prime_video(task.video, picture_rect_for(task.memory.get(), display::effective_mode(task.display),
                                                    drawable.w, drawable.h, display_scale_factor(shell)));
    task.notice_renderer->prepare_drawing(drawable, display_scale_factor(shell), shell_time());
  }

  log_stage("running");
  display::hand_off_player_memory_saves();
}

void attach_late_audio(PlayerTask& task) {
  if (!task.audio_open) return;
  std::optional<audio::OpenedAudioDevice> device = take_answered_audio(*task.audio_open);
  if (!device) return;
  task.audio_open.reset();
  if (!*device) return;  // it answered that there is no device: the game stays as it was told
  attach_audio(task, std::move(*device));
  if (!task.audio.has_stream()) return;
  platform::say_on_terminal("[QVN] The sound device answered; the game has sound now.\n");
  // The music the game asked for meanwhile was answered "no audio": it starts now.
  resume_unheard_music(task.memory.get(), *task.cart_files, task.music_directory,
                       MusicOutput{true, [&task](audio::AudioCommand c) { task.audio.send(std::move(c)); }},
                       task.music_queue);
}

void shut_down(PlayerTask& task, WindowShell& shell) {
  // However the end came (the close button, the game's quit, an ending signal, a lost display), it is
  // watched from here on; each step below is progress.
  platform::begin_end(platform::EndCause::Quit);
  // A sound device that answers from now on is closed on its own thread, never attached.
  if (task.audio_open) give_up_audio_open(*task.audio_open);
  task.audio_open.reset();
  run_disk_step(cart_end);
  platform::note_cartridge_saved();
  // The window's centre is asked here, on the window's thread, and saved with the host's other saves still
  // handed to their writer, which the step after writes out.
  display::remember_window_centre(task.display, task.memory.get(), display::shell_window_port(shell));
  run_disk_step(display::finish_player_memory_saves);
  platform::note_game_saved(task.exit_status);
  platform::release_display_awake();
  log_stage("shutdown");
  if (std::optional<std::string> line = display::unfinished_imports_line(task.imports)) std::cout << *line << std::endl;
  task.notice = display::Notice{};
  task.notice_renderer.reset();  // its GL objects go while the context is still there
  task.video = video::VideoState{};
  platform::mark_end_progress();
  task.music_queue = MusicQueue{};  // a song still loading is let go of: its disk may never answer
  const bool audio_ended = task.audio.release();
  platform::mark_end_progress();
  task.audio_enable.reset();
  task.user_directory_text.clear();
  task.music_directory.clear();
  task.user_directory.clear();
  task.project = ProjectConfig{};
  task.cart_files.reset();
  host_slots().memory = nullptr;  // nothing may serve the mailboxes of a freed block
  task.arguments.clear();
  // A sound worker left behind in a stalled device may be in the middle of a period it renders from the
  // console memory: the memory then stays for it (the process is ending), never freed under it.
  if (audio_ended) {
    task.memory.reset();
  } else {
    (void)task.memory.release();
  }
  task.pad_service = platform::GamepadService{};
  platform::mark_end_progress();
  platform::hold_for_test("released");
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
