// Line drawings of the game: the title logo's outline parts and the filled GAME OVER lettering, their
// projection (rotation with perspective, or plain scaling), the outline and even-odd fill rasterisers,
// and the drifting colours drawn through the one shared vector pen.
#pragma once

#include <cstdint>

namespace szorbix {

inline constexpr int kShapeCount = 6;  // five shapes and an empty sixth
inline constexpr int kGameOverShape = 4;
inline constexpr int kMaxShapeVertices = 136;
inline constexpr uint8_t kVectorPen = 185;

struct VectorShape {
  uint16_t first_vertex;
  uint16_t vertex_count;
  uint16_t first_edge;
  uint16_t edge_count;
};

// One shape's vertices on the screen (board coordinates).
struct ProjectedShape {
  int shape;
  int count;
  int32_t x[kMaxShapeVertices];
  int32_t y[kMaxShapeVertices];
};

struct ShapeScale {
  int shape;
  int32_t scale;
};

// Red, green, blue on a 20-bit scale: bits 16..19 the 4-bit colour, the lower 16 bits a fraction.
struct ColourDrift {
  int32_t components[3];
  int32_t velocities[3];
};

struct TitleDrift {
  int32_t cycles;
  int32_t countdown;
  ColourDrift drift;
  uint32_t counter;
  uint8_t done;
};

const VectorShape& vector_shape(int shape);
// sin of 0..359 degrees times 16384.
int16_t sine_entry(int degrees);

// angle in half-degrees; a distance of 0 counts as 1.
void project_rotated(ProjectedShape& points, int shape, int32_t distance, int32_t angle);
void project_scaled(ProjectedShape& points, int shape, int32_t scale);
void draw_outline(const ProjectedShape& points, uint8_t pen);
void draw_filled(const ProjectedShape& points, uint8_t pen);
void draw_shape_outline(const ShapeScale& state, uint8_t pen);

// Claims pen group 2 for the vector player, sets entry 185 to 0xRRGGBB and returns 185.
uint8_t vector_pen(uint32_t rgb);

void colour_drift_init(ColourDrift& drift, uint32_t& counter, int32_t start, int32_t range, bool negative);
void colour_drift_step(ColourDrift& drift);
uint32_t colour_drift_rgb(const ColourDrift& drift);

// A title colour's new start from black, its three speeds drawn from `counter` (which advances by 3).
void title_drift_start(ColourDrift& drift, uint32_t& counter);
void title_drift_init(TitleDrift& drift, uint32_t seed);
// Nonzero while the drift runs (three cycles).
int title_drift_step(TitleDrift& drift);
uint32_t title_drift_rgb(const TitleDrift& drift);

}  // namespace szorbix
