// The host's on-screen notice: one short line over the picture, bottom left, for two and a half seconds,
// fading out over the last half second; and the lasting notice of a cartridge that could not be loaded,
// wrapped to the window and shown until it closes. Drawn after the picture is presented, so it is never
// part of the framebuffer or of a capture.
#pragma once

#include <SDL_ttf.h>

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarn/picture_scale.h"
#include "video/gl_objects.h"
#include "window_shell.h"

namespace quarn::display {

// The font renderer (SDL_ttf) is loaded by the player as it starts, beside the window's opening, rather than
// with the program: with the font, shaping and GLib libraries it brings along it would otherwise be mapped
// and linked at every start of the supervisor too. Not when the first notice is drawn: the game runs by
// then, and a frame would wait on the disk the libraries and the font are read from. Without it notices are
// not drawn, and the player says so once.
inline constexpr const char* kFontLibrary = "libSDL2_ttf-2.0.so.0";

// The notices' font, DejaVu Sans, where the system's font package puts it.
inline constexpr const char* kNoticeFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The font file notices are drawn with: `fixed` when it is there, else the one fontconfig finds for DejaVu
// Sans (or the closest face installed). Nothing, and why, when there is none.
std::optional<std::string> notice_font_file(const std::string& fixed, std::string& why);

// Loads `library` as the font renderer: nothing when it has every function notices use, else why not.
std::optional<std::string> font_library_error(const char* library);

struct Notice {
  std::string text;
  double shown_at = -std::numeric_limits<double>::infinity();  // shell clock seconds
  // A notice that stays until the window closes (a cartridge that could not be loaded): shown at full
  // opacity whenever no newer notice shows. Empty when there is none.
  std::string lasting;
};

// Replaces the text and restarts the display at full opacity.
void set_notice(Notice& notice, std::string text, double now);

// The text showing at `now` and its opacity: the newer notice while it shows, else the lasting one.
struct ShownNotice {
  const std::string* text = nullptr;
  float opacity = 0;
};
ShownNotice shown_notice(const Notice& notice, double now);

// Splits `text` into lines no wider than `width` (as `measure` gives widths), at spaces where it can, else
// after a "/", else between any two characters; every line holds at least one character. The lines joined
// (with the spaces they were broken at) give the text back.
std::vector<std::string> wrap_notice_text(const std::string& text, float width,
                                          const std::function<float(const std::string&)>& measure);

// The lines of a lasting notice with room for `room` lines (at least one) `width` wide: the text wrapped;
// when that takes more lines, the middle of its longest path (a run without spaces holding a "/") gives way
// to an ellipsis, as little of it as makes the lines fit; when even the whole middle is not enough, the
// lines past the room are left out. The first line is always there.
std::vector<std::string> fit_notice_lines(const std::string& text, float width, size_t room,
                                          const std::function<float(const std::string&)>& measure);

// How many lines `line_step` apart fit in a window `window_height` high, the box keeping its margin above as
// below, for text `text_height` high (one line's): at least one.
size_t notice_line_room(float window_height, float text_height, float line_step);

// 1 up to 2 s after the notice was set, then fading to 0 at 2.5 s; 0 before and after.
float notice_opacity(double elapsed);

using Rgba = std::array<float, 4>;
struct NoticeColours {
  Rgba fill, outline, text;
};
NoticeColours notice_colours(float opacity);

// The measured text in window units: the sum of the glyph advances, the height from the highest glyph top
// to the lowest glyph bottom, and the distance from that top down to the baseline.
struct TextMetrics {
  float width = 0, height = 0, baseline_offset = 0;
};

struct NoticeLayout {
  PictureRect box;  // x, y, w, h in window units
  float baseline_x = 0, baseline_y = 0;
};
NoticeLayout notice_layout(const TextMetrics& text, float window_height);
// The same for `lines` lines `line_step` apart: the box grows upwards; the baseline is the first line's.
NoticeLayout notice_layout(const TextMetrics& text, float window_height, size_t lines, float line_step);
// The width the notice's text may take in a window `window_width` wide.
float notice_text_width(float window_width);

// The glyph size in device pixels for a display scale factor: ceil(24 s), at most 65,535.
int notice_pixel_size(float s);

// What drawing a notice keeps between frames: the font at the current pixel size, the rasterised text
// and the GL objects. Made ready before the game runs (the font beside the main thread, the GL objects in
// the window's GL context), so that no frame opens a file; goes before the context does.
class NoticeRenderer {
 public:
  // `font_file`: the font to use when it is there (else as notice_font_file finds one).
  explicit NoticeRenderer(std::string font_file = kNoticeFontFile);
  ~NoticeRenderer();
  NoticeRenderer(const NoticeRenderer&) = delete;
  NoticeRenderer& operator=(const NoticeRenderer&) = delete;

  // Loads the font renderer and opens the font at the size for this scale factor. Touches no GL: it may run
  // on another thread while nothing else uses the renderer.
  void load_font(float s);
  // Builds the GL program and textures, and draws a notice once into the window's framebuffer (meant to be
  // cleared before it is shown), so that the graphics driver has built that draw's code before a notice
  // shows. Main thread, in the window's GL context, after load_font.
  void prepare_drawing(SizeF drawable, float s, double now);

  // Draws the notice into the window's framebuffer as it stands at `now`; nothing once it has faded or
  // when the font or GL cannot be had. Leaves GL as the video paths expect: program 0, blending off,
  // array buffer 0, viewport over the drawable.
  void draw(const Notice& notice, double now, SizeF drawable, float s);

  // The text's metrics at this scale factor (window units); zero when there is no font.
  TextMetrics measure(const std::string& text, float s);
  // The text as drawn in a window `window_width` units wide at this scale factor: its lines.
  std::vector<std::string> wrap(const std::string& text, float window_width, float s);
  // The lines of the text as a lasting notice in a window of that size (fit_notice_lines).
  std::vector<std::string> fit(const std::string& text, SizeF window, float s);

  // The font file in use once a notice was measured or drawn.
  const std::string& font_file() const { return font_file_; }

 private:
  bool ready(float s);
  bool drawing_ready();
  // No notice can be drawn this run: says why, once.
  bool give_up(const std::string& why);
  void rasterise(const std::vector<std::string>& lines);

  std::string font_file_;
  bool failed_ = false;
  bool ttf_started_ = false;
  TTF_Font* font_ = nullptr;
  int pixel_size_ = 0;
  std::unique_ptr<video::QuadDrawer> quads_;
  video::GlTexture text_texture_;
  uint32_t text_w_ = 0, text_h_ = 0;
  video::GlTexture solid_texture_;
  // The text last rasterised: its coverage (one byte per pixel) and where its baseline sits.
  // The text last wrapped, for the window width and scale it was wrapped for, and its lines.
  std::string wrapped_text_;
  float wrapped_width_ = 0, wrapped_height_ = 0, wrapped_scale_ = 0;
  std::vector<std::string> wrapped_lines_;
  std::vector<std::string> raster_lines_;
  int raster_pixel_size_ = 0;
  int raster_w_ = 0, raster_h_ = 0, raster_ascent_ = 0, raster_line_skip_ = 0;
  std::vector<uint8_t> coverage_;
  std::vector<uint8_t> rgba_;
};

// The frame loop's call: the notice over the picture, sized for the shell's drawable and scale factor.
void draw_notice(NoticeRenderer& renderer, const Notice& notice, const WindowShell& shell);

}  // namespace quarn::display
