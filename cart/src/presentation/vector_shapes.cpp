/*
 * Builds a vertex and edge table on first use and shares it among four lobed rings and the GAME
 * OVER lettering; each shape is a slice of that table, described by its first vertex and edge and
 * their counts. The projection functions write a shape's vertices into a ProjectedShape as screen
 * points, either rotated with perspective or divided by a scale. draw_outline and draw_filled then
 * read those points through the shape's edge list. On the wide screen both rasterisers widen the
 * clip through shape_columns and put the playfield clip back when they finish. The colour drifts
 * step three fixed-point components and turn them into 0xRRGGBB for the one vector pen.
 */
#include "vector_shapes.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "blitter_text.h"
#include "palette_fade.h"
#include "qvn.h"
#include "video_mode.h"

namespace szorbix {
namespace {

constexpr int32_t kCentreX = 160;
constexpr int32_t kCentreY = 138;
constexpr int32_t kPerspective = 256;
constexpr int32_t kScaleUnit = 32;
constexpr int32_t kDriftTop = 0xF0000;
constexpr int32_t kTitleCountdown = 1500;
constexpr int32_t kTitleRange = 20000;
constexpr int32_t kTitleCycles = 3;
constexpr int kVectorGroup = 2;

struct Point {
  int16_t x, y;
};

// The shared vertex and edge lists of the five shapes, and the table that slices them.
struct ShapeTables {
  std::vector<Point> vertices;
  std::vector<std::pair<uint8_t, uint8_t>> edges;
  VectorShape shapes[kShapeCount] = {};
};

// The table is built on the first call. Any integer angle is reduced into 0..359, negatives
// included: -90 becomes ((-90 % 360) + 360) % 360 = 270, which gives -16384.
int16_t sine_of(int degrees) {
  static const auto table = [] {
    std::vector<int16_t> t(360);
    for (int d = 0; d < 360; ++d) t[d] = static_cast<int16_t>(std::lround(std::sin(d * M_PI / 180.0) * 16384.0));
    return t;
  }();
  return table[((degrees % 360) + 360) % 360];
}

// Closed polygons: each vertex joins the next, the last joins the first.
void add_polygon(ShapeTables& t, VectorShape& shape, int16_t dx, std::initializer_list<Point> points) {
  // Edge endpoints are stored relative to the shape's first vertex, so they index straight into a
  // ProjectedShape. Because they are uint8_t, a shape can address at most 256 vertices.
  const auto first = static_cast<uint8_t>(t.vertices.size() - shape.first_vertex);
  const auto n = static_cast<uint8_t>(points.size());
  for (const Point& p : points) t.vertices.push_back({static_cast<int16_t>(p.x + dx), p.y});
  // Vertex i joins vertex i + 1, and `% n` joins the last vertex back to the first, which closes
  // the polygon.
  for (uint8_t i = 0; i < n; ++i) t.edges.emplace_back(first + i, first + (i + 1) % n);
  shape.vertex_count = static_cast<uint16_t>(shape.vertex_count + n);
  shape.edge_count = static_cast<uint16_t>(shape.edge_count + n);
}

void begin_shape(ShapeTables& t, int index) {
  t.shapes[index].first_vertex = static_cast<uint16_t>(t.vertices.size());
  t.shapes[index].first_edge = static_cast<uint16_t>(t.edges.size());
}

// The title logo's parts: rings whose radius swings between two values, n points round.
void add_ring(ShapeTables& t, int index, int n, int32_t outer, int32_t inner, int lobes) {
  begin_shape(t, index);
  VectorShape& shape = t.shapes[index];
  // Local index 0 is the ring's first vertex, because begin_shape has just set first_vertex to the
  // current table size.
  const auto first = static_cast<uint8_t>(0);
  for (int i = 0; i < n; ++i) {
    const int deg = i * 360 / n;
    // `sine + 16384` runs from 0 to 32768, so r swings between inner and outer, and `lobes` sets
    // how many times it peaks on one turn. For ring 0 at i = 0: 1040 + 160 * 16384 / 32768 = 1120.
    const int32_t r = inner + (outer - inner) * (sine_of(deg * lobes) + 16384) / 32768;
    // sine_of(deg + 90) is the cosine, so (r cos, r sin) walks the ring. Products such as deg *
    // lobes that go past 360 are reduced by sine_of.
    t.vertices.push_back({static_cast<int16_t>(r * sine_of(deg + 90) / 16384),
                          static_cast<int16_t>(r * sine_of(deg) / 16384)});
  }
  for (int i = 0; i < n; ++i) t.edges.emplace_back(first + i, first + (i + 1) % n);
  shape.vertex_count = static_cast<uint16_t>(n);
  shape.edge_count = static_cast<uint16_t>(n);
}

// GAME OVER in block letters 124 units wide and 240 high, "OVER" from x 16 and "GAME" mirrored to the
// left of the centre; letters with a counter carry it as a second polygon for the even-odd fill.
void add_lettering(ShapeTables& t) {
  begin_shape(t, kGameOverShape);
  VectorShape& s = t.shapes[kGameOverShape];
  // OVER starts at offsets 16, 166, 316 and 466, and GAME at -590, -440, -290 and -140. That gives
  // 124-wide letters with 26-unit gaps, and GAME ends at -16, the mirror of OVER's start.
  add_polygon(t, s, 16, {{0, -150}, {0, 90}, {124, 90}, {124, -150}});  // O
  // The O's counter is a second closed polygon. The even-odd pairing in draw_filled leaves it
  // empty.
  add_polygon(t, s, 16, {{40, -110}, {84, -110}, {84, 50}, {40, 50}});
  add_polygon(t, s, 166, {{0, -150}, {40, -150}, {62, 30}, {84, -150}, {124, -150}, {62, 90}});  // V
  // Both E's use this one point list, each at its own offset.
  const std::initializer_list<Point> e = {{0, -150}, {124, -150}, {124, -110}, {40, -110}, {40, -50}, {100, -50},
                                          {100, -10}, {40, -10},  {40, 50},    {124, 50},  {124, 90},  {0, 90}};
  add_polygon(t, s, 316, e);  // E
  add_polygon(t, s, 466, {{0, -150}, {124, -150}, {124, -10}, {90, -10}, {124, 90}, {84, 90}, {50, -10},
                          {40, -10}, {40, 90}, {0, 90}});  // R
  add_polygon(t, s, 466, {{40, -110}, {84, -110}, {84, -50}, {40, -50}});
  add_polygon(t, s, -590, {{0, -150}, {124, -150}, {124, -110}, {40, -110}, {40, 50}, {84, 50}, {84, -20},
                           {124, -20}, {124, 90}, {0, 90}});  // G
  add_polygon(t, s, -440, {{0, 90}, {44, -150}, {80, -150}, {124, 90}, {84, 90}, {76, 50}, {48, 50}, {40, 90}});
  add_polygon(t, s, -440, {{54, 10}, {62, -60}, {70, 10}});  // A
  add_polygon(t, s, -290, {{0, 90}, {0, -150}, {40, -150}, {62, -90}, {84, -150}, {124, -150}, {124, 90},
                           {84, 90}, {84, -60}, {62, 0}, {40, -60}, {40, 90}});  // M
  add_polygon(t, s, -140, e);  // E
}

const ShapeTables& tables() {
  static const ShapeTables t = [] {
    ShapeTables built;
    // The logo's parts as lobed rings, sized for the vector show: they come from depth 1500 (a few pixels)
    // until they fill the screen.
    add_ring(built, 0, 136, 1200, 1040, 8);
    add_ring(built, 1, 46, 900, 560, 23);
    add_ring(built, 2, 34, 600, 340, 17);
    add_ring(built, 3, 99, 960, 700, 9);
    add_lettering(built);
    // Shape 5 keeps the zero counts it was value-initialised with, so it is the empty sixth shape
    // and draws nothing.
    begin_shape(built, 5);
    return built;
  }();
  return t;
}

// The x range the shapes may cover: the band on the normal screen, the whole screen on the wide one.
struct XRange {
  int32_t left, right;
};
// On the wide screen this also changes the clip as a side effect, so every caller must end with
// restore_playfield_clip. The range it returns is in board columns: -83 to 486 - 83 - 1 = 402.
XRange shape_columns() {
  if (wide_screen()) {
    clip_playfield_band(-kBoardLeft, kWideWidth);
    return {-kBoardLeft, kWideWidth - kBoardLeft - 1};
  }
  return {kBandLeft, kBandRight};
}

enum Outcode : uint8_t { kLeft = 1, kRight = 2, kAbove = 4, kBelow = 8 };

uint8_t outcode(int64_t x, int64_t y, const XRange& r, int64_t bottom) {
  uint8_t c = 0;
  if (x < r.left) c |= kLeft;
  if (x > r.right) c |= kRight;
  if (y < 0) c |= kAbove;
  if (y > bottom) c |= kBelow;
  return c;
}

// Cohen-Sutherland: false when the segment lies wholly outside.
bool clip_segment(int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1, const XRange& r, int64_t bottom) {
  uint8_t c0 = outcode(x0, y0, r, bottom);
  uint8_t c1 = outcode(x1, y1, r, bottom);
  for (;;) {
    if ((c0 | c1) == 0) return true;
    if (c0 & c1) return false;
    // The first endpoint is clipped first while it is still outside; the second is handled only
    // once the first is inside.
    const uint8_t c = c0 != 0 ? c0 : c1;
    int64_t x, y;
    if (c & kAbove) {
      x = x0 + (x1 - x0) * (0 - y0) / (y1 - y0);
      y = 0;
    } else if (c & kBelow) {
      x = x0 + (x1 - x0) * (bottom - y0) / (y1 - y0);
      y = bottom;
    } else if (c & kLeft) {
      y = y0 + (y1 - y0) * (r.left - x0) / (x1 - x0);
      x = r.left;
    } else {
      y = y0 + (y1 - y0) * (r.right - x0) / (x1 - x0);
      x = r.right;
    }
    if (c == c0) {
      x0 = x;
      y0 = y;
      c0 = outcode(x0, y0, r, bottom);
    } else {
      x1 = x;
      y1 = y;
      c1 = outcode(x1, y1, r, bottom);
    }
  }
}

struct FillEdge {
  int32_t top;
  int32_t bottom;
  int64_t x;      // 16.16 at the current row
  int64_t slope;  // 16.16 per row
};

}  // namespace

// An out-of-range index gives a shape with zero counts, so projecting and drawing it does nothing.
const VectorShape& vector_shape(int shape) {
  static const VectorShape empty{};
  return shape >= 0 && shape < kShapeCount ? tables().shapes[shape] : empty;
}

int16_t sine_entry(int degrees) { return sine_of(degrees); }

void project_rotated(ProjectedShape& points, int shape, int32_t distance, int32_t angle) {
  const VectorShape& s = vector_shape(shape);
  // The angle is in half-degrees, so it is halved first. ((angle + 180) / 2) is the halved angle
  // plus 90 degrees, which makes cs the cosine.
  const int32_t sn = sine_of((angle / 2) % 360);
  const int32_t cs = sine_of(((angle + 180) / 2) % 360);
  const int64_t d = distance == 0 ? 1 : distance;
  const int32_t top = geometry_top();
  points.shape = shape;
  points.count = std::min<int>(s.vertex_count, kMaxShapeVertices);
  for (int i = 0; i < points.count; ++i) {
    const Point& p = tables().vertices[s.first_vertex + i];
    // The sines are scaled by 2^14 but the shift is 16, so the rotated point is a quarter of the
    // vertex. After the perspective step, x works out to about 64 * x / distance. For example, a
    // radius of 1120 at distance 1500 with angle 0 gives 280 * 256 / 1500 = 47 pixels.
    const int64_t rx = (int64_t{cs} * p.x - int64_t{sn} * p.y) >> 16;
    const int64_t ry = (int64_t{sn} * p.x + int64_t{cs} * p.y) >> 16;
    points.x[i] = static_cast<int32_t>(rx * kPerspective / d + kCentreX);
    // Points are centred on (160, 138), and the geometry's top offset is taken off y.
    points.y[i] = static_cast<int32_t>(ry * kPerspective / d - top + kCentreY);
  }
}

void project_scaled(ProjectedShape& points, int shape, int32_t scale) {
  const VectorShape& s = vector_shape(shape);
  const int32_t d = scale == 0 ? 1 : scale;
  const int32_t top = geometry_top();
  points.shape = shape;
  points.count = std::min<int>(s.vertex_count, kMaxShapeVertices);
  for (int i = 0; i < points.count; ++i) {
    const Point& p = tables().vertices[s.first_vertex + i];
    // A scale of 32 draws the vertex units as pixels, a scale of 64 draws them at half size, and
    // so on. A scale of 0 is treated as 1.
    points.x[i] = p.x * kScaleUnit / d + kCentreX;
    points.y[i] = p.y * kScaleUnit / d - top + kCentreY;
  }
}

void draw_outline(const ProjectedShape& points, uint8_t pen) {
  const VectorShape& s = vector_shape(points.shape);
  const XRange range = shape_columns();
  // The clip bottom is the last row drawn, one above geometry_bottom.
  const int64_t bottom = geometry_bottom() - 1;
  for (int e = 0; e < s.edge_count; ++e) {
    const auto [a, b] = tables().edges[s.first_edge + e];
    // If a shape had more vertices than kMaxShapeVertices, projecting it truncates the points;
    // edges that reach past those truncated points are skipped.
    if (a >= points.count || b >= points.count) continue;
    int64_t x0 = points.x[a], y0 = points.y[a], x1 = points.x[b], y1 = points.y[b];
    if (!clip_segment(x0, y0, x1, y1, range, bottom)) continue;
    qvn_gfx_line(static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1),
                 static_cast<int32_t>(y1), pen);
  }
  restore_playfield_clip();
}

// Fills by the even-odd rule. Edges are collected top-down and sorted by their first row; each
// row's crossings are then sorted by x and filled in pairs.
void draw_filled(const ProjectedShape& points, uint8_t pen) {
  const VectorShape& s = vector_shape(points.shape);
  const int32_t bottom = geometry_bottom();
  FillEdge edges[256];
  int n = 0;
  for (int e = 0; e < s.edge_count && n < 256; ++e) {
    const auto [a, b] = tables().edges[s.first_edge + e];
    if (a >= points.count || b >= points.count) continue;
    int64_t xt = points.x[a], yt = points.y[a], xb = points.x[b], yb = points.y[b];
    // Horizontal edges add no crossing, so they are dropped.
    if (yt == yb) continue;
    if (yt > yb) {
      std::swap(xt, xb);
      std::swap(yt, yb);
    }
    if (yb < 0 || yt >= bottom) continue;
    FillEdge edge;
    // The slope and x are 16.16 fixed point. The 0x8000 added to x makes `>> 16` round to the
    // nearest column. For an edge from (10, 0) to (20, 10), the slope is 65536, so x is 10 at row
    // 0 and 11 at row 1.
    edge.slope = ((xb - xt) * 65536) / (yb - yt);
    edge.top = static_cast<int32_t>(std::max<int64_t>(yt, 0));
    edge.bottom = static_cast<int32_t>(std::min<int64_t>(yb, bottom));
    // When the top of an edge is clipped from a negative row to row 0, x is advanced by the rows
    // skipped.
    edge.x = xt * 65536 + edge.slope * (edge.top - yt) + 0x8000;
    // Insertion by top row.
    int k = n++;
    while (k > 0 && edges[k - 1].top > edge.top) {
      edges[k] = edges[k - 1];
      --k;
    }
    edges[k] = edge;
  }
  if (n == 0) return;

  const XRange range = shape_columns();
  int32_t last = 0;
  for (int i = 0; i < n; ++i) last = std::max(last, edges[i].bottom);
  FillEdge* active[256];
  int live = 0;
  int next = 0;
  // Rows run from the highest top down to, but not including, the lowest clipped bottom.
  for (int32_t row = edges[0].top; row < last; ++row) {
    while (next < n && edges[next].top == row) active[live++] = &edges[next++];
    int kept = 0;
    for (int i = 0; i < live; ++i) {
      // An edge covers rows [top, bottom), so a vertex shared by two edges adds one crossing
      // rather than two.
      if (active[i]->bottom != row) active[kept++] = active[i];
    }
    live = kept;
    // Sorting every row by current x keeps the pairs correct after edges cross.
    for (int i = 1; i < live; ++i) {
      FillEdge* e = active[i];
      int k = i;
      while (k > 0 && active[k - 1]->x > e->x) {
        active[k] = active[k - 1];
        --k;
      }
      active[k] = e;
    }
    for (int i = 0; i + 1 < live; i += 2) {
      const int64_t x0 = std::max<int64_t>(active[i]->x >> 16, range.left);
      // The span's right end is exclusive and is limited to range.right + 1, so the last column
      // filled is range.right.
      const int64_t x1 = std::min<int64_t>(active[i + 1]->x >> 16, range.right + 1);
      if (x1 > x0) qvn_gfx_fill_rect(static_cast<int32_t>(x0), row, static_cast<int32_t>(x1 - x0), 1, pen);
    }
    for (int i = 0; i < live; ++i) active[i]->x += active[i]->slope;
  }
  restore_playfield_clip();
}

void draw_shape_outline(const ShapeScale& state, uint8_t pen) {
  ProjectedShape points;
  project_scaled(points, state.shape, state.scale);
  draw_outline(points, pen);
}

uint8_t vector_pen(uint32_t rgb) {
  // Claims pen group 2 for the vector player before entry 185 is written. The palette is written
  // only when the colour differs from what it holds.
  set_pen_owner(kVectorGroup, kOwnerVectorPlayer);
  note_pen_use(kVectorGroup, kOwnerVectorPlayer);
  qvn_palette_set_if_changed(kVectorPen, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                             static_cast<uint8_t>(rgb));
  return kVectorPen;
}

void colour_drift_init(ColourDrift& drift, uint32_t& counter, int32_t start, int32_t range, bool negative) {
  for (int c = 0; c < 3; ++c) {
    // Each speed falls in [0, range), drawn from lowbias32 of the counter, and the counter
    // advances once per component.
    const auto v = static_cast<int32_t>(lowbias32(counter) % static_cast<uint32_t>(range));
    drift.velocities[c] = negative ? -v : v;
    ++counter;
    drift.components[c] = start;
  }
}

void colour_drift_step(ColourDrift& drift) {
  for (int c = 0; c < 3; ++c) {
    int32_t& value = drift.components[c];
    value += drift.velocities[c];
    // At zero a component stops for good, because its velocity is cleared.
    if (value < 0) {
      value = 0;
      drift.velocities[c] = 0;
    }
    // Past the top, the 4-bit colour stays at 15 while the lower 16 bits are kept. For example,
    // 0x101234 becomes 0xF1234. The velocity goes on, so later steps are clamped the same way.
    if (value >= kDriftTop) value = kDriftTop | (value & 0xFFFF);
  }
}

uint32_t colour_drift_rgb(const ColourDrift& drift) {
  auto nibble = [&](int c) { return static_cast<uint32_t>(drift.components[c] >> 16) & 0xFu; };
  // Each 4-bit value is doubled into a byte. For example, components 0xF0000, 0x80000 and 0 give
  // 0xFF8800.
  return nibble(0) * 0x110000u + nibble(1) * 0x1100u + nibble(2) * 0x11u;
}

void title_drift_start(ColourDrift& drift, uint32_t& counter) {
  colour_drift_init(drift, counter, 0, kTitleRange, false);
}

void title_drift_init(TitleDrift& drift, uint32_t seed) {
  drift = TitleDrift{};
  drift.countdown = kTitleCountdown;
  drift.counter = seed;
  title_drift_start(drift.drift, drift.counter);
}

int title_drift_step(TitleDrift& drift) {
  if (drift.done) return 0;
  colour_drift_step(drift.drift);
  const int32_t before = drift.countdown;
  drift.countdown -= 8;
  // The countdown falls 8 a step from 1500. The step where it stood at 4 (1500 - 8 * 187) ends the
  // cycle, which is the 188th step. The next cycle restarts from black with new speeds, and the
  // third cycle's end makes every later step return 0 without stepping.
  if (before < 11) {
    ++drift.cycles;
    if (drift.cycles >= kTitleCycles) {
      drift.done = 1;
    } else {
      title_drift_start(drift.drift, drift.counter);
      drift.countdown = kTitleCountdown;
    }
  }
  return drift.done ? 0 : 1;
}

uint32_t title_drift_rgb(const TitleDrift& drift) { return colour_drift_rgb(drift.drift); }

}  // namespace szorbix
