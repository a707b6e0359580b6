#include "alienforge/alienforge.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

namespace alienforge {
namespace {

constexpr int kCell = 16;
constexpr int kStripRows = 32;
constexpr int kColumnRows = 927;  // strip rows from here on lie in the right-hand column
constexpr int kColumnShift = 320;
constexpr int kHeadingAreaX = 592;

uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// A small counter-hash generator: one stream per strip.
struct Dice {
  uint32_t seed, n = 0;
  explicit Dice(uint32_t s) : seed(mix(s * 0x9E3779B9u + 0x414C4945u)) {}
  uint32_t next() { return mix(seed + 0x632BE5ABu * ++n); }
  int below(int k) { return int(next() % uint32_t(k)); }
  bool chance(int percent) { return below(100) < percent; }
};

// Pens that stand out on the black playfield: no dark pens for bodies, none of the olive ramp the game
// rewrites at run time, not colour 63 (the hit-flash silhouette). Each body has a darker partner.
struct BodyPen {
  uint8_t body, shade;
};
constexpr BodyPen kBodies[] = {{10, 11}, {38, 40}, {32, 34}, {8, 9},   {4, 32},  {2, 36},  {5, 6},
                               {1, 35},  {45, 47}, {51, 52}, {57, 39}, {58, 33}, {39, 41}, {34, 36},
                               {47, 48}, {46, 48}, {56, 58}, {14, 13}, {50, 52}, {44, 46}, {61, 14}};
constexpr uint8_t kLimbs[] = {38, 4, 10, 32, 2, 8, 57, 44, 50, 34, 15, 58, 61, 5, 1};
constexpr uint8_t kEyes[] = {15, 62, 2, 4, 3, 43, 12};

bool inside_disc(int x, int y) {
  const float dx = float(x) - 7.5f, dy = float(y) - 7.5f;
  return dx * dx + dy * dy <= 7.5f * 7.5f;
}

// Upright body art, drawn on the left half and mirrored.
struct Canvas {
  Image img{kCell, kCell};
  void put(int x, int y, uint8_t pen) {
    if (x < 0 || x >= kCell / 2 || y < 0 || y >= kCell || !inside_disc(x, y)) return;
    img.at(x, y) = pen;
    img.at(kCell - 1 - x, y) = pen;
  }
  uint8_t get(int x, int y) const { return img.at(x, y); }
};

struct Pens {
  uint8_t body, shade, limb, eye;
};

Pens choose_pens(Dice& d) {
  const BodyPen b = kBodies[d.below(int(std::size(kBodies)))];
  Pens p{b.body, b.shade, 0, 0};
  do p.limb = kLimbs[d.below(int(std::size(kLimbs)))];
  while (p.limb == p.body || p.limb == p.shade);
  do p.eye = kEyes[d.below(int(std::size(kEyes)))];
  while (p.eye == p.body || p.eye == p.limb || p.eye == p.shade);
  return p;
}

// Invader: a blocky body with notches, eyes, antennae, waving arms and stepping legs.
void draw_invader(Dice& d, const Pens& p, Canvas (&c)[3]) {
  const int top = 1 + d.below(2);
  const int rows = 6 + d.below(3);
  const int widest = 4 + d.below(3);  // half-width, 4..6
  const int shape = d.below(3);       // dome, diamond, barrel
  std::vector<int> half(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    const float t = float(i) / float(rows - 1);
    float w;
    if (shape == 0) w = t < 0.4f ? 2.0f + (float(widest) - 2.0f) * t / 0.4f : float(widest);
    else if (shape == 1) w = 2.0f + (float(widest) - 2.0f) * (1.0f - std::fabs(t - 0.5f) * 2.0f);
    else w = float(widest) - (t < 0.2f || t > 0.8f ? 1.0f : 0.0f);
    half[std::size_t(i)] = std::max(1, int(w + 0.5f));
  }
  const int eye_row = top + 2 + d.below(2);
  const int eye_col = 7 - 1 - d.below(std::max(1, std::min(3, half[std::size_t(eye_row - top)] - 1)));
  const bool antennae = d.chance(60);
  const int notch_row = top + rows - 1 - d.below(2);
  const int notch_width = 1 + d.below(2);
  const bool shaded_belt = d.chance(50);
  const int belt_row = top + rows / 2 + d.below(2);
  for (int f = 0; f < 3; ++f) {
    Canvas& k = c[f];
    for (int i = 0; i < rows; ++i) {
      const int y = top + i;
      for (int x = 8 - half[std::size_t(i)]; x < 8; ++x) k.put(x, y, p.body);
      if (shaded_belt && y == belt_row)
        for (int x = 8 - half[std::size_t(i)]; x < 8; x += 2) k.put(x, y, p.shade);
    }
    // The bottom row splits into feet.
    for (int x = 8 - notch_width; x < 8; ++x) k.put(x, notch_row, 0);
    if (notch_row + 1 < top + rows)
      for (int x = 8 - notch_width; x < 8; ++x) k.put(x, notch_row + 1, 0);
    k.put(eye_col, eye_row, p.eye);
    if (antennae) {
      const int ax = 8 - half[0];
      k.put(ax, top - 1, p.limb);
      if (top >= 2) k.put(ax - 1 + (f == 1 ? 1 : 0), top - 2, p.limb);
    }
    // Arms from the widest row: down, up and out.
    const int arm_row = top + rows / 2;
    const int ax = 7 - half[std::size_t(rows / 2)];
    k.put(ax, arm_row, p.limb);
    const int dy = f == 0 ? 1 : f == 1 ? -1 : 0;
    k.put(ax - 1, arm_row + dy, p.limb);
    k.put(ax - 1, arm_row + 2 * dy, p.limb);
    if (dy == 0) k.put(ax - 2, arm_row, p.limb);
    // Legs under the body: spread, straight, tucked.
    const int bottom = top + rows;
    const int lx = 8 - half[std::size_t(rows - 1)] + 1;
    const int step = f == 0 ? -1 : f == 1 ? 0 : 1;
    for (int j = 0; j < 3; ++j) k.put(lx + step * j / 2 + (j == 2 ? step : 0), bottom + j, p.limb);
  }
}

// Insect: a narrow segmented body with a head, antennae and flapping wings.
void draw_insect(Dice& d, const Pens& p, Canvas (&c)[3]) {
  const int head = 1 + d.below(2);
  const int body_half = 1 + d.below(2);
  const int tail = 10 + d.below(3);
  const int wing_len = 4 + d.below(2);
  const int wing_depth = 2 + d.below(2);
  const bool veined = d.chance(50);
  for (int f = 0; f < 3; ++f) {
    Canvas& k = c[f];
    // Wings behind the body: raised, level, lowered.
    const int wy = 3 + 2 * f;
    for (int i = 0; i < wing_len; ++i) {
      const int x = 7 - body_half - 1 - i;
      const int lift = f == 0 ? i / 2 : f == 2 ? -(i / 2) : 0;
      for (int j = 0; j < wing_depth; ++j) {
        const int y = wy - lift + j;
        k.put(x, y, veined && j == wing_depth - 1 ? p.shade : p.limb);
      }
    }
    // Head, thorax, abdomen.
    for (int y = head; y < head + 3; ++y)
      for (int x = 6; x < 8; ++x) k.put(x, y, p.body);
    k.put(6, head + 1, p.eye);
    for (int y = head + 3; y < head + 7; ++y)
      for (int x = 8 - body_half - 1; x < 8; ++x) k.put(x, y, p.body);
    for (int y = head + 7; y < tail; ++y)
      for (int x = 8 - body_half; x < 8; ++x) k.put(x, y, (y - head) % 2 ? p.shade : p.body);
    k.put(7, tail, p.body);
    // Antennae twitch.
    k.put(5, head - 1, p.limb);
    k.put(4 + (f == 1 ? 1 : 0), head - 2 + (f == 2 ? 1 : 0), p.limb);
    // Legs from the thorax.
    const int leg_y = head + 4;
    const int lx = 8 - body_half - 2;
    k.put(lx, leg_y + (f == 0 ? 1 : 2), p.limb);
    k.put(lx - 1, leg_y + (f == 0 ? 2 : 3), p.limb);
  }
}

// Saucer: a dome on a disc ringed with running lights, and tentacles beneath.
void draw_saucer(Dice& d, const Pens& p, Canvas (&c)[3]) {
  const int dome_top = 2 + d.below(2);
  const int dome_half = 2 + d.below(2);
  const int disc_half = 5 + d.below(2);
  const int disc_y = dome_top + 3;
  const int tentacles = 1 + d.below(3);
  const int light_period = 2 + d.below(2);
  for (int f = 0; f < 3; ++f) {
    Canvas& k = c[f];
    for (int y = dome_top; y < disc_y; ++y) {
      const int h = y == dome_top ? dome_half - 1 : dome_half;
      for (int x = 8 - h; x < 8; ++x) k.put(x, y, p.limb);
    }
    k.put(7 - (dome_half - 1) / 2, dome_top + 1, p.eye);
    for (int x = 8 - disc_half + 1; x < 8; ++x) k.put(x, disc_y, p.body);
    for (int x = 8 - disc_half - 1; x < 8; ++x) k.put(x, disc_y + 1, (x + f) % light_period ? p.body : p.eye);
    for (int x = 8 - disc_half + 1; x < 8; ++x) k.put(x, disc_y + 2, p.shade);
    for (int t = 0; t < tentacles; ++t) {
      const int tx = 7 - 2 * t - 1;
      for (int j = 0; j < 3; ++j) {
        const int sway = ((j + f + t) % 3) - 1;
        k.put(tx + (j > 0 ? sway : 0), disc_y + 3 + j, p.limb);
      }
    }
  }
}

Image centred_vertically(const Image& src) {
  int top = src.h, bottom = -1;
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x)
      if (src.at(x, y)) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (bottom < 0) return src;
  const int shift = (src.h - 1 - top - bottom) / 2;
  Image out(src.w, src.h);
  for (int y = top; y <= bottom; ++y)
    for (int x = 0; x < src.w; ++x) out.at(x, y + shift) = src.at(x, y);
  return out;
}

Image scale2(const Image& src) {
  Image out(src.w * 2, src.h * 2);
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) out.at(x, y) = src.at(x / 2, y / 2);
  return out;
}

Image make_bullet(int shape, int frame, uint8_t a, uint8_t b) {
  static const char* const kShapes[3][2][7] = {
      {{"....", ".aa.", "abba", ".aa.", ".bb.", ".b..", "..b."},
       {"....", ".bb.", "baab", ".bb.", ".aa.", "..a.", ".a.."}},
      {{".a..", "aba.", ".a..", ".b..", ".a..", ".b..", "...."},
       {"..a.", ".aba", "..a.", "..b.", "..a.", "..b.", "...."}},
      {{".ab.", "abba", "abba", ".ab.", ".a..", "....", "...."},
       {".ba.", "baab", "baab", ".ba.", "..b.", "....", "...."}},
  };
  Image img(4, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 4; ++x) {
      const char ch = kShapes[shape][frame][y][x];
      img.at(x, y) = ch == 'a' ? a : ch == 'b' ? b : 0;
    }
  return img;
}

// Explosions: a flash that swells into broken rings of fire, then scattered sparks.
Image make_boom(int strip, int frame, uint8_t body) {
  Image img(kCell, kCell);
  struct Ring {
    float radius;
    uint8_t pen;
    int keep;  // of 4
  };
  const Ring kRings[6][2] = {
      {{1.2f, 15, 4}, {2.0f, 4, 4}},  {{2.0f, 4, 4}, {3.0f, body, 4}},  {{2.6f, body, 3}, {4.2f, 32, 3}},
      {{3.6f, body, 2}, {5.4f, 32, 2}}, {{4.6f, 32, 2}, {6.4f, 2, 2}}, {{5.6f, 32, 1}, {7.2f, 2, 1}},
  };
  for (int y = 0; y < kCell; ++y)
    for (int x = 0; x < kCell; ++x) {
      const float dx = float(x) - 7.5f, dy = float(y) - 7.5f;
      const float dist = std::sqrt(dx * dx + dy * dy);
      const uint32_t h = mix(uint32_t(strip) * 7919u + uint32_t(frame) * 104729u + uint32_t(y * kCell + x));
      for (const Ring& r : kRings[frame]) {
        const bool filled = frame < 2 ? dist <= r.radius : std::fabs(dist - r.radius) < 0.6f;
        if (filled && int(h % 4) < r.keep) img.at(x, y) = r.pen;
      }
    }
  return img;
}

Image make_bolt(const Pens& p) {
  Image img(8, 8);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) {
      const int md = std::abs(x - 3) + std::abs(y - 3);
      if (md <= 1) img.at(x, y) = p.eye;
      else if (md == 2) img.at(x, y) = p.limb;
      else if (md == 3) img.at(x, y) = p.body;
    }
  return img;
}

constexpr char kPenChars[] = "123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ#";

char pen_char(uint8_t pen) { return pen == 0 ? '.' : kPenChars[pen - 1]; }

void write_sprite(std::ostringstream& out, const std::string& name, const Image& img) {
  out << "sprite " << name << "\n";
  for (int y = 0; y < img.h; ++y) {
    for (int x = 0; x < img.w; ++x) out << pen_char(img.at(x, y));
    out << "\n";
  }
  out << "\n";
}

}  // namespace

bool Image::empty() const {
  return std::all_of(px.begin(), px.end(), [](uint8_t v) { return v == 0; });
}

Image rotate(const Image& src, int steps) {
  Image out(src.w, src.h);
  // Cosines of the sixteenth turns, written out so no maths library can change a pixel.
  static constexpr float kCos[16] = {1.0f,         0.92387953f,  0.70710678f,  0.38268343f,
                                     0.0f,         -0.38268343f, -0.70710678f, -0.92387953f,
                                     -1.0f,        -0.92387953f, -0.70710678f, -0.38268343f,
                                     0.0f,         0.38268343f,  0.70710678f,  0.92387953f};
  const int turn = ((steps % 16) + 16) % 16;
  const float cs = kCos[turn], sn = kCos[(turn + 12) % 16];  // sin(a) = cos(a - quarter turn)
  const float cx = float(src.w - 1) / 2.0f, cy = float(src.h - 1) / 2.0f;
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      // Where this pixel came from before the clockwise turn.
      const float vx = float(x) - cx, vy = float(y) - cy;
      const float sx = cs * vx + sn * vy + cx, sy = -sn * vx + cs * vy + cy;
      const int ix = int(std::floor(sx + 0.5f)), iy = int(std::floor(sy + 0.5f));
      if (ix >= 0 && ix < src.w && iy >= 0 && iy < src.h) out.at(x, y) = src.at(ix, iy);
    }
  return out;
}

bool strip_is_reserved(int strip) {
  switch (strip) {
    case 0: case 1: case 2:    // drawn by hand
    case 4: case 24:           // the meteors' rocks
    case 17: case 25: case 41: case 49:  // the guardian's halves
      return true;
    default:
      return strip < 0 || strip >= 50;
  }
}

void strip_place(int strip, int x, int y, int& bank_x, int& bank_y) {
  const int row = kStripRows * strip + y;
  bank_x = row < kColumnRows ? x : x + kColumnShift;
  bank_y = row < kColumnRows ? row : row - kColumnRows;
}

Look forge_look(int strip) {
  Look look;
  look.strip = strip;
  Dice d{uint32_t(strip)};
  // Families take turns along the strips, so a stage's looks (strips apart by about 17) differ in kind.
  look.family = static_cast<Family>(strip % 3);
  const Pens p = choose_pens(d);
  Canvas c[3];
  switch (look.family) {
    case Family::Invader: draw_invader(d, p, c); break;
    case Family::Insect: draw_insect(d, p, c); break;
    case Family::Saucer: draw_saucer(d, p, c); break;
  }
  for (int f = 0; f < 3; ++f) look.form[f] = c[f].img;
  // Turned about the middle of the body, so an alien does not wobble as it turns.
  const Image upright = centred_vertically(look.form[1]);
  for (int h = 0; h < 16; ++h) look.heading[h] = rotate(upright, h);
  const int bullet_shape = d.below(3);
  const uint8_t bullet_a = p.limb == 15 ? p.body : p.limb;
  for (int b = 0; b < 2; ++b) look.bullet[b] = make_bullet(bullet_shape, b, bullet_a, 15);
  for (int f = 0; f < 6; ++f) look.boom[f] = make_boom(strip, f, p.body);
  static constexpr int kBeastForm[5] = {0, 1, 2, 1, 0};
  for (int f = 0; f < 5; ++f) look.beast[f] = scale2(look.form[kBeastForm[f]]);
  look.bolt = make_bolt(p);
  return look;
}

Look forge_beast(int strip, const Image (&form)[3]) {
  Look look;
  look.strip = strip;
  look.beast_only = true;
  static constexpr int kBeastForm[5] = {0, 1, 2, 1, 0};
  for (int f = 0; f < 5; ++f) look.beast[f] = scale2(form[kBeastForm[f]]);
  // The bolt in the look's own pens: the commonest for its rim, the rarest for its core.
  std::map<uint8_t, int> count;
  for (uint8_t pen : form[0].px)
    if (pen) ++count[pen];
  std::vector<std::pair<int, uint8_t>> by_use;
  for (const auto& [pen, n] : count) by_use.push_back({-n, pen});
  std::sort(by_use.begin(), by_use.end());
  Pens p{15, 15, 15, 15};
  if (!by_use.empty()) {
    p.body = by_use.front().second;
    p.limb = by_use[std::min<std::size_t>(1, by_use.size() - 1)].second;
    p.eye = by_use.back().second;
  }
  look.bolt = make_bolt(p);
  return look;
}

bool read_grid(const std::string& text, std::vector<std::pair<std::string, Image>>& sprites, std::string& error) {
  std::map<char, uint8_t> legend;
  std::istringstream in(text);
  std::string line;
  int line_no = 0;
  Image* open = nullptr;
  while (std::getline(in, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string w0, w1, w2, extra;
    words >> w0 >> w1 >> w2 >> extra;
    if (w0.empty() || w0[0] == ';') {
      open = nullptr;
      continue;
    }
    const std::string where = "line " + std::to_string(line_no) + ": ";
    if (w0 == "legend" && w1.size() == 1 && !w2.empty() && extra.empty()) {
      int v = 0;
      for (char c : w2) v = c >= '0' && c <= '9' && v < 256 ? v * 10 + (c - '0') : 1000;
      if (v > 255) {
        error = where + "a legend index is 0..255";
        return false;
      }
      legend[w1[0]] = uint8_t(v);
      open = nullptr;
    } else if (w0 == "sprite" && !w1.empty() && w2.empty()) {
      sprites.push_back({w1, Image{}});
      open = &sprites.back().second;
    } else if (open && w1.empty()) {
      if (open->w == 0) open->w = int(w0.size());
      if (int(w0.size()) != open->w) {
        error = where + "rows of one sprite differ in length";
        return false;
      }
      for (char c : w0) {
        const auto it = legend.find(c);
        if (it == legend.end()) {
          error = where + "'" + std::string(1, c) + "' has no legend";
          return false;
        }
        open->px.push_back(it->second);
      }
      ++open->h;
    } else {
      error = where + "expected \"legend C INDEX\", \"sprite NAME\" or a row of a sprite";
      return false;
    }
  }
  return true;
}

std::string grid_text(const std::vector<Look>& looks) {
  std::ostringstream out;
  out << "; Generated by quarn_alienforge: do not edit.\nlegend . 0\n";
  for (int pen = 1; pen < int(sizeof kPenChars); ++pen) out << "legend " << pen_char(uint8_t(pen)) << " " << pen << "\n";
  out << "\n";
  for (const Look& l : looks) {
    const std::string base = "look" + std::to_string(l.strip) + ".";
    if (l.beast_only) {
      for (int f = 0; f < 5; ++f) write_sprite(out, base + "beast" + std::to_string(f), l.beast[f]);
      write_sprite(out, base + "bolt", l.bolt);
      continue;
    }
    for (int f = 0; f < 3; ++f) write_sprite(out, base + "form" + std::to_string(f), l.form[f]);
    for (int h = 0; h < 16; ++h) write_sprite(out, base + "head" + std::to_string(h), l.heading[h]);
    for (int b = 0; b < 2; ++b) write_sprite(out, base + "bullet" + std::to_string(b), l.bullet[b]);
    for (int f = 0; f < 6; ++f) write_sprite(out, base + "boom" + std::to_string(f), l.boom[f]);
    for (int f = 0; f < 5; ++f) write_sprite(out, base + "beast" + std::to_string(f), l.beast[f]);
    write_sprite(out, base + "bolt", l.bolt);
  }
  return out.str();
}

std::string registry_text(const std::vector<Look>& looks, const std::string& grid_file) {
  std::ostringstream out;
  out << "; Generated by quarn_alienforge: do not edit.\n";
  for (const Look& l : looks) {
    const std::string look = "look" + std::to_string(l.strip);
    auto line = [&](const std::string& frame, int bank_x, int bank_y, int w, int h) {
      out << "enemy." << look << "." << frame << " 1 " << bank_x << " " << bank_y << " " << w << " " << h
          << " grid:" << grid_file << ":" << look << "." << frame << "\n";
    };
    auto in_strip = [&](const std::string& frame, int x, int y, int w, int h) {
      int bx = 0, by = 0;
      strip_place(l.strip, x, y, bx, by);
      line(frame, bx, by, w, h);
    };
    if (l.beast_only) {
      for (int f = 0; f < 5; ++f) in_strip("beast" + std::to_string(f), 32 * f, 0, 32, 32);
      in_strip("bolt", 160, 0, 8, 8);
      continue;
    }
    for (int f = 0; f < 3; ++f) in_strip("form" + std::to_string(f), 176 + 16 * f, 16, 16, 16);
    for (int h = 0; h < 3; ++h) in_strip("head" + std::to_string(h), 176 + 16 * h, 0, 16, 16);
    for (int h = 3; h < 16; ++h) line("head" + std::to_string(h), kHeadingAreaX + 16 * h, 16 * l.strip, 16, 16);
    for (int b = 0; b < 2; ++b) in_strip("bullet" + std::to_string(b), 224, 16 * b, 4, 7);
    for (int f = 0; f < 6; ++f) in_strip("boom" + std::to_string(f), 240 + 16 * (f % 3), 16 * (f / 3), 16, 16);
    for (int f = 0; f < 5; ++f) in_strip("beast" + std::to_string(f), 32 * f, 0, 32, 32);
    in_strip("bolt", 160, 0, 8, 8);
  }
  return out.str();
}

}  // namespace alienforge
