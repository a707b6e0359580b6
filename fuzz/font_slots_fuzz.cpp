// Any bytes as font slot 0, as the font ROM would bring them: scanning, metrics, measuring and drawing
// every glyph at every size, plain, dithered and shadowed, half off the page. Nothing may be read outside
// the slot or written outside the page; the bytes beside the page must come out as they went in.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qvn_harness.h"
#include "runtime_state.h"

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr size_t kAround = 4096;
constexpr uint8_t kGuard = 0xA5;

// Every byte value once (but the NUL), with line breaks, so every glyph and the '?' stand-in appear.
const char* every_byte() {
  static char text[300];
  size_t n = 0;
  for (int c = 1; c < 256; ++c) {
    text[n++] = char(c);
    if (c % 40 == 0) text[n++] = '\n';
  }
  text[n] = '\0';
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qvn_test::ConsoleHarness harness(false);
  static size_t last_size = 0;
  uint8_t* slot = harness.base() + QUARN_FONT_SLOTS_OFFSET;
  const size_t n = std::min<size_t>(size, QUARN_FONT_SLOT_SIZE);
  memset(slot, 0, last_size);
  if (n > 0) memcpy(slot, data, n);
  last_size = n;
  if (!qvn::attached()) harness.attach();
  qvn_text_scan_fonts();
  qvn_gfx_set_resolution(kWidth, kHeight);
  uint8_t* page = qvn_host_select_framebuffer(0);
  memset(page + kWidth * kHeight, kGuard, kAround);
  uint8_t* before = page - kAround;  // the end of slot 3, which nothing here fills
  memset(before, kGuard, kAround);

  static const uint8_t kSizes[] = {0, 7, 8, 15, 16, 64, 128, 200, 255};
  static uint8_t colours[300];
  static int32_t offsets[300];
  for (int i = 0; i < 300; ++i) {
    colours[i] = uint8_t(i);
    offsets[i] = (i % 7) - 3;
  }
  const char* text = every_byte();
  for (uint8_t size_asked : kSizes) {
    TextStyle style = {0, 7, size_asked, 1, -2, 1.0f, 0, 2, nullptr, nullptr, nullptr, nullptr};
    qvn_text_char_width(0, size_asked);
    qvn_text_measure(text, &style);
    qvn_text_draw(text, -3, -5, &style);
    style.opacity = 0.4f;
    style.shadow_offset = 2;
    style.colours = colours;
    style.offsets_y = offsets;
    qvn_text_draw(text, kWidth / 2, kHeight - 10, &style);
  }
  for (size_t i = 0; i < kAround; ++i) {
    if (before[i] != kGuard || page[kWidth * kHeight + i] != kGuard) std::abort();
  }
  return 0;
}
