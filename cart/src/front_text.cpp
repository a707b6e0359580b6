#include "front_text.h"

#include "qvn.h"

namespace szorbix {
namespace {

// Pen of each colour set: bright, plain, dim, highlight.
constexpr uint8_t kSetColours[4] = {63, 62, 60, 15};

}  // namespace

void front_draw_text(int32_t x, int32_t y, int colour_set, const char* text) {
  TextStyle style{};
  style.font = 0;
  style.size = 8;
  style.colour = kSetColours[colour_set & 3];
  style.opacity = 1.0f;
  qvn_text_draw(text, x, y, &style);
}

}  // namespace szorbix
