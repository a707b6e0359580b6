/*
 * Draws the window icon in code at each size in kIconSizes and hands every size to the X11 window
 * manager. Each pixel takes four sub-samples and blends three coverages: a rounded tile, a
 * dart-shaped hull and a round flame. The tile's coverage becomes alpha, and the hull and flame
 * colours are mixed over the tile colour. set_window_icons packs the RGBA images into the
 * _NET_WM_ICON layout and replaces that property on the window.
 */
#include "display/window_icons.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>

namespace quarn::display {

namespace {

// Smallest first; window_icons keeps this order.
constexpr uint32_t kIconSizes[] = {16, 32, 64};

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kTile = {18, 23, 34};
constexpr Rgb kHull = {79, 214, 190};
constexpr Rgb kFlame = {240, 150, 60};

// Coverage of the unit-square point (u, v) by each part of the emblem; four samples per pixel smooth the
// small sizes.
float inside_tile(float u, float v) {
  // r is the corner radius. dx and dy measure how far (u, v) lies outside the inner square inset
  // by r, so only the corners are rounded.
  const float r = 0.18f, dx = std::max(std::fabs(u - 0.5f) - (0.5f - r), 0.0f),
              dy = std::max(std::fabs(v - 0.5f) - (0.5f - r), 0.0f);
  return dx * dx + dy * dy <= r * r ? 1.0f : 0.0f;
}
float inside_hull(float u, float v) {
  // A dart pointing up: apex at the top, notched tail.
  if (v < 0.14f || v > 0.78f) return 0.0f;
  // The hull widens downward from the apex: at v = 0.62 half is 0.264, and at the tail end v =
  // 0.78 it is 0.352.
  const float half = (v - 0.14f) * 0.55f;
  // Below v = 0.62 a notch opens at the centre line; it reaches 0.176 at the tail, which leaves
  // two prongs.
  const float notch = v > 0.62f ? (v - 0.62f) * 1.1f : 0.0f;
  const float d = std::fabs(u - 0.5f);
  return d <= half && d >= notch ? 1.0f : 0.0f;
}
float inside_flame(float u, float v) {
  // An ellipse centred at (0.5, 0.8) with radii 0.09 across and 0.1 down.
  const float du = (u - 0.5f) / 0.09f, dv = (v - 0.8f) / 0.1f;
  return du * du + dv * dv <= 1.0f ? 1.0f : 0.0f;
}

IconImage draw_icon(uint32_t size) {
  // Four bytes per pixel, rows top first.
  IconImage icon{size, std::vector<uint8_t>(size_t{size} * size * 4)};
  constexpr float kSub[2] = {0.25f, 0.75f};
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      float tile = 0, hull = 0, flame = 0;
      for (float sy : kSub) {
        for (float sx : kSub) {
          const float u = (static_cast<float>(x) + sx) / static_cast<float>(size);
          const float v = (static_cast<float>(y) + sy) / static_cast<float>(size);
          tile += inside_tile(u, v) * 0.25f;
          hull += inside_hull(u, v) * 0.25f;
          // The flame counts only where the hull does not cover the sample, so hull plus flame
          // stays at most 1 and base never goes negative.
          flame += inside_flame(u, v) * 0.25f * (1.0f - inside_hull(u, v));
        }
      }
      const float base = 1.0f - hull - flame;
      uint8_t* p = &icon.rgba[(size_t{y} * size + x) * 4];
      p[0] = static_cast<uint8_t>(std::lround(kTile.r * base + kHull.r * hull + kFlame.r * flame));
      p[1] = static_cast<uint8_t>(std::lround(kTile.g * base + kHull.g * hull + kFlame.g * flame));
      p[2] = static_cast<uint8_t>(std::lround(kTile.b * base + kHull.b * hull + kFlame.b * flame));
      // Alpha follows the tile alone, so points outside the rounded tile are transparent. A pixel
      // with 2 of its 4 samples inside gets lround(127.5) = 128.
      p[3] = static_cast<uint8_t>(std::lround(255.0f * tile));
    }
  }
  return icon;
}

}  // namespace

std::vector<IconImage> window_icons() {
  std::vector<IconImage> icons;
  for (uint32_t size : kIconSizes) icons.push_back(draw_icon(size));
  return icons;
}

void set_window_icons(WindowShell& shell) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // Nothing happens without a window, when SDL cannot describe it, or when it is not an X11
  // window.
  if (shell.window == nullptr || !SDL_GetWindowWMInfo(shell.window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  // _NET_WM_ICON: width, height, then ARGB pixels, one CARDINAL each; Xlib passes 32-bit items as longs.
  std::vector<unsigned long> data;
  for (const IconImage& icon : window_icons()) {
    data.push_back(icon.size);
    data.push_back(icon.size);
    for (size_t i = 0; i < icon.rgba.size(); i += 4) {
      const uint8_t* p = &icon.rgba[i];
      const auto item = [](uint8_t v, int shift) { return static_cast<unsigned long>(v) << shift; };
      // Alpha goes in the top byte, then red, green and blue, as _NET_WM_ICON expects.
      data.push_back(item(p[3], 24) | item(p[0], 16) | item(p[1], 8) | item(p[2], 0));
    }
  }
  Display* display = info.info.x11.display;
  const Atom atom = XInternAtom(display, "_NET_WM_ICON", False);
  // With format 32, the count is in items, not bytes.
  XChangeProperty(display, info.info.x11.window, atom, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  // Sends the request now, without waiting for the next event round.
  XFlush(display);
}

}  // namespace quarn::display
