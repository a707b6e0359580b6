// The title picture's own colours: ramps of pens that the picture is painted in (tools/titleforge) and
// that the title palette sets while the picture shows. Shared by the game and the tool, so the picture and
// its palette cannot drift apart. Plain constexpr data.
//
// The pens start at 64 and skip those the title palette overrides after them and those the title
// starfield flashes with, so the overrides keep their colours and nothing else on the title changes.
#pragma once

#include <array>
#include <cstdint>

namespace szorbix::title_picture {

struct Rgb {
  uint8_t r, g, b;
};

// A ramp: `count` pens spread evenly over its stops, darkest first.
struct Ramp {
  int count;
  int stop_count;
  Rgb stops[4];
};

enum RampId : uint8_t { kSky, kNebula, kPlanet, kHaze, kChrome, kGold, kShade, kStars, kRampCount };
inline constexpr Ramp kRamps[kRampCount] = {
    {14, 4, {{3, 3, 14}, {22, 12, 48}, {70, 30, 110}, {175, 85, 175}}},     // violet sky and nebula
    {10, 3, {{6, 14, 40}, {30, 70, 140}, {125, 195, 245}}},                 // blue nebula
    {14, 4, {{14, 8, 22}, {64, 30, 44}, {172, 92, 62}, {252, 204, 144}}},   // the planet and its moon
    {8, 3, {{20, 60, 92}, {90, 200, 232}, {214, 250, 255}}},                // its air, lit
    {14, 3, {{18, 28, 72}, {92, 142, 212}, {238, 246, 255}}},               // logo: the sky in the chrome
    {14, 4, {{40, 16, 10}, {160, 70, 20}, {255, 190, 60}, {255, 250, 214}}},  // logo: the ground in it
    {3, 3, {{6, 4, 16}, {14, 8, 30}, {32, 18, 54}}},                        // outline and shadow
    {3, 3, {{180, 200, 255}, {255, 240, 184}, {255, 255, 255}}},            // stars
};

constexpr int pen_count() {
  int n = 0;
  for (const Ramp& r : kRamps) n += r.count;
  return n;
}
inline constexpr int kPenCount = pen_count();

// Pens the title palette sets after the picture's (its overrides), and the title starfield's flash pens.
constexpr bool pen_taken(int pen) {
  constexpr int kTaken[] = {72, 75, 95, 113, 114, 124, 160, 179, 180, 183, 184};
  for (int t : kTaken) {
    if (t == pen) return true;
  }
  return false;
}

struct Pen {
  uint8_t index;
  Rgb rgb;
};

constexpr uint8_t mix(uint8_t a, uint8_t b, int num, int den) { return uint8_t((a * (den - num) + b * num + den / 2) / den); }

constexpr std::array<Pen, kPenCount> make_pens() {
  std::array<Pen, kPenCount> pens{};
  int pen = 64, n = 0;
  for (const Ramp& r : kRamps) {
    for (int i = 0; i < r.count; ++i) {
      while (pen_taken(pen)) ++pen;
      // Position along the ramp in steps of 1 / (count - 1), spread over its stop_count - 1 spans.
      const int spans = r.stop_count - 1, den = r.count - 1;
      const int at = i * spans;  // in units of 1 / den
      const int span = at / den < spans ? at / den : spans - 1;
      const int within = at - span * den;
      const Rgb& a = r.stops[span];
      const Rgb& b = r.stops[span + 1];
      pens[size_t(n++)] = {uint8_t(pen++), {mix(a.r, b.r, within, den), mix(a.g, b.g, within, den), mix(a.b, b.b, within, den)}};
    }
  }
  return pens;
}
inline constexpr std::array<Pen, kPenCount> kPens = make_pens();

// The first pen of a ramp within kPens.
constexpr int ramp_start(int ramp) {
  int n = 0;
  for (int r = 0; r < ramp; ++r) n += kRamps[r].count;
  return n;
}

static_assert(kPens[kPenCount - 1].index < 236, "the title picture's pens run into the board's");

}  // namespace szorbix::title_picture
