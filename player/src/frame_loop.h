// One frame of the player: input, the cartridge's requests, fixed-rate ticks, at most one draw, the present
// and the window's display requests. The loop reaches the desktop, the clock and the game only through the
// two small records below, so its rules can be checked with a fake shell and a stub game.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "display/window_port.h"
#include "input/mouse.h"
#include "quarn/picture_scale.h"
#include "video/present_request.h"
#include "window_shell.h"

namespace quarn {

struct PlayerTask;

// What the frame loop asks of the window shell, the clock and the video path.
struct FrameShell {
  std::function<double()> clock;                 // seconds, monotonic
  std::function<void(uint64_t ns)> sleep;         // the whole span, also across signals
  std::function<bool()> quit_requested;           // the close button
  std::function<void()> shut_down;                // runs the task's shutdown
  const ShellEvents* events = nullptr;            // gathered since the previous poll
  const ShellMouse* mouse = nullptr;
  // Follows the cartridge's pointer requests (grab, visibility); Escape pressed this frame lets the pointer go.
  std::function<void(uint8_t* memory, input::MouseState& mouse, bool escape_pressed)> update_cursor;
  display::WindowPort window;
  // The cartridge's backend request slot, and the hot key's switch.
  std::function<void(int32_t& request, const PictureRect& rect, uint8_t* memory)> backend_request;
  std::function<void(const PictureRect& rect, uint8_t* memory)> toggle_backend;
  // True once the connection to the display is lost: nothing more is drawn (the next poll ends the game).
  std::function<bool()> display_lost;
  std::function<void()> clear;  // the window to opaque black
  // Presents one frame (falling back to the CPU path where that is allowed); the fatal text when it cannot.
  std::function<std::optional<std::string>(const video::PresentRequest& request, uint8_t* memory)> present;
  std::function<void()> capture;      // a PNG of the presented picture
  std::function<void()> draw_notice;  // the current notice over the picture
};

// The cartridge's two entry points the loop steps.
struct FrameGame {
  std::function<void(float step)> update;
  std::function<void()> draw;
};

// The shell of the player's window, the real clock and the task's video path.
FrameShell window_frame_shell(PlayerTask& task, WindowShell& shell);
// The built-in game.
FrameGame builtin_frame_game();

// One frame over the given shell and game.
void run_frame(PlayerTask& task, const FrameShell& shell, const FrameGame& game);

}  // namespace quarn
