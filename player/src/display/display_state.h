// The frame loop's window and picture-scale state: the four sources of the scale mode, the player memory,
// the first fitting of the window to the picture and the watch that lets a fullscreen switch settle.
// Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "display/player_memory.h"
#include "display/window_port.h"
#include "host_slots.h"
#include "quarn/picture_scale.h"

namespace quarn::display {

enum class WindowRequestState : uint32_t {
  Unfitted = 0,  // the window has not been fitted to the picture yet
  Pending = 1,   // the first fitting asked for a size; no picture is presented until it settles
  Settled = 2,   // the first fitting is done, or the player was fullscreen when it was due
};

struct DisplayState {
  std::filesystem::path memory_path;  // where the player memory is saved

  bool settle_active = false;  // a fullscreen switch waits for the window to change size
  SizeF settle_size;           // window units just after the switch was asked for
  uint32_t settle_frames_left = 0;
  // A fullscreen switch was asked for and the window manager has not yet been seen to carry it out: until it
  // is, the system block says what was asked.
  bool switch_pending = false;
  bool switch_asked = false;       // what the last switch asked for
  uint32_t changes_awaited = 0;  // changes of the window's state the switches asked for will make

  WindowRequestState request_state = WindowRequestState::Unfitted;
  uint32_t request_frames_left = 0;
  SizeF requested_size;  // window units

  // The scale sources, lowest rank first.
  std::optional<ScaleMode> project_scale;
  std::optional<ScaleMode> memory_scale;  // always written together with memory.scale_mode
  std::optional<ScaleMode> command_line_scale;
  std::optional<ScaleMode> cart_scale;

  PlayerMemory memory;

  SizeF last_applied_picture;
  std::optional<ScaleMode> last_applied_mode;  // absent until the first fitting
  bool was_shrunk = false;                     // the last picture rectangle was ShrunkToFit
};

DisplayState make_display_state(std::filesystem::path memory_path, PlayerMemory memory,
                                std::optional<ScaleMode> project_scale,
                                std::optional<ScaleMode> command_line_scale);

// The cartridge's request, else the command line, else the player memory, else the project; PixelPerfect
// when none is present.
ScaleMode effective_mode(const DisplayState& state);

// Writes the memory to its path; a failure prints one "[QVN] The <what> could not be remembered in ..." line
// on standard error, naming the setting that was being remembered. While the frame loop runs the write is
// handed to a writer of its own (a frame never waits for the disk): the newest memory is the one written,
// and a failed write is kept and tried again.
void save_player_memory(const DisplayState& state, std::string_view what);
// The frame loop runs: from here on the memory is handed to the writer.
void hand_off_player_memory_saves();
// The run's end: the writer stops once the write under way is over, what it still held is written at once,
// and so is every later save.
void finish_player_memory_saves();
inline constexpr std::string_view kRememberScale = "picture scale";
inline constexpr std::string_view kRememberWindowSize = "window size";
inline constexpr std::string_view kRememberWindowPosition = "window position";

// 97% of the monitor under the window (else of the primary display), else the fallback.
SizeF usable_display_size(const WindowPort& port, SizeF fallback);
// 97% of a monitor's width and height, whole pixels, at least 1.
SizeF usable_monitor_size(const Monitor& monitor);

// The window size (window units) that shows a picture_w x picture_h picture at the largest whole multiple up
// to `limit` that fits in `usable`, in whole device pixels per picture pixel; smaller than one times when
// even that does not fit.
SizeF fit_window_size(float picture_w, float picture_h, SizeF usable, unsigned limit, float s);

// Asks for fullscreen (or for leaving it) and starts the settle watch. The system block's fullscreen flag,
// the one answer the host's hot key and the game both read, says what was asked at once; once the window
// manager has carried the switch out, what the window became (follow_window_state). Without a window
// manager that carries fullscreen out nothing is asked, and the flag says windowed.
void set_fullscreen(DisplayState& state, uint8_t* memory, const WindowPort& port, bool on);

// After the window manager changed the window's state `changes` times (or went away, or came): the system
// block's flag says what the window is, unless a switch asked for is still on its way (an earlier switch
// being carried out first) with a window manager there to carry it out.
void follow_window_state(DisplayState& state, uint8_t* memory, const WindowPort& port, uint32_t changes);
// follow_window_state when the window manager changed the window's state since the last look. The frame
// loop looks before the game's ticks, so a key pressed after the change acts on it.
void follow_window_changes(DisplayState& state, uint8_t* memory, const WindowPort& port);

// Carries out the cartridge's (and the hot key's) fullscreen request and the cartridge's scale request from
// the slots, resetting them. True when fullscreen was switched: the caller releases every held key.
bool apply_cart_display_requests(uint8_t* memory, DisplayState& state, const WindowPort& port, HostSlots& slots);

// Fits the window to the effective mode and the picture size when either changed; the first fitting places
// the window where it was last left.
void apply_display_state(DisplayState& state, uint8_t* memory, const WindowPort& port);

// Ends the Pending state once the window took the requested size or three frames passed, remembering the
// launch size.
void settle_window_request(DisplayState& state, const WindowPort& port);

// Steps the scale mode (PixelPerfect, AspectFit, Stretch, Fixed 1.. up to what fits), remembers it and
// returns the notice text describing it.
std::string cycle_scale(DisplayState& state, uint8_t* memory, const WindowPort& port);

// At quit: remembers the windowed window's centre when it moved.
void remember_window_centre(DisplayState& state, const uint8_t* memory, const WindowPort& port);

// The shrink notice for this frame's rectangle: the text when the picture has just become ShrunkToFit.
// Nothing while the first fitting is pending (and was_shrunk is then left alone).
std::optional<std::string> shrink_notice(DisplayState& state, const PictureRect& rect);

}  // namespace quarn::display
