#include "title_pages.h"

#include "palette_fade.h"
#include "title.h"
#include "vector_shapes.h"

namespace szorbix {

// The vector show: the four outlines of the title logo (shapes 0..3 of the shape table) flying toward the
// viewer one after another.
namespace {

constexpr int32_t kShowStartDepth = 1500;

void show_start_shape(VectorShow& show) {
  show.depth = kShowStartDepth;
  title_drift_start(show.drift, show.counter);
}

}  // namespace

void show_start(VectorShow& show, int32_t attract_counter) {
  show = VectorShow{};
  show.counter = uint32_t(attract_counter) * 3u;
  show_start_shape(show);
}

void show_step(VectorShow& show) {
  if (show.ended) return;
  show.depth -= 8;
  colour_drift_step(show.drift);
  if (show.depth < 11) {
    if (show.shape == 3) {
      show.ended = 1;
    } else {
      ++show.shape;
      show_start_shape(show);
    }
  }
}

void show_draw(const VectorShow& show) {
  if (show.ended || show.depth < 1) return;
  draw_shape_outline(ShapeScale{show.shape, show.depth}, vector_pen(colour_drift_rgb(show.drift)));
}

}  // namespace szorbix
