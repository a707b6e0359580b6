// How the cartridge's picture is placed in the window: the scale modes, their text forms, the rule that
// picks the mode in force, and the layout that turns a mode and two sizes into the picture rectangle.
// Pure computation; everything runs on the main thread.
#ifndef QUARN_PICTURE_SCALE_H
#define QUARN_PICTURE_SCALE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

enum class ScaleKind : uint8_t { PixelPerfect, AspectFit, Stretch, Fixed };

// One picture-scale mode. Only Fixed carries a factor; Fixed with factor 0 acts as PixelPerfect everywhere.
struct ScaleMode {
  ScaleKind kind = ScaleKind::PixelPerfect;
  uint8_t factor = 0;  // Fixed only; 0 for the other kinds

  static constexpr ScaleMode pixel_perfect() { return {ScaleKind::PixelPerfect, 0}; }
  static constexpr ScaleMode aspect_fit() { return {ScaleKind::AspectFit, 0}; }
  static constexpr ScaleMode stretch() { return {ScaleKind::Stretch, 0}; }
  static constexpr ScaleMode fixed(uint8_t n) { return {ScaleKind::Fixed, n}; }

  friend constexpr bool operator==(const ScaleMode&, const ScaleMode&) = default;
};

// Fixed(0) becomes PixelPerfect; every other mode is returned as it is.
constexpr ScaleMode normalized(ScaleMode mode) {
  return mode.kind == ScaleKind::Fixed && mode.factor == 0 ? ScaleMode::pixel_perfect() : mode;
}

// The value after "--scale=": a whole factor 1..255 with an optional "x", "X" or "×" suffix, or
// pixel-perfect, aspect-fit or stretch (any ASCII case, "_" for "-"). Absent when not understood.
std::optional<ScaleMode> parse_scale_mode(std::string_view text);

// True for "--scale", "--fullscreen" and those names followed by "=" and anything.
bool is_display_flag(std::string_view argument);

// "Pixel Perfect", "Aspect Fit", "Stretch to Fill" or "Fixed n×" (UTF-8 multiplication sign).
std::string scale_mode_label(ScaleMode mode);

// The mode in force: the first present of the cartridge's request, the command line, the player memory and
// the project configuration, else PixelPerfect; Fixed(0) from any of them is PixelPerfect.
ScaleMode effective_scale_mode(const std::optional<ScaleMode>& cartridge_request,
                               const std::optional<ScaleMode>& command_line,
                               const std::optional<ScaleMode>& player_memory,
                               const std::optional<ScaleMode>& project);

enum class LayoutKind : uint32_t { WholeMultiple = 0, FreeScale = 1, ShrunkToFit = 2 };

// Where the picture goes in the window, in window units (device pixels divided by the display scale).
struct PictureRect {
  LayoutKind kind = LayoutKind::WholeMultiple;
  uint8_t whole_factor = 0;  // WholeMultiple only
  float w = 0.0f;
  float h = 0.0f;
  float x = 0.0f;  // negative when the picture is larger than the window
  float y = 0.0f;
  float picture_w = 0.0f;  // the picture size the rectangle was computed for
  float picture_h = 0.0f;
};

// The display scale (device pixels per window unit) when it is a finite number above 0, else 1.
float sane_scale_factor(float s);

// A size in window units: device pixels divided by the (sane) display scale.
struct WindowUnits {
  float w = 0.0f;
  float h = 0.0f;
};
WindowUnits window_units_of(float drawable_w, float drawable_h, float s);

// The largest whole multiple of a picture_w x picture_h picture that fits in space_w x space_h (a rounding
// error smaller than an exact multiple still takes it), from 0 to 255; 1 when the quotient is not a number.
unsigned whole_multiple_fit(float picture_w, float picture_h, float space_w, float space_h);

// Device pixels per picture pixel for whole factor k (at least 1) at display scale s: k x s rounded, at least
// 1, and one less where rounding up would overflow space_w x space_h. Every picture pixel is then the same
// number of device pixels.
float whole_multiple_pixels(unsigned k, float picture_w, float picture_h, float space_w, float space_h, float s);

// The picture rectangle of a picture_w x picture_h picture in a window_w x window_h window (window units),
// with s device pixels per window unit. picture_w and picture_h of the result stay 0.
PictureRect layout_picture(ScaleMode mode, float picture_w, float picture_h, float window_w, float window_h,
                           float s);

// layout_picture for the picture size in the system block of a console-memory block, given the window's
// drawable size in device pixels and its scale factor; fills the picture size fields.
PictureRect picture_rect_for(const uint8_t* memory, ScaleMode mode, float drawable_w, float drawable_h, float s);

// "Picture scale: ..." as the scale cycle and the shrink notice show it.
std::string scale_notice_text(ScaleMode mode, const PictureRect& rect);

}  // namespace quarn

#endif
