/*
 * Draws short-lived notices and one lasting notice in a box at the window's bottom left, loading
 * the font renderer and fontconfig at run time through dlopen. The free functions handle timing,
 * colours, layout, wrapping, and fitting long text into the window's height, measuring text
 * through a passed-in function rather than a font. NoticeRenderer starts the font library on first
 * use, finds a font file and opens it at the pixel size for the display scale. It caches wrapped
 * lines and a coverage raster, then draws the box and text with a QuadDrawer into the default
 * framebuffer. Sizes passed in are window units, and the scale converts them to device pixels.
 */
#include "display/notice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <iostream>
#include <utility>

#include "quarn/utf8.h"
#include "video/gl_api.h"

namespace quarn::display {

namespace {

// A notice is fully opaque for its first 2 seconds and then fades out over the next half second.
constexpr double kVisibleFor = 2.5;
constexpr double kOpaqueFor = 2.0;
constexpr float kTextSize = 24.0f;
constexpr float kMargin = 12.0f;
constexpr float kPadding = 9.0f;
constexpr Rgba kFill = {0.071f, 0.09f, 0.133f, 0.82f};
constexpr Rgba kInk = {0.31f, 0.839f, 0.745f, 1.0f};
constexpr float kOutlineAlpha = 0.45f;
// The family asked of fontconfig when the font file is not where the font package puts it.
constexpr const char* kFontPattern = "DejaVu Sans:style=Book:scalable=true";
// Like the font renderer, fontconfig is loaded only when a notice needs it.
constexpr const char* kFontconfigLibrary = "libfontconfig.so.1";

// The font renderer's functions, from a library loaded when the first notice is drawn.
#define QUARN_TTF_FUNCTIONS(X)                                                                               \
  X(TTF_Init) X(TTF_Quit) X(TTF_OpenFont) X(TTF_CloseFont) X(TTF_GlyphMetrics32) X(TTF_FontAscent)        \
  X(TTF_RenderUTF8_Blended) X(TTF_FontLineSkip)

// Holds one function pointer per listed name, each typed from the font renderer's own declaration.
struct TtfApi {
#define QUARN_TTF_DECLARE(name) decltype(&::name) name = nullptr;
  QUARN_TTF_FUNCTIONS(QUARN_TTF_DECLARE)
#undef QUARN_TTF_DECLARE
  std::string error;  // why the library cannot be used; empty when every function was found
};

TtfApi load_ttf_api(const char* library) {
  TtfApi api;
  // Loaded for the rest of the process, like the font it opens.
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    // dlerror can return null, so a generic reason is built in its place.
    api.error = error != nullptr ? error : std::string(library) + " cannot be loaded";
    return api;
  }
// Every symbol is looked up even after a miss, but the error names only the first missing one.
#define QUARN_TTF_FIND(name)                                                \
  api.name = reinterpret_cast<decltype(api.name)>(::dlsym(handle, #name));  \
  if (api.name == nullptr && api.error.empty()) api.error = std::string(library) + " has no " #name;
  QUARN_TTF_FUNCTIONS(QUARN_TTF_FIND)
#undef QUARN_TTF_FIND
  return api;
}

#define QUARN_FC_FUNCTIONS(X)                                                                                \
  X(FcInitLoadConfigAndFonts) X(FcConfigDestroy) X(FcNameParse) X(FcConfigSubstitute) X(FcDefaultSubstitute) \
  X(FcFontMatch) X(FcPatternGetString) X(FcPatternDestroy)

// The file fontconfig matches for the notices' family: that family when it is installed, else the closest
// scalable face it has. Nothing, with the reason, when fontconfig cannot be had or matches nothing.
std::optional<std::string> fontconfig_match(std::string& why) {
  void* handle = ::dlopen(kFontconfigLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    why = error != nullptr ? error : std::string(kFontconfigLibrary) + " cannot be loaded";
    return std::nullopt;
  }
// Unlike the font renderer's lookup, a missing fontconfig function ends the match at once.
#define QUARN_FC_FIND(name)                                                      \
  const auto name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (name == nullptr) {                                                         \
    why = std::string(kFontconfigLibrary) + " has no " #name;                    \
    return std::nullopt;                                                         \
  }
  QUARN_FC_FUNCTIONS(QUARN_FC_FIND)
#undef QUARN_FC_FIND
  FcConfig* config = FcInitLoadConfigAndFonts();
  // The pattern is parsed only when a configuration loaded.
  FcPattern* pattern = config != nullptr ? FcNameParse(reinterpret_cast<const FcChar8*>(kFontPattern)) : nullptr;
  std::optional<std::string> file;
  if (pattern != nullptr) {
    // Configuration and default substitutions fill in the pattern before matching, which
    // FcFontMatch expects.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
      FcChar8* path = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
        // The path is copied out before the match that owns it is destroyed.
        file = reinterpret_cast<const char*>(path);
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  if (config != nullptr) FcConfigDestroy(config);
  if (!file) why = "fontconfig has no font for \"" + std::string(kFontPattern) + "\"";
  return file;
}

const TtfApi& ttf() {
  // Loaded once per process on first use, and a failed load is kept too, so it is never retried;
  // C++11 makes the static's initialisation thread-safe.
  static const TtfApi api = load_ttf_api(kFontLibrary);
  return api;
}

bool is_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Values are clamped to 0..1 first; for example, 0.82 gives lround(209.1) = 209.
uint8_t to_byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

void set_notice(Notice& notice, std::string text, double now) {
  notice.text = std::move(text);
  notice.shown_at = now;
}

ShownNotice shown_notice(const Notice& notice, double now) {
  // The short-lived text wins while it has any opacity; after it fades, the lasting text shows
  // fully opaque, and with neither one the text pointer is null.
  if (const float opacity = notice_opacity(now - notice.shown_at); opacity > 0.0f) return {&notice.text, opacity};
  if (!notice.lasting.empty()) return {&notice.lasting, 1.0f};
  return {};
}

std::vector<std::string> wrap_notice_text(const std::string& text, float width,
                                          const std::function<float(const std::string&)>& measure) {
  std::vector<std::string> lines;
  std::string rest = text;
  while (!rest.empty()) {
    // The whole remainder is measured first, so text that fits costs one measurement.
    if (measure(rest) <= width) {
      lines.push_back(std::move(rest));
      break;
    }
    // The longest run of whole characters that fits, and at least one character.
    size_t fit = 0;
    for (size_t end = 1; end <= rest.size(); ++end) {
      // A cut falls only before a UTF-8 lead byte, never on a continuation byte (10xxxxxx).
      if (end < rest.size() && (static_cast<uint8_t>(rest[end]) & 0xC0) == 0x80) continue;  // inside a character
      // The first character is always taken even when it is wider than the width, so each pass
      // removes at least one character and the loop ends.
      if (fit != 0 && measure(rest.substr(0, end)) > width) break;
      fit = end;
    }
    size_t cut = fit, skip = 0;
    if (fit < rest.size()) {
      // The last space at or before the fit is preferred and dropped from both lines. For example,
      // with "ab cd" where "ab c" fits, fit is 4, the space at 2 gives the line "ab" and leaves
      // "cd". Without a space, a path breaks after its last '/', keeping the slash on the first
      // line; failing both, the cut falls at fit, mid-word.
      const size_t space = rest[fit] == ' ' ? fit : rest.rfind(' ', fit - 1);
      const size_t slash = rest.rfind('/', fit - 1);
      // A space at index 0 is not used, because it would produce an empty line.
      if (space != std::string::npos && space > 0) {
        cut = space;
        skip = 1;
      } else if (slash != std::string::npos && slash > 0) {
        cut = slash + 1;
      }
    }
    lines.push_back(rest.substr(0, cut));
    rest.erase(0, cut + skip);
  }
  // Empty text still gives one empty line.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

namespace {

// The longest run of the text without spaces that holds a "/": where it starts and how long it is (0 when
// there is none).
std::pair<size_t, size_t> longest_path(const std::string& text) {
  std::pair<size_t, size_t> best{0, 0};
  // Runs are split at each single space; a run qualifies only when a '/' lies before its end, and
  // on equal lengths the earlier run is kept.
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find(' ', start), text.size());
    if (end - start > best.second && text.find('/', start) < end) best = {start, end - start};
    start = end + 1;
  }
  return best;
}

// Whether byte i of the text starts a character (or is its end).
bool starts_character(const std::string& text, size_t i) {
  // An index at or past the end counts, so a cut at the very end of the text is allowed.
  return i >= text.size() || (static_cast<uint8_t>(text[i]) & 0xC0) != 0x80;
}

}  // namespace

std::vector<std::string> fit_notice_lines(const std::string& text, float width, size_t room,
                                          const std::function<float(const std::string&)>& measure) {
  // At least one line is always returned.
  room = std::max<size_t>(room, 1);
  std::vector<std::string> lines = wrap_notice_text(text, width, measure);
  if (lines.size() <= room) return lines;
  const auto [start, length] = longest_path(text);
  if (length > 1) {
    // The path with `keep` of its bytes kept, the front half and the back half, its middle an ellipsis.
    const auto shortened = [&, start = start, length = length](size_t keep) {
      // The kept bytes are split with the extra byte at the front, so keep 5 gives head 3 and tail
      // 2; each side then backs off to a character boundary, which may keep fewer bytes but never
      // splits a character.
      size_t head = keep - keep / 2, tail = keep / 2;
      while (!starts_character(text, start + head)) --head;
      while (!starts_character(text, start + length - tail)) --tail;
      return text.substr(0, start + head) + "\u2026" + text.substr(start + length - tail);
    };
    // The most of the path that fits: fewer bytes kept never takes more lines.
    size_t low = 0, high = length - 1;
    std::vector<std::string> best = wrap_notice_text(shortened(0), width, measure);
    // If even a bare ellipsis takes too many lines, that version is kept and cut down to room
    // below.
    if (best.size() <= room) {
      while (low < high) {
        const size_t mid = low + (high - low + 1) / 2;
        std::vector<std::string> tried = wrap_notice_text(shortened(mid), width, measure);
        if (tried.size() <= room) {
          low = mid;
          best = std::move(tried);
        } else {
          high = mid - 1;
        }
      }
    }
    lines = std::move(best);
  }
  // Lines beyond room are dropped from the end, so the first line always stays.
  if (lines.size() > room) lines.resize(room);
  return lines;
}

size_t notice_line_room(float window_height, float text_height, float line_step) {
  const float free = window_height - 2 * kMargin - 2 * kPadding - text_height;
  // A window too low for one line, or a step that is zero, negative or NaN, still gets one line;
  // the negated comparisons route NaN here.
  if (!(free >= 0.0f) || !(line_step > 0.0f)) return 1;
  // For example, height 200, text height 28 and step 30 give free = 200 - 24 - 18 - 28 = 130, and
  // 130/30 truncates to 4, plus 1 makes 5 lines; the 1e6 cap keeps the cast in range.
  return static_cast<size_t>(std::min(free / line_step, 1e6f)) + 1;
}

// The width never falls below 1, so wrapping always has a positive width.
float notice_text_width(float window_width) { return std::max(1.0f, window_width - 2 * (kMargin + kPadding)); }

float notice_opacity(double elapsed) {
  // A negative or NaN elapsed time shows nothing.
  if (!(elapsed >= 0.0) || elapsed >= kVisibleFor) return 0.0f;
  if (elapsed <= kOpaqueFor) return 1.0f;
  // For example, 2.25 seconds gives 1 - 0.25 * 2 = 0.5, reaching 0 at 2.5 seconds.
  return static_cast<float>(1.0 - (elapsed - kOpaqueFor) * 2.0);
}

NoticeColours notice_colours(float opacity) {
  // Fill, outline and text each scale their alpha by the opacity; the outline is the ink colour at
  // a lower alpha.
  return {
      {kFill[0], kFill[1], kFill[2], kFill[3] * opacity},
      {kInk[0], kInk[1], kInk[2], kOutlineAlpha * opacity},
      {kInk[0], kInk[1], kInk[2], opacity},
  };
}

NoticeLayout notice_layout(const TextMetrics& text, float window_height) {
  return notice_layout(text, window_height, 1, 0);
}

NoticeLayout notice_layout(const TextMetrics& text, float window_height, size_t lines, float line_step) {
  NoticeLayout layout;
  layout.box.w = text.width + 2 * kPadding;
  // Each extra line adds one line step: text height 28 with 3 lines and step 30 gives 28 + 60 + 18
  // = 106.
  layout.box.h = text.height + static_cast<float>(lines > 1 ? lines - 1 : 0) * line_step + 2 * kPadding;
  layout.box.x = kMargin;
  // y grows downward, so the box ends one margin above the window's bottom edge.
  layout.box.y = window_height - kMargin - layout.box.h;
  layout.baseline_x = kMargin + kPadding;
  layout.baseline_y = layout.box.y + kPadding + text.baseline_offset;
  return layout;
}

int notice_pixel_size(float s) {
  // For example, scale 1.5 gives ceil(24 * 1.5) = 36 pixels; the result is kept between 1 and
  // 65535.
  const float size = std::ceil(kTextSize * s);
  return size >= 65535.0f ? 65535 : std::max(1, static_cast<int>(size));
}

NoticeRenderer::~NoticeRenderer() {
  // The font is closed before TTF_Quit ends the library it came from.
  if (font_ != nullptr) ttf().TTF_CloseFont(font_);
  if (ttf_started_) ttf().TTF_Quit();
}

NoticeRenderer::NoticeRenderer(std::string font_file) : font_file_(std::move(font_file)) {}

std::optional<std::string> notice_font_file(const std::string& fixed, std::string& why) {
  // A fixed path that names a regular file is used first; otherwise fontconfig picks one.
  if (is_file(fixed)) return fixed;
  return fontconfig_match(why);
}

bool NoticeRenderer::give_up(const std::string& why) {
  // failed_ stays set, so every later ready or draw returns at once and the reason is printed only
  // once.
  failed_ = true;
  std::cerr << "[QVN] Notices cannot be shown: " << why << std::endl;
  return false;
}

bool NoticeRenderer::ready(float s) {
  if (failed_) return false;
  if (!ttf_started_) {
    // The library is started and the font file found only once; font_file_ is then replaced by the
    // path actually found.
    if (!ttf().error.empty()) return give_up(ttf().error);
    if (ttf().TTF_Init() != 0) return give_up("the font renderer does not start");
    ttf_started_ = true;
    std::string why;
    std::optional<std::string> found = notice_font_file(font_file_, why);
    if (!found) return give_up(font_file_ + " is missing and " + why);
    font_file_ = std::move(*found);
  }
  const int size = notice_pixel_size(s);
  // The font is reopened whenever the scale gives a different pixel size.
  if (font_ == nullptr || size != pixel_size_) {
    if (font_ != nullptr) ttf().TTF_CloseFont(font_);
    font_ = ttf().TTF_OpenFont(font_file_.c_str(), size);
    pixel_size_ = size;
    if (font_ == nullptr) return give_up(font_file_ + " cannot be opened as a font");
  }
  return true;
}

bool NoticeRenderer::drawing_ready() {
  if (quads_) return true;
  auto quads = std::make_unique<video::QuadDrawer>();
  if (quads->init()) {
    failed_ = true;
    return false;
  }
  quads_ = std::move(quads);
  // A single 1x1 texture is reused for every solid rectangle, re-uploaded with each colour.
  solid_texture_ = video::make_rgba_texture(1, 1, nullptr, false);
  return true;
}

// A non-finite or non-positive scale falls back to 1, as in the other entry points.
void NoticeRenderer::load_font(float s) { (void)ready(std::isfinite(s) && s > 0.0f ? s : 1.0f); }

// Drawing a sample notice and flushing makes the font and drawing resources exist before a real
// notice needs them.
void NoticeRenderer::prepare_drawing(SizeF drawable, float s, double now) {
  if (!ready(std::isfinite(s) && s > 0.0f ? s : 1.0f) || !drawing_ready()) return;
  Notice sample;
  set_notice(sample, "0", now);
  draw(sample, now, drawable, s);
  video::gl().Flush();
}

TextMetrics NoticeRenderer::measure(const std::string& text, float s) {
  s = std::isfinite(s) && s > 0.0f ? s : 1.0f;
  if (!ready(s)) return {};
  // top starts at the lowest int and bottom at the highest, so the first measured glyph sets both.
  int advance_sum = 0, top = INT32_MIN, bottom = INT32_MAX;
  for (char32_t c : utf8_code_points(text)) {
    int minx = 0, maxx = 0, miny = 0, maxy = 0, advance = 0;
    // A glyph the font cannot measure adds no width or height.
    if (ttf().TTF_GlyphMetrics32(font_, c, &minx, &maxx, &miny, &maxy, &advance) != 0) continue;
    advance_sum += advance;
    top = std::max(top, maxy);
    bottom = std::min(bottom, miny);
  }
  // With no glyph measured, top stays below bottom and the height comes out 0.
  if (top < bottom) top = bottom = 0;
  // Pixels are divided by the scale to give window units, so 36 pixels of advance at scale 1.5 is
  // 24 wide; the third value is the tallest glyph's extent above the baseline.
  return {advance_sum / s, static_cast<float>(top - bottom) / s, static_cast<float>(top) / s};
}

std::vector<std::string> NoticeRenderer::wrap(const std::string& text, float window_width, float s) {
  s = std::isfinite(s) && s > 0.0f ? s : 1.0f;
  return wrap_notice_text(text, notice_text_width(window_width),
                          [&](const std::string& part) { return measure(part, s).width; });
}

std::vector<std::string> NoticeRenderer::fit(const std::string& text, SizeF window, float s) {
  s = std::isfinite(s) && s > 0.0f ? s : 1.0f;
  const auto width = [&](const std::string& part) { return measure(part, s).width; };
  // The line step is the font's line skip in window units; it is 0 when the font is not ready,
  // which notice_line_room turns into one line.
  const float line_step = ready(s) ? static_cast<float>(ttf().TTF_FontLineSkip(font_)) / s : 0.0f;
  return fit_notice_lines(text, notice_text_width(window.w), notice_line_room(window.h, measure(text, s).height,
                                                                               line_step), width);
}

void NoticeRenderer::rasterise(const std::vector<std::string>& lines) {
  // The raster is rebuilt only when the lines or the pixel size change.
  if (lines == raster_lines_ && pixel_size_ == raster_pixel_size_) return;
  raster_lines_ = lines;
  raster_pixel_size_ = pixel_size_;
  raster_w_ = raster_h_ = 0;
  coverage_.clear();
  raster_ascent_ = ttf().TTF_FontAscent(font_);
  raster_line_skip_ = ttf().TTF_FontLineSkip(font_);
  // Each line on its own, one line skip below the one before.
  std::vector<SDL_Surface*> surfaces;
  for (const std::string& line : lines) {
    SDL_Surface* rendered =
        line.empty() ? nullptr : ttf().TTF_RenderUTF8_Blended(font_, line.c_str(), {255, 255, 255, 255});
    // Converting to ARGB8888 puts each pixel's alpha in the top byte of the 32-bit word read
    // below.
    SDL_Surface* surface = rendered != nullptr ? SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_ARGB8888, 0)
                                               : nullptr;
    if (rendered != nullptr) SDL_FreeSurface(rendered);
    surfaces.push_back(surface);
  }
  int w = 0, h = 0;
  for (size_t i = 0; i < surfaces.size(); ++i) {
    if (surfaces[i] == nullptr) continue;
    w = std::max(w, surfaces[i]->w);
    // Line i starts i line skips down, so the raster reaches the bottom of the lowest rendered
    // line.
    h = std::max(h, static_cast<int>(i) * raster_line_skip_ + surfaces[i]->h);
  }
  // A raster that is empty or too large for a texture leaves coverage empty, and no text is drawn.
  if (w > 0 && h > 0 && video::texture_size_fits(static_cast<uint64_t>(w), static_cast<uint64_t>(h))) {
    raster_w_ = w;
    raster_h_ = h;
    coverage_.assign(static_cast<size_t>(w) * h, 0);
    for (size_t i = 0; i < surfaces.size(); ++i) {
      SDL_Surface* surface = surfaces[i];
      if (surface == nullptr) continue;
      const int top = static_cast<int>(i) * raster_line_skip_;
      SDL_LockSurface(surface);
      for (int y = 0; y < surface->h && top + y < h; ++y) {
        if (top + y < 0) continue;
        const auto* row =
            reinterpret_cast<const uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(y) * surface->pitch;
        for (int x = 0; x < surface->w; ++x) {
          uint32_t pixel = 0;
          std::memcpy(&pixel, row + x * 4, 4);
          uint8_t& cell = coverage_[static_cast<size_t>(top + y) * w + x];
          // Only alpha is kept, and where lines overlap the larger coverage wins.
          cell = std::max(cell, static_cast<uint8_t>(pixel >> 24));
        }
      }
      SDL_UnlockSurface(surface);
    }
  }
  for (SDL_Surface* surface : surfaces) {
    if (surface != nullptr) SDL_FreeSurface(surface);
  }
}

void NoticeRenderer::draw(const Notice& notice, double now, SizeF drawable, float s) {
  const ShownNotice shown = shown_notice(notice, now);
  if (shown.text == nullptr) return;
  const std::string& text = *shown.text;
  const float opacity = shown.opacity;
  s = std::isfinite(s) && s > 0.0f ? s : 1.0f;
  if (!ready(s) || !drawing_ready()) return;

  // The lasting notice is all some users see of why the game has no cartridge: wider than the window, it
  // goes on as many lines as it takes, and in a window too low for them a long path gives way, never its
  // first line. A short notice is one line, as measured.
  const bool wraps = shown.text == &notice.lasting;
  // The lines are recomputed when the text, drawable size or scale changes, and always for a short
  // notice, which is a single line as given.
  if (text != wrapped_text_ || drawable.w != wrapped_width_ || drawable.h != wrapped_height_ ||
      s != wrapped_scale_ || !wraps) {
    // fit receives the window size in window units.
    wrapped_lines_ = wraps ? fit(text, {drawable.w / s, drawable.h / s}, s) : std::vector<std::string>{text};
    wrapped_text_ = text;
    wrapped_width_ = drawable.w;
    wrapped_height_ = drawable.h;
    wrapped_scale_ = s;
  }
  const std::vector<std::string>& lines = wrapped_lines_;
  TextMetrics metrics = measure(text, s);
  // The width is that of the widest line, while the height and baseline come from measuring the
  // whole text.
  metrics.width = 0;
  for (const std::string& line : lines) metrics.width = std::max(metrics.width, measure(line, s).width);
  const float line_step = static_cast<float>(ttf().TTF_FontLineSkip(font_)) / s;
  const NoticeLayout layout = notice_layout(metrics, drawable.h / s, lines.size(), line_step);
  const NoticeColours colours = notice_colours(opacity);
  // Everything is drawn into the window itself, whatever the video path left bound.
  video::gl().BindFramebuffer(GL_FRAMEBUFFER, 0);

  auto solid = [&](const Rgba& colour, float x, float y, float w, float h) {
    const uint8_t texel[4] = {to_byte(colour[0]), to_byte(colour[1]), to_byte(colour[2]), to_byte(colour[3])};
    // Every rectangle re-uploads the shared 1x1 texture before drawing, so these draws depend on
    // staying in order.
    video::upload_rgba(solid_texture_, 1, 1, texel);
    PictureRect rect;
    rect.x = x, rect.y = y, rect.w = w, rect.h = h;
    quads_->draw(solid_texture_, rect, false);
  };
  const PictureRect& box = layout.box;
  // The fill comes first, then four outline edges 1 unit thick; the sides are shortened by 2 so
  // the corners are not drawn twice.
  solid(colours.fill, box.x, box.y, box.w, box.h);
  solid(colours.outline, box.x, box.y, box.w, 1);
  solid(colours.outline, box.x, box.y + box.h - 1, box.w, 1);
  solid(colours.outline, box.x, box.y + 1, 1, box.h - 2);
  solid(colours.outline, box.x + box.w - 1, box.y + 1, 1, box.h - 2);

  rasterise(lines);
  if (coverage_.empty()) return;
  rgba_.resize(coverage_.size() * 4);
  const uint8_t r = to_byte(colours.text[0]), g = to_byte(colours.text[1]), b = to_byte(colours.text[2]);
  for (size_t i = 0; i < coverage_.size(); ++i) {
    rgba_[i * 4 + 0] = r;
    rgba_[i * 4 + 1] = g;
    rgba_[i * 4 + 2] = b;
    // The text colour is the same in every texel, and alpha scales coverage by opacity: coverage
    // 200 at opacity 0.5 gives 100.
    rgba_[i * 4 + 3] = static_cast<uint8_t>(std::lround(coverage_[i] * colours.text[3]));
  }
  const auto w = static_cast<uint32_t>(raster_w_), h = static_cast<uint32_t>(raster_h_);
  // A new texture is made only when the raster size changes; otherwise the existing one is
  // refilled.
  if (!text_texture_ || text_w_ != w || text_h_ != h) {
    text_texture_ = video::make_rgba_texture(w, h, rgba_.data(), false);
    text_w_ = w;
    text_h_ = h;
  } else {
    video::upload_rgba(text_texture_, w, h, rgba_.data());
  }
  PictureRect rect;
  rect.x = layout.baseline_x;
  // The raster's top lies its ascent above the baseline, so it is placed that far above
  // baseline_y.
  rect.y = layout.baseline_y - static_cast<float>(raster_ascent_) / s;
  rect.w = static_cast<float>(raster_w_) / s;
  rect.h = static_cast<float>(raster_h_) / s;
  quads_->draw(text_texture_, rect, false);
}

void draw_notice(NoticeRenderer& renderer, const Notice& notice, const WindowShell& shell) {
  // Nothing reaches the renderer when no notice is shown, so no font is loaded for an idle notice.
  if (shown_notice(notice, shell_time()).text == nullptr) return;
  renderer.draw(notice, shell_time(), drawable_size(shell), display_scale_factor(shell));
}

std::optional<std::string> font_library_error(const char* library) {
  // Loads the named library apart from the cached instance and returns its first error, or nothing
  // when every function resolves.
  std::string error = load_ttf_api(library).error;
  if (error.empty()) return std::nullopt;
  return error;
}

}  // namespace quarn::display
