#include <time.h>

#include <cerrno>
#include <iostream>
#include <optional>
#include <span>
#include <string>

#include "frame_loop.h"

#include "display/dropped_files.h"
#include "display/vanished_window.h"
#include "host/mailbox_service.h"
#include "host/music_mailbox.h"
#include "host_slots.h"
#include "input/input_registers.h"
#include "qvn.h"
#include "platform/capture.h"
#include "platform/fatal_error.h"
#include "platform/gamepad.h"
#include "platform/test_hold.h"
#include "player_task.h"
#include "szorbix/entry.h"

namespace quarn {

namespace {

// Sleeps the whole span; a signal only interrupts it for the time already slept.
void sleep_ns(uint64_t ns) {
  timespec left{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Prints a notice on standard output and shows it over the picture.
void show_notice(PlayerTask& task, const FrameShell& shell, const std::string& text) {
  std::cout << text << std::endl;
  display::set_notice(task.notice, text, shell.clock());
}

}  // namespace

FrameShell window_frame_shell(PlayerTask& task, WindowShell& shell) {
  FrameShell f;
  f.clock = shell_time;
  f.sleep = sleep_ns;
  f.quit_requested = [&shell] { return quarn::quit_requested(shell); };
  f.shut_down = [&task, &shell] { quarn::shut_down(task, shell); };
  f.events = &shell.events;
  f.mouse = &shell.mouse;
  f.update_cursor = [&shell](uint8_t* memory, input::MouseState& mouse, bool escape_pressed) {
    input::update_cursor(memory, mouse, escape_pressed, shell);
  };
  f.window = display::shell_window_port(shell);
  f.backend_request = [&task](int32_t& request, const PictureRect& rect, uint8_t* memory) {
    video::apply_backend_request(task.video, request, rect, memory);
  };
  f.toggle_backend = [&task](const PictureRect& rect, uint8_t* memory) {
    video::toggle_video_backend(task.video, rect, memory);
  };
  f.display_lost = [] {
    platform::hold_for_test("draw");
    return display::connection_lost();
  };
  f.clear = [&shell] { clear_window_black(shell); };
  f.present = [&task](const video::PresentRequest& request, uint8_t* memory) {
    return video::present_or_fall_back(task.video, request, memory);
  };
  f.capture = [&task] { (void)platform::capture_png(task.video.backend); };
  f.draw_notice = [&task, &shell] { display::draw_notice(*task.notice_renderer, task.notice, shell); };
  return f;
}

FrameGame builtin_frame_game() { return FrameGame{cart_update, cart_draw}; }

void run_frame(PlayerTask& task, WindowShell& shell) {
  run_frame(task, window_frame_shell(task, shell), builtin_frame_game());
}

void run_frame(PlayerTask& task, const FrameShell& shell, const FrameGame& game) {
  HostSlots& slots = host_slots();
  if (shell.quit_requested() || slots.quit) {
    shell.shut_down();
    task.state = TaskState::Completed;
    return;
  }

  if (uint64_t ns = pacing_sleep_ns(task.ticks, shell.clock() - task.last_time)) shell.sleep(ns);
  attach_late_audio(task);

  double t = shell.clock();
  task.frame_start = t;
  double dt = t - task.last_time;
  task.last_time = t;

  uint8_t* memory = task.memory.get();
  SystemBlock& sys = system_block(memory);
  const display::WindowPort& port = shell.window;
  const ShellEvents& events = *shell.events;

  // A change of the minimised state reaches the audio engine, which then holds the music.
  uint8_t iconic = display::probe_window_iconic(task.iconic, t, task.iconic_query);
  if (iconic != 2 && task.audio.has_stream()) task.audio.minimised->store(iconic == 1);

  // The keys and text as far as this frame takes them: a second press of a key waits for a frame after the
  // tick that saw its first one.
  const ShellEvents& typed = input::take_frame_keys(task.keys, events);
  const std::span<const ShellKeyEvent> keys = typed.keys;
  input::scan_keys(task.keys, keys);
  input::append_typed_text(task.text, typed);
  platform::poll_gamepads(task.pad_service, task.gamepads);

  serve_host_mailboxes();
  // What the window manager made of the window since the last frame, before the game's keys act on it.
  display::follow_window_changes(task.display, memory, port);

  if (!task.project.import_rules.empty()) {
    sys.import_counter += display::serve_dropped_files(task.imports, events.dropped_files, task.user_directory,
                                                       task.project.import_rules, std::cout);
  }

  const ScaleMode mode = display::effective_mode(task.display);
  const SizeF drawable = port.drawable_size();
  task.picture = picture_rect_for(memory, mode, drawable.w, drawable.h, port.scale_factor());

  shell.update_cursor(memory, task.mouse, key_pressed_this_frame(keys, SDL_SCANCODE_ESCAPE));
  input::map_mouse(task.mouse, *shell.mouse, events, task.picture.x, task.picture.y,
                   task.picture.w / task.picture.picture_w, task.picture.h / task.picture.picture_h);

  if (task.display.request_state != display::WindowRequestState::Pending) {
    if (std::optional<std::string> text = display::shrink_notice(task.display, task.picture)) show_notice(task, shell, *text);
  }

  shell.backend_request(slots.video_backend_request, task.picture, memory);
  // Control (or Super) and Shift as each press came with them: by the time a long frame looks, they may be up.
  if (chord_pressed_this_frame(keys, SDL_SCANCODE_N)) shell.toggle_backend(task.picture, memory);
  if (chord_pressed_this_frame(keys, SDL_SCANCODE_F)) {
    slots.fullscreen_request = sys.fullscreen != 0 ? 0 : 1;
  }
  // The cartridge's cycle (asked in the last frame's ticks) and the chord are two steps, not one.
  const int cycles = (slots.cycle_scale ? 1 : 0) + (chord_pressed_this_frame(keys, SDL_SCANCODE_S) ? 1 : 0);
  slots.cycle_scale = false;
  for (int i = 0; i < cycles; ++i) show_notice(task, shell, display::cycle_scale(task.display, memory, port));

  TickAdvance ticks = advance_ticks(task.ticks, dt);
  FrameRecord frame;
  for (uint32_t i = 0; i < ticks.run; ++i) {
    double before = shell.clock();
    input::write_input_registers({task.mouse, task.keys, task.gamepads, task.text}, memory);
    qvn_input_begin_frame();
    game.update(kTickStep);
    platform::count_update_for_test();
    frame.update_time += shell.clock() - before;
  }

  if (ticks.total >= 1) {
    double before = shell.clock();
    qvn_input_end_frame();
    uint32_t page = choose_draw_page(sys.buffer_mode, sys.buffer_ready, sys.buffer_locked, task.last_page);
    task.last_page = page;
    qvn_host_select_framebuffer(page);
    game.draw();
    sys.buffer_ready = page;
    frame.draw_time = shell.clock() - before;
  }
  frame.ticks_run = ticks.run;
  frame.drew = ticks.total >= 1 ? 1 : 0;
  frame.frame_time = dt < kMaxFrameTime ? dt : kMaxFrameTime;

  serve_music_mailbox(memory, *task.cart_files, task.music_directory,
                      MusicOutput{task.audio.has_stream(), [&task](audio::AudioCommand c) { task.audio.send(std::move(c)); }},
                      task.music_queue);

  sys.buffer_locked = locked_page(sys.buffer_mode, sys.buffer_ready);

  // Nothing is drawn on a lost display, nor asked of its window; the next frame ends the game.
  if (!shell.display_lost || !shell.display_lost()) {
    shell.clear();
    // While the first window fitting waits for its size, nothing is presented.
    if (task.display.request_state != display::WindowRequestState::Pending) {
      const video::PresentRequest request = video::make_present_request(memory, task.picture, sys.buffer_locked);
      if (auto fatal = shell.present(request, memory)) platform::fatal_error(*fatal);
      ++task.frames_presented;
      if (slots.capture) {
        slots.capture = false;
        shell.capture();
      }
    }
    shell.draw_notice();
    if (display::apply_cart_display_requests(memory, task.display, port, slots)) {
      input::release_all_keys(task.keys);
    }
    display::apply_display_state(task.display, memory, port);
  }

  record_frame(task.stats, task.rates, frame, shell.clock() - task.frame_start);
  sys.fps = task.rates.fps;
  sys.fps_uncapped = task.rates.fps_uncapped;
}

}  // namespace quarn
