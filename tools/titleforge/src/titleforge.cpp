#include "titleforge/titleforge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

#include "title_picture_palette.h"

namespace titleforge {
namespace {

namespace tp = szorbix::title_picture;

struct Colour {
  double r = 0, g = 0, b = 0;
};
Colour operator+(Colour a, Colour b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Colour operator*(Colour a, double k) { return {a.r * k, a.g * k, a.b * k}; }
Colour mix(Colour a, Colour b, double t) { return a * (1.0 - t) + b * t; }
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double smooth(double e0, double e1, double x) {
  const double t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0 - 2.0 * t);
}

// Integer hash (lowbias32) and smooth value noise from it.
uint32_t hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}
double lattice(int x, int y, uint32_t seed) {
  return double(hash(uint32_t(x) * 73856093U ^ uint32_t(y) * 19349663U ^ seed) & 0xFFFF) / 65535.0;
}
double noise(double x, double y, uint32_t seed) {
  const int ix = int(std::floor(x)), iy = int(std::floor(y));
  const double fx = smooth(0, 1, x - ix), fy = smooth(0, 1, y - iy);
  const double a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
  const double c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
  return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
}
double fbm(double x, double y, uint32_t seed) {
  double sum = 0, amp = 0.5;
  for (int o = 0; o < 5; ++o) {
    sum += amp * noise(x, y, seed + uint32_t(o) * 101U);
    x *= 2.03;
    y *= 2.03;
    amp *= 0.5;
  }
  return sum / 0.96875;
}

// --- The logo: letters as strokes in a 10 x 14 box (y down), drawn with round ends and joins ---------
struct Point {
  double x, y;
};
struct Stroke {
  std::vector<Point> points;
};
struct Letter {
  char c;
  std::vector<Stroke> strokes;
};

const std::vector<Letter>& letters() {
  static const std::vector<Letter> kLetters = {
      {'S', {{{{10, 0}, {3, 0}, {0, 3}, {0, 4.5}, {2.5, 7}, {7.5, 7}, {10, 9.5}, {10, 11}, {7, 14}, {0, 14}}}}},
      {'O', {{{{3, 0}, {7, 0}, {10, 3}, {10, 11}, {7, 14}, {3, 14}, {0, 11}, {0, 3}, {3, 0}}}}},
      {'R', {{{{0, 14}, {0, 0}, {7, 0}, {10, 3}, {10, 4.5}, {7.5, 7}, {0, 7}}}, {{{5, 7}, {10, 14}}}}},
      {'V', {{{{0, 0}, {5, 14}, {10, 0}}}}},
      {'A', {{{{0, 14}, {0, 4}, {4, 0}, {6, 0}, {10, 4}, {10, 14}}}, {{{0, 8.5}, {10, 8.5}}}}},
      {'N', {{{{0, 14}, {0, 0}, {10, 14}, {10, 0}}}}},
      {'Z', {{{{0, 0}, {10, 0}, {0, 14}, {10, 14}}}}},
      {'B', {{{{0, 7}, {7, 7}, {9.5, 4.5}, {9.5, 2.5}, {7, 0}, {0, 0}, {0, 14}, {7, 14}, {10, 11}, {10, 10}, {7, 7}}}}},
      {'I', {{{{5, 0}, {5, 14}}}, {{{2, 0}, {8, 0}}}, {{{2, 14}, {8, 14}}}}},
      {'X', {{{{0, 0}, {10, 14}}}, {{{10, 0}, {0, 14}}}}},
  };
  return kLetters;
}

constexpr double kScale = 3.7;      // pixels per letter unit
constexpr double kHalfWidth = 1.6;  // a stroke's half width, in units
constexpr double kOutline = 0.55;   // the dark edge around the strokes, in units
constexpr double kAdvance = 13.0;
constexpr double kShear = 0.2;      // the logo leans forward
constexpr double kLineTops[2] = {34.0, 104.0};
const char* const kLines[2] = {"SORVAN", "ZORBIX"};
constexpr double kCentreX = kWideWidth / 2.0;

// The nearest stroke of the logo to a point: distance in units, the direction from it and the line.
struct Nearest {
  double d = 1e9;
  double nx = 0, ny = 0;
  int line = 0;
};

Nearest nearest_stroke(double px, double py) {
  Nearest best;
  const double width = (6 * kAdvance - 3.0) * kScale;
  for (int line = 0; line < 2; ++line) {
    const double top = kLineTops[line], mid = top + 7.0 * kScale;
    if (py < top - 4 * kScale || py > top + 18 * kScale) continue;
    const double x = px + (py - mid) * kShear;  // undo the lean
    const double u0 = (x - (kCentreX - width / 2.0)) / kScale, v = (py - top) / kScale;
    for (int k = 0; k < 6; ++k) {
      const double u = u0 - k * kAdvance;
      if (u < -4 || u > 14) continue;
      for (const Letter& l : letters()) {
        if (l.c != kLines[line][k]) continue;
        for (const Stroke& s : l.strokes) {
          for (size_t i = 0; i + 1 < s.points.size(); ++i) {
            const Point a = s.points[i], b = s.points[i + 1];
            const double ex = b.x - a.x, ey = b.y - a.y;
            const double t = clamp01(((u - a.x) * ex + (v - a.y) * ey) / (ex * ex + ey * ey));
            const double dx = u - (a.x + t * ex), dy = v - (a.y + t * ey);
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d < best.d) best = {d, d > 1e-9 ? dx / d : 0.0, d > 1e-9 ? dy / d : 0.0, line};
          }
        }
      }
    }
  }
  return best;
}

// Chrome: the sky above its horizon, the warm ground below, lit as a rounded bar from the upper left.
Colour chrome(const Nearest& n, double py) {
  const double t = (py - kLineTops[n.line]) / (14.0 * kScale);
  Colour base;
  if (t < 0.5) {
    base = mix(Colour{30, 52, 130}, Colour{236, 244, 255}, smooth(-0.1, 0.5, t));
  } else {
    base = mix(Colour{70, 26, 10}, Colour{255, 186, 64}, smooth(0.5, 0.85, t));
    base = mix(base, Colour{255, 246, 210}, smooth(0.85, 1.1, t));
  }
  const double r = clamp01(n.d / kHalfWidth);
  const double nz = std::sqrt(std::max(0.0, 1.0 - r * r));
  const double nx = n.nx * r, ny = n.ny * r;
  const double lx = -0.45, ly = -0.6, lz = 0.66;
  const double lambert = std::max(0.0, nx * lx + ny * ly + nz * lz);
  const double hx = lx, hy = ly, hz = lz + 1.0, hl = std::sqrt(hx * hx + hy * hy + hz * hz);
  const double specular = std::pow(std::max(0.0, (nx * hx + ny * hy + nz * hz) / hl), 24.0);
  return base * (0.4 + 0.75 * lambert) + Colour{255, 255, 255} * (0.55 * specular);
}

// --- The scene behind the logo --------------------------------------------------------------------------
constexpr double kPlanetX = 300, kPlanetY = 492, kPlanetR = 310;
constexpr double kMoonX = 128, kMoonY = 196, kMoonR = 11;
constexpr double kLight[3] = {-0.5, -0.62, -0.6};  // from the upper left and behind: a lit rim, a dark face

Colour sphere(double px, double py, double cx, double cy, double radius, bool banded, bool& hit) {
  const double dx = (px - cx) / radius, dy = (py - cy) / radius, rr = dx * dx + dy * dy;
  hit = rr < 1.0;
  if (!hit) return {};
  const double dz = std::sqrt(1.0 - rr);
  const double lit = std::max(0.0, dx * kLight[0] + dy * kLight[1] + dz * kLight[2]);
  double tone = 0.55;
  if (banded) tone = 0.5 + 0.35 * std::sin(dy * 30.0 + 2.5 * fbm(px / 60.0, py / 14.0, 7)) * (0.6 + 0.4 * dz);
  const Colour dark{16, 9, 24}, mid{150, 80, 56}, light{252, 204, 144};
  const Colour surface = mix(mix(dark, mid, tone), light, tone * tone * 0.5);
  return mix(dark, surface, std::pow(lit, 1.7));
}

Colour background(double px, double py) {
  Colour c = mix(Colour{2, 2, 10}, Colour{16, 8, 32}, clamp01(py / kHeight));
  // A violet nebula along a band that falls from the upper right, with blue threads through it.
  const double band = std::exp(-std::pow((py - (190.0 - 0.42 * px)) / 85.0, 2.0));
  const double n = fbm(px / 95.0, py / 80.0, 1);
  const double density = clamp01(n * 1.7 - 0.62) * band;
  const double threads = clamp01(fbm(px / 40.0, py / 55.0, 2) * 1.9 - 0.95) * band;
  c = c + Colour{150, 62, 150} * (0.8 * density) + Colour{50, 110, 200} * (0.55 * threads);

  bool hit = false;
  const Colour planet = sphere(px, py, kPlanetX, kPlanetY, kPlanetR, true, hit);
  if (hit) {
    c = planet;
  } else {
    // The planet's air: a thin glow that its lit side brightens.
    const double dx = px - kPlanetX, dy = py - kPlanetY, r = std::sqrt(dx * dx + dy * dy);
    const double lit = clamp01((dx / r) * kLight[0] + (dy / r) * kLight[1] + 0.25);
    c = c + Colour{110, 210, 240} * (std::exp(-(r - kPlanetR) / 5.0) * (0.25 + 0.9 * lit));
  }
  const Colour moon = sphere(px, py, kMoonX, kMoonY, kMoonR, false, hit);
  if (hit) c = moon + Colour{20, 14, 30};
  return c;
}

Colour paint(double px, double py) {
  const Nearest n = nearest_stroke(px, py);
  if (n.d < kHalfWidth) return chrome(n, py);
  if (n.d < kHalfWidth + kOutline) return {10, 6, 26};
  Colour c = background(px, py);
  // The logo's shadow on the sky behind it.
  if (nearest_stroke(px - 5.0, py - 6.0).d < kHalfWidth + kOutline) c = mix(c, Colour{6, 4, 16}, 0.8);
  return c;
}

// Stars: single pixels of three tints, and a few bright ones with rays.
void add_stars(std::vector<Colour>& img) {
  auto put = [&img](int x, int y, Colour c, double k) {
    if (x < 0 || y < 0 || x >= kWideWidth || y >= kHeight) return;
    Colour& p = img[size_t(y) * kWideWidth + x];
    p = mix(p, c, k);
  };
  const Colour tints[3] = {{180, 200, 255}, {255, 240, 184}, {255, 255, 255}};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWideWidth; ++x) {
      const uint32_t h = hash(uint32_t(y * kWideWidth + x) ^ 0x5A17u);
      if (h % 1000 >= 6) continue;
      const Colour& p = img[size_t(y) * kWideWidth + x];
      if (p.r + p.g + p.b > 200) continue;  // not on the planet or the logo
      put(x, y, tints[(h >> 10) % 3], 0.35 + 0.65 * double((h >> 12) & 255) / 255.0);
    }
  }
  constexpr int kBright[][3] = {{30, 20, 5}, {120, 22, 4}, {420, 16, 5}, {455, 95, 4}, {64, 112, 6},
                                {400, 178, 4}, {210, 180, 3}, {16, 230, 4}, {470, 205, 3}, {95, 30, 3}};
  for (const auto& s : kBright) {
    put(s[0], s[1], tints[2], 1.0);
    for (int k = 1; k <= s[2]; ++k) {
      const double fade = 1.0 - double(k) / (s[2] + 1);
      put(s[0] + k, s[1], tints[0], fade);
      put(s[0] - k, s[1], tints[0], fade);
      put(s[0], s[1] + k, tints[0], fade);
      put(s[0], s[1] - k, tints[0], fade);
    }
  }
}

// The nearest pen to a colour, the green weighed most as the eye does; near black stays pen 0.
uint8_t nearest_pen(Colour c) {
  if (c.r + c.g + c.b < 14.0) return 0;
  double best = 1e18;
  uint8_t pen = 0;
  for (const tp::Pen& p : tp::kPens) {
    const double dr = c.r - p.rgb.r, dg = c.g - p.rgb.g, db = c.b - p.rgb.b;
    const double e = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
    if (e < best) {
      best = e;
      pen = p.index;
    }
  }
  return pen;
}

constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

}  // namespace

Picture paint_wide() {
  std::vector<Colour> img(size_t(kWideWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWideWidth; ++x) {
      Colour sum;
      for (int s = 0; s < 4; ++s) sum = sum + paint(x + 0.25 + 0.5 * (s & 1), y + 0.25 + 0.5 * (s >> 1));
      img[size_t(y) * kWideWidth + x] = sum * 0.25;
    }
  }
  add_stars(img);
  Picture p{kWideWidth, kHeight, std::vector<uint8_t>(img.size())};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWideWidth; ++x) {
      const double d = (kBayer[y & 3][x & 3] - 7.5) * 1.6;
      const Colour c = img[size_t(y) * kWideWidth + x];
      p.pens[size_t(y) * kWideWidth + x] = nearest_pen({c.r + d, c.g + d, c.b + d});
    }
  }
  return p;
}

Picture crop(const Picture& wide, int left, int width) {
  Picture p{width, wide.h, std::vector<uint8_t>(size_t(width) * wide.h)};
  for (int y = 0; y < wide.h; ++y) {
    for (int x = 0; x < width; ++x) p.pens[size_t(y) * width + x] = wide.pens[size_t(y) * wide.w + left + x];
  }
  return p;
}

std::string grid_file(const Picture& wide, const Picture& normal) {
  // One character a pen; '.' the black sky.
  static const std::string kChars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!$%&*+-/:<=>?@^_~|";
  static_assert(tp::kPenCount <= 80, "more pens than legend characters");
  std::array<char, 256> char_of{};
  std::ostringstream out;
  out << "; Generated by quarn_titleforge: do not edit.\nlegend . 0\n";
  for (int i = 0; i < tp::kPenCount; ++i) {
    char_of[tp::kPens[size_t(i)].index] = kChars[size_t(i)];
    out << "legend " << kChars[size_t(i)] << ' ' << int(tp::kPens[size_t(i)].index) << '\n';
  }
  char_of[0] = '.';
  for (const auto& [name, pic] : {std::pair<const char*, const Picture*>{"wide", &wide}, {"aga", &normal}}) {
    out << "\nsprite " << name << '\n';
    for (int y = 0; y < pic->h; ++y) {
      for (int x = 0; x < pic->w; ++x) out << char_of[pic->pens[size_t(y) * pic->w + x]];
      out << '\n';
    }
  }
  return out.str();
}

std::string registry_fragment(const std::string& grid_name) {
  return "; Generated by quarn_titleforge: do not edit.\n"
         "title.picture     0  352   4 320 273  grid:" + grid_name + ":aga\n"
         "title.wide        2    0   0 486 273  grid:" + grid_name + ":wide\n";
}

}  // namespace titleforge
