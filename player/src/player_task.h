// The player's main task: built by start-up on the first poll, then one frame per poll of the window shell,
// then shutdown. Owns everything the player builds, from start-up until shutdown.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/cart_files.h"
#include "audio_open.h"
#include "display/display_state.h"
#include "display/dropped_files.h"
#include "display/iconic_probe.h"
#include "display/notice.h"
#include "display_options.h"
#include "early_start.h"
#include "host/music_mailbox.h"
#include "input/gamepad_state.h"
#include "platform/gamepad.h"
#include "input/key_scan.h"
#include "input/mouse.h"
#include "input/typed_text.h"
#include "quarn/audio/sink.h"
#include "quarn/project_config.h"
#include "quarn/console_memory_block.h"
#include "quarn/picture_scale.h"
#include "tick_pacing.h"
#include "video/video_backend.h"
#include "window_shell.h"

namespace quarn {

enum class TaskState { NotStarted, Running, Completed };
enum class Poll { Pending, Ready };

struct PlayerTask {
  TaskState state = TaskState::NotStarted;
  ConsoleMemoryBlock memory;
  std::vector<std::string> arguments;  // the command line, program name first; set before the first poll
  // The console memory and cartridge, when they were begun beside the window's opening; without it
  // start-up does that work itself.
  std::future<EarlyStart> early_start;
  std::future<std::optional<std::string>> licence_written;  // the licence notice file, written beside the audio and video start
  DisplayOptions display_options;
  SharedCartFiles cart_files;
  ProjectConfig project;
  std::filesystem::path user_directory;
  std::filesystem::path music_directory;
  std::string user_directory_text;  // as handed to the runtime
  std::shared_ptr<std::atomic<bool>> audio_enable;  // set at start; the host never clears it
  audio::AudioEngineHandle audio;                     // without an output stream when there is no device
  std::shared_ptr<AudioOpen> audio_open;              // the device's open, when it has not answered yet
  MusicQueue music_queue;                             // play requests whose songs have not reached the engine
  display::ImportQueue imports;                       // dropped files being copied beside the frame loop
  video::VideoState video;  // the presentation path, the choice made at start, the fallback flag

  // Input gathered from the window and the pads, written into the registers every tick.
  input::KeyScanState keys;
  input::MouseState mouse;
  input::TextQueue text;
  GamepadState gamepads;
  platform::GamepadService pad_service;

  // The window around the picture: scale sources, fitting, fullscreen, the minimised probe, the notice.
  display::DisplayState display;
  display::IconicProbe iconic;
  display::IconicQuery iconic_query;
  display::Notice notice;
  std::unique_ptr<display::NoticeRenderer> notice_renderer;

  // Frame loop.
  TickState ticks;
  uint32_t last_page = 0;
  double last_time = 0;
  double frame_start = 0;
  FrameStatsWindow stats;
  FrameRates rates;
  PictureRect picture;  // this frame's picture rectangle
  uint64_t frames_presented = 0;  // frames whose picture went to the window

  // The status the run ends with: platform::kFailedRunStatus when the cartridge given could not be loaded.
  int exit_status = 0;
};

// One poll of the main task by the window shell: start-up on the first, a frame on every later one, and
// shutdown once a quit was asked for. Ready after shutdown.
Poll run_player(PlayerTask& task, WindowShell& shell);

// Internals of the task, exposed for the frame loop and its tests.
void start_up(PlayerTask& task, WindowShell& shell);
void shut_down(PlayerTask& task, WindowShell& shell);
void run_frame(PlayerTask& task, WindowShell& shell);
// The audio engine on a device that answered late, once it has: the frame loop looks every frame, without
// waiting, and says once that the game has sound now.
void attach_late_audio(PlayerTask& task);

}  // namespace quarn
