// The picture rectangle and the notice that describes it. All arithmetic is in 32-bit floats so that the
// rectangle is the same on every machine (the build forbids fused multiply-add contraction).
#include <cmath>
#include <string>

#include "quarn/console_memory.h"
#include "quarn/picture_scale.h"

namespace quarn {
namespace {

// A hair of slack so that a window a rounding error smaller than an exact multiple still takes it.
constexpr float kFitSlack = 0.001f;

// The aspect-kept free layout; `kind` says whether it was asked for or forced by a too-small window.
PictureRect fit_free(float pw, float ph, float ww, float wh, LayoutKind kind) {
  const float r = std::fmin(ww / pw, wh / ph);  // fmin takes the other quotient when one is NaN
  PictureRect rect;
  rect.kind = kind;
  if (std::isfinite(r)) {
    rect.w = std::floor(pw * r);
    rect.h = std::floor(ph * r);
  }
  rect.x = (ww - rect.w) * 0.5f;
  rect.y = (wh - rect.h) * 0.5f;
  return rect;
}

PictureRect fit_whole_multiple(float pw, float ph, float ww, float wh, float s, unsigned cap) {
  unsigned k = whole_multiple_fit(pw, ph, ww, wh);
  if (k > cap) k = cap;
  if (k == 0) return fit_free(pw, ph, ww, wh, LayoutKind::ShrunkToFit);

  const float c = whole_multiple_pixels(k, pw, ph, ww, wh, s);
  PictureRect rect;
  rect.kind = LayoutKind::WholeMultiple;
  rect.whole_factor = static_cast<uint8_t>(k);
  rect.w = c * pw / s;
  rect.h = c * ph / s;
  // Put the corner on a whole device pixel.
  rect.x = std::floor((ww - rect.w) * 0.5f * s) / s;
  rect.y = std::floor((wh - rect.h) * 0.5f * s) / s;
  return rect;
}

}  // namespace

float sane_scale_factor(float s) { return std::isfinite(s) && s > 0.0f ? s : 1.0f; }

WindowUnits window_units_of(float drawable_w, float drawable_h, float s) {
  const float scale = sane_scale_factor(s);
  return {drawable_w / scale, drawable_h / scale};
}

unsigned whole_multiple_fit(float pw, float ph, float w, float h) {
  const float f = std::floor(std::fmin((w + kFitSlack) / pw, (h + kFitSlack) / ph));
  if (!std::isfinite(f)) return 1;
  return static_cast<unsigned>(std::fmin(std::fmax(f, 0.0f), 255.0f));
}

float whole_multiple_pixels(unsigned k, float pw, float ph, float w, float h, float s) {
  const float t = static_cast<float>(k) * s;
  float c = std::fmax(std::round(t), 1.0f);
  if (c > t && c > 1.0f && (pw * c / s > w + kFitSlack || ph * c / s > h + kFitSlack)) c -= 1.0f;
  return c;
}

PictureRect layout_picture(ScaleMode mode, float pw, float ph, float ww, float wh, float s) {
  s = sane_scale_factor(s);
  mode = normalized(mode);
  switch (mode.kind) {
    case ScaleKind::AspectFit: return fit_free(pw, ph, ww, wh, LayoutKind::FreeScale);
    case ScaleKind::Stretch: {
      PictureRect rect;
      rect.kind = LayoutKind::FreeScale;
      rect.w = std::floor(ww);
      rect.h = std::floor(wh);
      rect.x = (ww - rect.w) * 0.5f;
      rect.y = (wh - rect.h) * 0.5f;
      return rect;
    }
    case ScaleKind::PixelPerfect: return fit_whole_multiple(pw, ph, ww, wh, s, 255);
    case ScaleKind::Fixed: return fit_whole_multiple(pw, ph, ww, wh, s, mode.factor);
  }
  return {};
}

PictureRect picture_rect_for(const uint8_t* memory, ScaleMode mode, float drawable_w, float drawable_h, float s) {
  const auto* block = reinterpret_cast<const SystemBlock*>(memory + QUARN_SYSTEM_BLOCK_OFFSET);
  const auto pw = static_cast<float>(block->width);
  const auto ph = static_cast<float>(block->height);
  const WindowUnits window = window_units_of(drawable_w, drawable_h, s);
  PictureRect rect = layout_picture(mode, pw, ph, window.w, window.h, s);
  rect.picture_w = pw;
  rect.picture_h = ph;
  return rect;
}

std::string scale_notice_text(ScaleMode mode, const PictureRect& rect) {
  mode = normalized(mode);
  const std::string prefix = "Picture scale: ";
  const std::string times = "\xC3\x97";
  switch (rect.kind) {
    case LayoutKind::WholeMultiple: {
      const std::string m = std::to_string(rect.whole_factor);
      if (mode.kind == ScaleKind::PixelPerfect) return prefix + "Pixel Perfect " + m + times;
      if (mode.kind == ScaleKind::Fixed && rect.whole_factor < mode.factor) {
        return prefix + "Fixed " + std::to_string(mode.factor) + times + ", shown at " + m + times +
               ", the most that fits";
      }
      return prefix + scale_mode_label(mode);
    }
    case LayoutKind::FreeScale: return prefix + scale_mode_label(mode);
    case LayoutKind::ShrunkToFit:
      return prefix + scale_mode_label(mode) + ", shrunk to fit, no longer pixel perfect";
  }
  return prefix + scale_mode_label(mode);
}

}  // namespace quarn
