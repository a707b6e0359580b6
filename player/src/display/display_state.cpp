/*
 * Keeps the window and the picture scale in step with the console's system block and the player
 * memory. Each frame, apply_display_state first takes in the fullscreen changes the window port
 * reports, then settles the first fitting's size request and waits out a fullscreen switch. It
 * refits the window only when the effective mode or the picture size changed. set_fullscreen and
 * follow_window_state share the pending-switch counters in DisplayState. The remember functions
 * and cycle_scale store the player memory through save_player_memory, which writes to disk
 * directly or hands the write to a writer that is never destroyed, depending on a file-level flag.
 */
#include "display/display_state.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>

#include "platform/save_file.h"
#include "quarn/console_memory.h"
#include "quarn/save_writer.h"

namespace quarn::display {

namespace {

// Frames apply_display_state waits after a fullscreen switch while the window keeps its size from
// before the switch; past them the fitting goes on anyway.
constexpr uint32_t kSettleFrames = 30;
// Frames settle_window_request waits for the window to take the first fitted size before it
// settles regardless.
constexpr uint32_t kRequestFrames = 3;

// The system block lies at a fixed offset inside the console memory; the caller must pass the
// start of that memory.
const SystemBlock& sys_of(const uint8_t* memory) {
  return *reinterpret_cast<const SystemBlock*>(memory + QUARN_SYSTEM_BLOCK_OFFSET);
}

// Sizes within one window unit count as equal, which absorbs rounding of fractional window units.
bool within_one(float a, float b) { return std::fabs(a - b) < 1.0f; }

// Rounded (halves away from zero) into the unsigned 32-bit range; NaN gives `nan_value`.
uint32_t round_to_u32(double v, uint32_t nan_value) {
  if (std::isnan(v)) return nan_value;
  v = std::round(v);
  if (v <= 0.0) return 0;
  // Values at or past the limits saturate; e.g. 2.5 gives 3, -0.4 gives 0 and 5e9 gives
  // UINT32_MAX.
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  v = std::round(v);
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// Clamped into the signed 32-bit range and truncated; a desktop coordinate may be negative.
int32_t to_i32_coordinate(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// A window corner one pixel inside, as the monitor lookup takes it.
int64_t inside_point(int32_t coordinate) { return std::min<int64_t>(int64_t{coordinate} + 1, INT32_MAX); }

// Looks up the monitor holding the point one pixel inside the window's top-left corner, and falls
// back to the primary display when no monitor holds it.
std::optional<Monitor> monitor_under_window(const MonitorList& monitors, PointI position) {
  if (auto m = monitor_at(monitors, inside_point(position.x), inside_point(position.y))) return m;
  return primary_display(monitors);
}

// The switch is on the normalized kind, but the Fixed step reads the factor as stored. With
// largest_fit 3 the cycle runs Fixed 1, then 2, then 3, then PixelPerfect; the final return is
// reached only for a kind outside the enum.
ScaleMode next_mode(ScaleMode current, unsigned largest_fit) {
  switch (normalized(current).kind) {
    case ScaleKind::PixelPerfect: return ScaleMode::aspect_fit();
    case ScaleKind::AspectFit: return ScaleMode::stretch();
    case ScaleKind::Stretch: return ScaleMode::fixed(1);
    case ScaleKind::Fixed:
      return current.factor < largest_fit ? ScaleMode::fixed(static_cast<uint8_t>(current.factor + 1))
                                          : ScaleMode::pixel_perfect();
  }
  return ScaleMode::pixel_perfect();
}

// Restore uses the remembered centre, CentreOnMonitor centres on the monitor under the window, and
// KeepCentre keeps the centre of the window's old drawable area.
enum class Placement { Restore, CentreOnMonitor, KeepCentre };

// Resizes the window to `target` (window units) and moves it as `placement` says.
void resize_and_place(const DisplayState& state, const WindowPort& port, SizeF target, float s,
                      Placement placement) {
  // Taken before set_size, so KeepCentre measures from the size the window had before this resize.
  const SizeF old_drawable = port.drawable_size();
  // The target is multiplied by s and rounded; the result is at least 1 on each side, and a NaN
  // product also gives 1.
  const uint32_t nw = std::max<uint32_t>(round_to_u32(double{target.w} * s, 1), 1);
  const uint32_t nh = std::max<uint32_t>(round_to_u32(double{target.h} * s, 1), 1);
  port.set_size(nw, nh);

  const MonitorList monitors = port.monitors ? port.monitors() : MonitorList{};
  const PointI position = port.position();
  std::optional<Monitor> monitor;
  if (placement == Placement::Restore) {
    // Restore is chosen only when window_centre is present, as apply_display_state checks, so the
    // dereference holds.
    const auto [cx, cy] = *state.memory.window_centre;
    monitor = monitor_at(monitors, cx, cy);
    // A centre on a monitor that is gone: centre on the monitor under the window instead.
    if (!monitor) placement = Placement::CentreOnMonitor;
  }
  if (!monitor) monitor = monitor_under_window(monitors, position);
  // Without any monitor, the window keeps its new size wherever it already is.
  if (!monitor) return;

  // Monitor bounds are multiplied by the monitor's scale factor, never less than 1, so that they
  // share units with nw, nh and the window position.
  const double factor = std::max(double{monitor->scale_factor}, 1.0);
  const double mx = monitor->x * factor, my = monitor->y * factor;
  const double mw = monitor->w * factor, mh = monitor->h * factor;
  double x = 0, y = 0;
  switch (placement) {
    case Placement::Restore:
      x = state.memory.window_centre->first - 0.5 * nw;
      y = state.memory.window_centre->second - 0.5 * nh;
      break;
    case Placement::CentreOnMonitor:
      // e.g. a monitor at x 0 with width 1920 and a window 640 wide gives x 640.
      x = mx + (mw - nw) * 0.5;
      y = my + (mh - nh) * 0.5;
      break;
    case Placement::KeepCentre:
      // Shifts by half the change in size: a window 640 wide growing to 960 moves 160 to the left,
      // so its centre stays put.
      x = position.x + (double{old_drawable.w} - nw) * 0.5;
      y = position.y + (double{old_drawable.h} - nh) * 0.5;
      break;
  }
  // A window larger than the monitor goes to its left (top) edge.
  x = std::max(mx, std::min(x, mx + mw - nw));
  y = std::max(my, std::min(y, my + mh - nh));
  port.set_position(to_i32_coordinate(x), to_i32_coordinate(y));
}

}  // namespace

// memory_scale starts as the memory's remembered mode, keeping the two in step; cart_scale starts
// absent until the cartridge asks for a scale.
DisplayState make_display_state(std::filesystem::path memory_path, PlayerMemory memory,
                                std::optional<ScaleMode> project_scale,
                                std::optional<ScaleMode> command_line_scale) {
  DisplayState state;
  state.memory_path = std::move(memory_path);
  state.memory_scale = memory.scale_mode;
  state.memory = std::move(memory);
  state.project_scale = project_scale;
  state.command_line_scale = command_line_scale;
  return state;
}

// The cartridge outranks the command line, which outranks the memory, which outranks the project.
ScaleMode effective_mode(const DisplayState& state) {
  return effective_scale_mode(state.cart_scale, state.command_line_scale, state.memory_scale, state.project_scale);
}

namespace {

void say_not_remembered(std::string_view what, const std::string& path, const std::string& error) {
  std::cerr << "[QVN] The " << what << " could not be remembered in " << path << ": " << error << std::endl;
}

// True from hand_off_player_memory_saves until finish_player_memory_saves; while it is false, each
// save is written on the calling thread.
bool g_memory_handed_off = false;

// Never destroyed: the program may end while a write is under way, and its end must not wait for it.
quarn::SaveWriter& memory_writer() {
  // Built once on first use and deliberately leaked. Its write stores the whole file, and its
  // failures print the same line as a direct save.
  static quarn::SaveWriter& writer = *new quarn::SaveWriter(
      [](const std::string& path, const std::vector<uint8_t>& bytes) {
        return platform::save_file_whole(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      },
      [](const std::string& path, const std::string& what, const std::string& error) {
        say_not_remembered(what, path, error);
      },
      std::chrono::seconds(10));
  return writer;
}

}  // namespace

void hand_off_player_memory_saves() { g_memory_handed_off = true; }

void finish_player_memory_saves() {
  // The flag is cleared first so that every save after this point goes straight to disk, not to
  // the stopping writer. Each item that stop returns is then written here, and failures are
  // reported.
  g_memory_handed_off = false;
  for (const quarn::SaveWriter::Held& held : memory_writer().stop()) {
    const std::string_view bytes(reinterpret_cast<const char*>(held.bytes.data()), held.bytes.size());
    if (auto error = platform::save_file_whole(held.name, bytes)) say_not_remembered(held.note, held.name, *error);
  }
}

void save_player_memory(const DisplayState& state, std::string_view what) {
  if (g_memory_handed_off) {
    const std::string text = write_player_memory(state.memory);
    // When hand_off does not accept the bytes, control falls through to the direct write below, so
    // a save is never dropped.
    if (memory_writer().hand_off(state.memory_path.string(), std::vector<uint8_t>(text.begin(), text.end()),
                                 std::string(what))) {
      return;
    }
  }
  if (auto error = store_player_memory(state.memory_path, state.memory)) {
    say_not_remembered(what, state.memory_path.string(), *error);
  }
}

SizeF usable_display_size(const WindowPort& port, SizeF fallback) {
  const MonitorList monitors = port.monitors ? port.monitors() : MonitorList{};
  const std::optional<Monitor> monitor = monitor_under_window(monitors, port.position());
  return monitor ? usable_monitor_size(*monitor) : fallback;
}

SizeF usable_monitor_size(const Monitor& monitor) {
  // Widening to 64 bits keeps the multiply from overflowing; e.g. 1920 gives 1862 (1862.4
  // floored), while 0 or 1 gives 1.
  const auto part = [](uint32_t v) { return v < 2 ? 1.0f : static_cast<float>(uint64_t{v} * 97 / 100); };
  return {part(monitor.w), part(monitor.h)};
}

SizeF fit_window_size(float pw, float ph, SizeF usable, unsigned limit, float s) {
  // k is the largest whole multiple that fits, capped at limit. A k of 0 means even one times is
  // too big for the usable area.
  const unsigned k = std::min(limit, whole_multiple_fit(pw, ph, usable.w, usable.h));
  if (k == 0) {
    // e.g. a 320x180 picture in 200x200 usable space gives r 0.625 and a 200x112 window. A
    // non-finite ratio, as from a zero-sized picture, gives 0x0.
    const float r = std::fmin(usable.w / pw, usable.h / ph);
    if (!std::isfinite(r)) return {0, 0};
    return {std::floor(pw * r), std::floor(ph * r)};
  }
  const float c = whole_multiple_pixels(k, pw, ph, usable.w, usable.h, s);
  // c is the device-pixel extent per picture pixel; dividing by s turns the result back into
  // window units.
  return {c * pw / s, c * ph / s};
}

void set_fullscreen(DisplayState& state, uint8_t* memory, const WindowPort& port, bool on) {
  // An absent fullscreen_supported callback counts as supported.
  if (port.fullscreen_supported && !port.fullscreen_supported()) {
    // Nobody would carry a switch out: the window stays as it is, windowed.
    state.switch_pending = false;
    system_block(memory).fullscreen = 0;
    return;
  }
  port.set_fullscreen(on);
  state.settle_active = true;
  state.settle_size = window_units(port);
  state.settle_frames_left = kSettleFrames;
  // The window manager carries switches out in order, each that changes the window telling of it once; a
  // switch to what the window already is (or will be) tells of nothing.
  if (state.switch_pending) {
    // While a switch is still pending, asking the opposite of the last request adds one change to
    // await, and repeating it adds none; e.g. on pending with 1 awaited, then off, leaves 2
    // awaited.
    if (on != state.switch_asked) ++state.changes_awaited;
  } else {
    const std::optional<bool> now = port.fullscreen ? port.fullscreen() : std::nullopt;
    // An unknown current state counts as one change to await, so the switch stays pending until
    // the window manager reports.
    state.changes_awaited = !now || *now != on ? 1 : 0;
  }
  state.switch_pending = state.changes_awaited > 0;
  state.switch_asked = on;
  system_block(memory).fullscreen = on ? 1 : 0;
}

void follow_window_state(DisplayState& state, uint8_t* memory, const WindowPort& port, uint32_t changes) {
  const std::optional<bool> real = port.fullscreen ? port.fullscreen() : std::nullopt;
  // Without a known window state, the pending counters and the flag are left as they are.
  if (!real) return;
  if (state.switch_pending) {
    // Subtracts without going below zero when more changes arrive than were awaited.
    state.changes_awaited -= std::min(changes, state.changes_awaited);
    // Done once every change the switches make was told of (a later one is the window manager's own), or
    // once the window is what the last switch asked for, or once the window manager is gone (nobody will
    // carry the rest out).
    if (state.changes_awaited > 0 && *real != state.switch_asked &&
        (!port.fullscreen_supported || port.fullscreen_supported())) {
      return;
    }
    state.switch_pending = false;
    state.changes_awaited = 0;
  }
  system_block(memory).fullscreen = *real ? 1 : 0;
}

void follow_window_changes(DisplayState& state, uint8_t* memory, const WindowPort& port) {
  if (!port.fullscreen_changed) return;
  const uint32_t changes = port.fullscreen_changed();
  if (changes > 0) follow_window_state(state, memory, port, changes);
}

bool apply_cart_display_requests(uint8_t* memory, DisplayState& state, const WindowPort& port, HostSlots& slots) {
  // -1 means no request; any other value asks for fullscreen when it is nonzero and for windowed
  // when it is zero.
  const bool switched = slots.fullscreen_request != -1;
  if (switched) {
    set_fullscreen(state, memory, port, slots.fullscreen_request != 0);
    slots.fullscreen_request = -1;
  }
  if (slots.scale_request != -1) {
    const int32_t n = slots.scale_request;
    // A request of 1 or more becomes a Fixed factor capped at 255 (300 gives Fixed 255); 0 or a
    // negative value clears the cartridge's scale.
    state.cart_scale = n >= 1 ? std::optional(ScaleMode::fixed(static_cast<uint8_t>(std::min(n, 255))))
                              : std::nullopt;
    slots.scale_request = -1;
  }
  return switched;
}

void settle_window_request(DisplayState& state, const WindowPort& port) {
  if (state.request_state != WindowRequestState::Pending) return;
  const SizeF now = window_units(port);
  const bool width_taken = within_one(now.w, state.requested_size.w);
  const bool height_taken = within_one(now.h, state.requested_size.h);
  // Keeps waiting while frames remain and either side is still a unit or more off. With 3 frames,
  // the fourth call settles even if the size was never taken.
  if (state.request_frames_left > 0 && !(width_taken && height_taken)) {
    --state.request_frames_left;
    return;
  }
  state.request_state = WindowRequestState::Settled;
  // The size remembered is the one requested, not the window's actual size, so a window manager's
  // adjustment is not stored; a NaN side gives 0.
  const std::pair<uint32_t, uint32_t> size{round_to_u32(state.requested_size.w, 0),
                                           round_to_u32(state.requested_size.h, 0)};
  if (state.memory.launch_window != size) {
    state.memory.launch_window = size;
    save_player_memory(state, kRememberWindowSize);
  }
}

void apply_display_state(DisplayState& state, uint8_t* memory, const WindowPort& port) {
  // Fullscreen changes are taken in first, so the system block's flag is current before the
  // fitting reads it.
  follow_window_changes(state, memory, port);
  settle_window_request(state, port);
  const SizeF now = window_units(port);
  if (state.settle_active) {
    // The fitting waits for the window to take its new size; a window manager slow to carry the switch out
    // only delays the fitting, it is never asked to undo the switch.
    if (within_one(now.w, state.settle_size.w) && within_one(now.h, state.settle_size.h) &&
        state.settle_frames_left > 0) {
      --state.settle_frames_left;
      return;
    }
    state.settle_active = false;
  }
  const SystemBlock& sys = sys_of(memory);
  if (sys.fullscreen != 0) {
    // A first fitting that falls during fullscreen is marked Settled, so the window is never
    // fitted or placed from memory later.
    if (state.request_state == WindowRequestState::Unfitted) state.request_state = WindowRequestState::Settled;
    return;
  }
  const ScaleMode mode = effective_mode(state);
  const SizeF picture{static_cast<float>(sys.width), static_cast<float>(sys.height)};
  if (sys.width == 0 || sys.height == 0) return;
  // Same mode and same picture as the last fitting: the window is left alone, so a size the user
  // chose by hand stays.
  if (state.last_applied_mode && *state.last_applied_mode == mode && state.last_applied_picture.w == picture.w &&
      state.last_applied_picture.h == picture.h) {
    return;
  }
  state.last_applied_picture = picture;
  state.last_applied_mode = mode;

  const SizeF usable = usable_display_size(port, now);
  const float s = sane_scale_factor(port.scale_factor());
  // Only Fixed allows multiples above one; every other mode fits the window at most one times the
  // picture.
  const unsigned limit = mode.kind == ScaleKind::Fixed ? mode.factor : 1;
  const SizeF target = fit_window_size(picture.w, picture.h, usable, limit, s);

  const bool unfitted = state.request_state == WindowRequestState::Unfitted;
  if (!within_one(now.w, target.w) || !within_one(now.h, target.h) ||
      (unfitted && state.memory.window_centre)) {
    const Placement placement = !unfitted                        ? Placement::KeepCentre
                                : state.memory.window_centre ? Placement::Restore
                                                             : Placement::CentreOnMonitor;
    resize_and_place(state, port, target, s, placement);
  }
  if (unfitted) {
    state.request_state = WindowRequestState::Pending;
    state.request_frames_left = kRequestFrames;
    state.requested_size = target;
    // Called at once, so a window that already has the target size settles in this same frame.
    settle_window_request(state, port);
  }
}

std::string cycle_scale(DisplayState& state, uint8_t* memory, const WindowPort& port) {
  const SystemBlock& sys = sys_of(memory);
  const float pw = static_cast<float>(sys.width), ph = static_cast<float>(sys.height);
  const SizeF now = window_units(port);
  const SizeF usable = usable_display_size(port, now);
  const bool fullscreen = sys.fullscreen != 0;

  const SizeF space = fullscreen ? now : usable;
  // At least 1, so Fixed 1 is always reachable. In fullscreen the whole window is the space, not
  // 97% of the monitor.
  const unsigned largest_fit = std::max(1u, whole_multiple_fit(pw, ph, space.w, space.h));

  const ScaleMode next = next_mode(effective_mode(state), largest_fit);
  state.memory_scale = next;
  state.memory.scale_mode = next;
  // The higher-ranked sources are cleared so that the chosen mode becomes the effective one.
  state.command_line_scale.reset();
  state.cart_scale.reset();
  save_player_memory(state, kRememberScale);

  const float s = sane_scale_factor(port.scale_factor());
  SizeF window = now;
  if (next.kind == ScaleKind::Fixed) {
    // Fixed leaves last_applied_mode alone, so the next apply_display_state sees a change and
    // resizes the window to this same size.
    if (!fullscreen) window = fit_window_size(pw, ph, usable, next.factor, s);
  } else if (state.last_applied_mode) {
    // Every other mode keeps the window as it is, however it was sized.
    state.last_applied_mode = next;
  }
  const PictureRect rect = layout_picture(next, pw, ph, window.w, window.h, s);
  // Updated here so shrink_notice does not repeat the notice this function returns.
  state.was_shrunk = rect.kind == LayoutKind::ShrunkToFit;
  return scale_notice_text(next, rect);
}

void remember_window_centre(DisplayState& state, const uint8_t* memory, const WindowPort& port) {
  // While fullscreen, or while a switch or its settle watch is in progress, the position is not a
  // windowed one and is not remembered.
  if (sys_of(memory).fullscreen != 0 || state.settle_active || state.switch_pending) return;
  const PointI position = port.position();
  const SizeF drawable = port.drawable_size();
  // The centre is the position plus half the drawable size; e.g. a window at 100,50 of 640x360
  // gives 420,230.
  const std::pair<int32_t, int32_t> centre{round_to_i32(position.x + drawable.w * 0.5),
                                           round_to_i32(position.y + drawable.h * 0.5)};
  if (state.memory.window_centre != centre) {
    state.memory.window_centre = centre;
    save_player_memory(state, kRememberWindowPosition);
  }
}

std::optional<std::string> shrink_notice(DisplayState& state, const PictureRect& rect) {
  // While pending, was_shrunk is not touched, so the first real rectangle after settling is
  // compared with the state before.
  if (state.request_state == WindowRequestState::Pending) return std::nullopt;
  const bool shrunk = rect.kind == LayoutKind::ShrunkToFit;
  // Only the change into ShrunkToFit gives text; staying shrunk, or leaving it, gives nothing.
  const bool fresh = shrunk && !state.was_shrunk;
  state.was_shrunk = shrunk;
  if (!fresh) return std::nullopt;
  return scale_notice_text(effective_mode(state), rect);
}

}  // namespace quarn::display
