// Drawing into a framebuffer page: exact pixels for lines, rectangles and the three blits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qvn_harness.h"

namespace {

using qvn_test::ConsoleHarness;

// A small screen so whole pictures fit in a fixture: '.' is index 0, other indices by their hex digit.
class Gfx : public testing::Test {
 protected:
  void SetUp() override {
    qvn_gfx_set_resolution(kW, kH);
    qvn_host_select_framebuffer(0);
  }

  std::vector<std::string> picture() const {
    std::vector<std::string> rows;
    for (int y = 0; y < kH; ++y) {
      std::string row;
      for (int x = 0; x < kW; ++x) {
        uint8_t v = h.pixel(x, y);
        row += v == 0 ? '.' : "0123456789abcdef"[v & 15];
      }
      rows.push_back(row);
    }
    return rows;
  }

  void set_clip(int32_t l, int32_t t, int32_t r, int32_t b) {
    qvn_draw_state.clip_left = l;
    qvn_draw_state.clip_top = t;
    qvn_draw_state.clip_right = r;
    qvn_draw_state.clip_bottom = b;
  }

  static constexpr int kW = 12;
  static constexpr int kH = 6;
  ConsoleHarness h;
};

TEST_F(Gfx, Lines) {
  qvn_gfx_line(9, 0, 2, 0, 1);    // horizontal, drawn right to left
  qvn_gfx_line(0, 5, 0, 2, 2);    // vertical, upwards
  qvn_gfx_line(3, 2, 8, 4, 3);    // shallow Bresenham
  qvn_gfx_line(11, 1, 11, 1, 4);  // a point
  EXPECT_EQ(picture(), (std::vector<std::string>{
                           "..11111111..",
                           "...........4",
                           "2..33.......",
                           "2....33.....",
                           "2......33...",
                           "2...........",
                       }));
}

TEST_F(Gfx, LinesAreCutToTheClipAndShiftedByTheOrigin) {
  set_clip(2, 1, 9, 4);
  qvn_gfx_line(-100, 1, 100, 1, 1);  // cut at both ends
  qvn_gfx_line(5, -50, 5, 50, 2);    // cut at both ends
  qvn_gfx_line(0, 0, 11, 11, 3);     // only its pixels inside the clip
  qvn_gfx_line(0, 5, 11, 5, 4);      // wholly below the clip: nothing
  qvn_draw_state.origin_x = -3;
  qvn_gfx_line(0, 4, 1, 4, 5);       // plotted at x 3..4
  EXPECT_EQ(picture(), (std::vector<std::string>{
                           "............",
                           "..11121111..",
                           "..3..2......",
                           "...3.2......",
                           "...552......",
                           "............",
                       }));
}

TEST_F(Gfx, FilledRectangles) {
  qvn_gfx_fill_rect(1, 1, 3, 2, 1);
  qvn_gfx_fill_rect(5, 0, 0, 4, 2);   // width 0: nothing
  qvn_gfx_fill_rect(5, 0, 4, -1, 2);  // negative height: nothing
  set_clip(6, 2, 10, 4);
  qvn_gfx_fill_rect(-1000, -1000, 2000, 2000, 3);
  set_clip(0, 0, kW - 1, kH - 1);
  qvn_draw_state.origin_x = 100;
  qvn_gfx_fill_rect(100, 0, 1, 1, 4);  // origin (100, 0): target pixel (0, 0)
  EXPECT_EQ(picture(), (std::vector<std::string>{
                           "4...........",
                           ".111........",
                           ".111..33333.",
                           "......33333.",
                           "......33333.",
                           "............",
                       }));
}

TEST_F(Gfx, BlitsCutAtTheSheetAndTheClip) {
  // Sheet columns numbered 1..5 in row 0 and in the last columns of row 4095.
  for (int x = 0; x < 5; ++x) h.put_sheet(x, 0, uint8_t(x + 1), true);
  for (int x = 1020; x < 1024; ++x) h.put_sheet(x, 4095, uint8_t(x - 1010), true);
  qvn_blit(-3, 0, 2, 0, 8, 1);       // negative source: 5 columns from sheet column 0 at x 5
  qvn_blit(1020, 4095, 0, 2, 10, 5); // sheet edge in x and y: 4 columns, 1 row
  set_clip(3, 0, 10, 5);
  qvn_blit(0, 0, 1, 4, 5, 1);        // clip start: source advances with the destination
  qvn_blit(0, 0, 8, 5, 5, 1);        // clip end: 3 columns
  qvn_blit(0, 0, 3, 3, 0, 1);        // empty size: nothing
  EXPECT_EQ(picture(), (std::vector<std::string>{
                           ".....12345..",
                           "............",
                           "abcd........",
                           "............",
                           "...345......",
                           "........123.",
                       }));
}

TEST_F(Gfx, MaskedAndSilhouetteBlitsFollowTheMaskBits) {
  for (int x = 0; x < 16; ++x) {
    h.put_sheet(x, 0, uint8_t(x < 8 ? 1 : 2), false);
    h.put_sheet(x, 1, 3, true);
  }
  h.mask()[0] = 0x80;  // only the leftmost pixel of the first byte
  h.mask()[1] = 0x01;  // only the rightmost pixel of the second byte
  qvn_host_select_framebuffer(0);
  memset(qvn_framebuffer, 9, kW * kH);
  qvn_blit_masked(0, 0, 0, 0, 12, 1);   // row 0: pixels 0 and 15 (15 is past the width)
  qvn_blit_masked(4, 0, 0, 1, 12, 1);   // row 1: from mid-byte, sheet column 15 lands at x 11
  qvn_blit_silhouette(0, 1, 2, 2, 8, 1, 5);  // a full byte: one run
  qvn_blit_silhouette(0, 0, 0, 3, 12, 1, 6); // partial bytes
  qvn_blit_masked(0, 0, 0, 4, 12, 0);   // empty: nothing
  EXPECT_EQ(picture(), (std::vector<std::string>{
                           "199999999999",
                           "999999999992",
                           "995555555599",
                           "699999999999",
                           "999999999999",
                           "999999999999",
                       }));
}

// Every blit against a per-pixel model of the same rule: a pixel is drawn when its source lies on the
// sheet, its target (minus the origin) lies in the clip, and, for the masked kinds, its mask bit is set.
TEST_F(Gfx, BlitsMatchAPerPixelModel) {
  ConsoleHarness& hh = h;
  qvn_gfx_set_resolution(48, 40);
  qvn_host_select_framebuffer(0);
  std::mt19937 rng(1234);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Random sheet pixels and mask bits near the four sheet corners.
  for (int y : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 4086, 4087, 4088, 4089, 4090, 4091, 4092, 4093, 4094, 4095}) {
    for (int x = 0; x < 24; ++x) hh.put_sheet(x, y, uint8_t(pick(1, 255)), pick(0, 1) == 1);
    for (int x = 1000; x < 1024; ++x) hh.put_sheet(x, y, uint8_t(pick(1, 255)), pick(0, 1) == 1);
  }
  auto sheet = [&](int64_t x, int64_t y) { return hh.sheet()[y * 1024 + x]; };
  auto opaque = [&](int64_t x, int64_t y) { return (hh.mask()[y * 128 + x / 8] >> (7 - x % 8)) & 1; };

  std::vector<uint8_t> model(48 * 40);
  for (int round = 0; round < 3000; ++round) {
    const int kind = pick(0, 2);
    const int32_t sx = pick(0, 1) ? pick(-12, 20) : pick(1000, 1030);
    const int32_t sy = pick(0, 1) ? pick(-6, 10) : pick(4086, 4100);
    const int32_t dx = pick(-20, 60), dy = pick(-20, 50), w = pick(-2, 30), hgt = pick(-2, 20);
    const DrawState d{pick(-10, 10), pick(-10, 10), pick(0, 20), pick(0, 20), pick(20, 47), pick(20, 39)};
    const uint8_t colour = uint8_t(pick(1, 255));
    qvn_draw_state = d;
    memcpy(model.data(), qvn_framebuffer, model.size());
    for (int64_t j = 0; j < hgt; ++j) {
      for (int64_t i = 0; i < w; ++i) {
        const int64_t x = int64_t{sx} + i, y = int64_t{sy} + j;
        const int64_t tx = int64_t{dx} + i - d.origin_x, ty = int64_t{dy} + j - d.origin_y;
        if (x < 0 || x >= 1024 || y < 0 || y >= 4096) continue;
        if (tx < d.clip_left || tx > d.clip_right || ty < d.clip_top || ty > d.clip_bottom) continue;
        if (kind != 0 && !opaque(x, y)) continue;
        model[ty * 48 + tx] = kind == 2 ? colour : sheet(x, y);
      }
    }
    if (kind == 0) qvn_blit(sx, sy, dx, dy, w, hgt);
    if (kind == 1) qvn_blit_masked(sx, sy, dx, dy, w, hgt);
    if (kind == 2) qvn_blit_silhouette(sx, sy, dx, dy, w, hgt, colour);
    ASSERT_EQ(0, memcmp(model.data(), qvn_framebuffer, model.size()))
        << "round " << round << " kind " << kind << " src " << sx << "," << sy << " dst " << dx << "," << dy
        << " size " << w << "x" << hgt;
  }
}

TEST_F(Gfx, ExtremeCoordinatesStayInsideTheClip) {
  // Sums of i32 coordinates and sizes would wrap in 32 bits.
  memset(qvn_framebuffer, 0, kW * kH);
  qvn_blit(INT32_MAX - 2, 0, INT32_MAX - 2, 0, INT32_MAX, 3);
  qvn_blit(INT32_MIN, INT32_MIN, 0, 0, INT32_MAX, INT32_MAX);
  qvn_gfx_fill_rect(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 1);
  qvn_draw_state.origin_x = INT32_MIN;
  qvn_gfx_fill_rect(INT32_MAX - 4, 0, 2, 1, 1);
  qvn_gfx_line(INT32_MIN, 3, INT32_MAX, 3, 2);  // spans 0 .. 2^32 - 1 after the origin: the whole row
  qvn_draw_state.origin_x = 0;
  EXPECT_EQ(picture(), (std::vector<std::string>{
                           "............",
                           "............",
                           "............",
                           "222222222222",
                           "............",
                           "............",
                       }));
}

// A clip rectangle the cartridge wrote past the draw target: every primitive stops at the target's edges,
// and the memory on either side of the page (the font slots before page 0, the next page after it) keeps
// what it held.
TEST_F(Gfx, AClipWrittenOutsideTheTargetStopsAtItsEdges) {
  constexpr size_t kAround = 4096;
  uint8_t* page = qvn_framebuffer;
  std::vector<uint8_t> before(page - kAround, page);
  std::vector<uint8_t> after(page + kW * kH, page + kW * kH + kAround);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 16; ++x) h.put_sheet(x, y, 5, true);
  }
  set_clip(-1000, -1000, kW + 1000, kH + 1000);
  qvn_gfx_fill_rect(-50, -50, 200, 200, 1);
  qvn_gfx_line(-50, -3, 200, -3, 2);
  qvn_gfx_line(-3, -50, -3, 200, 2);
  qvn_gfx_line(-40, -40, 100, 100, 2);
  qvn_gfx_line(100, -40, -40, 100, 2);
  qvn_blit(0, 0, -2, -2, 16, 4);
  qvn_blit_masked(0, 0, kW - 4, kH - 2, 16, 4);
  qvn_blit_silhouette(0, 0, -8, kH - 2, 16, 4, 3);
  set_clip(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  qvn_gfx_fill_rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 4);
  EXPECT_EQ(std::vector<uint8_t>(page - kAround, page), before);
  EXPECT_EQ(std::vector<uint8_t>(page + kW * kH, page + kW * kH + kAround), after);
  // Inside the target the clip is the target: the rectangle filled all of it, the diagonal crossed it,
  // the blits drew their parts.
  EXPECT_EQ(picture(), (std::vector<std::string>{
                           "555555555555",
                           "555555555555",
                           "112111111111",
                           "111211111111",
                           "333333335555",
                           "333333335555",
                       }));
}

// The stepping walk a sloped line follows, every point tested against the clip: the reference for lines
// that are clipped before they are walked.
void reference_line(int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t colour, uint8_t* page, int64_t row) {
  const DrawState& d = qvn_draw_state;
  const int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
  const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int64_t err = dx - dy;
  for (int64_t x = x0 - d.origin_x, y = y0 - d.origin_y;;) {
    if (x >= d.clip_left && x <= d.clip_right && y >= d.clip_top && y <= d.clip_bottom) page[y * row + x] = colour;
    if (x == x1 - d.origin_x && y == y1 - d.origin_y) break;
    const int64_t e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

TEST(GfxLine, ClippedLinesPlotTheSamePixelsAsTheFullWalk) {
  ConsoleHarness h;
  constexpr int kWidth = 40, kHeight = 30;
  qvn_gfx_set_resolution(kWidth, kHeight);
  uint8_t* page = qvn_host_select_framebuffer(0);
  std::vector<uint8_t> want(kWidth * kHeight);
  std::mt19937 rng(7);
  auto coord = [&](int spread) { return int32_t(std::uniform_int_distribution<int>(-spread, spread)(rng)); };
  for (int n = 0; n < 20000; ++n) {
    const int spread = n % 3 == 0 ? 400 : 60;  // far outside the clip, and around it
    qvn_draw_state = {coord(5), coord(5), 0, 0, kWidth - 1, kHeight - 1};
    if (n % 2 == 0) {  // a clip rectangle inside the page
      const int32_t l = coord(20) + 20, t = coord(15) + 15;
      qvn_draw_state.clip_left = std::min(l, kWidth - 1);
      qvn_draw_state.clip_top = std::min(t, kHeight - 1);
      qvn_draw_state.clip_right = std::min(qvn_draw_state.clip_left + 1 + int32_t(rng() % 20), kWidth - 1);
      qvn_draw_state.clip_bottom = std::min(qvn_draw_state.clip_top + 1 + int32_t(rng() % 20), kHeight - 1);
    }
    const int32_t x0 = coord(spread) + 20, y0 = coord(spread) + 15, x1 = coord(spread) + 20,
                  y1 = coord(spread) + 15;
    if (x0 == x1 || y0 == y1) continue;
    memset(page, 0, want.size());
    memset(want.data(), 0, want.size());
    qvn_gfx_line(x0, y0, x1, y1, 7);
    reference_line(x0, y0, x1, y1, 7, want.data(), kWidth);
    ASSERT_EQ(std::vector<uint8_t>(page, page + want.size()), want)
        << "line (" << x0 << ", " << y0 << ") - (" << x1 << ", " << y1 << ")";
  }
}

TEST(GfxLine, ALineAcrossTheWholeI32PlaneIsDrawnAtOnce) {
  ConsoleHarness h;
  qvn_gfx_set_resolution(320, 273);
  uint8_t* page = qvn_host_select_framebuffer(0);
  // Only the steps inside the page are visited: walking all 2^32 of them took seconds. Near the page the
  // walk of this line, one way or the other, steps exactly along the diagonal x = y.
  for (bool reversed : {false, true}) {
    memset(page, 0, 320 * 273);
    if (reversed) {
      qvn_gfx_line(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN + 1, 9);
    } else {
      qvn_gfx_line(INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX, 9);
    }
    int on_diagonal = 0, elsewhere = 0;
    for (int y = 0; y < 273; ++y) {
      for (int x = 0; x < 320; ++x) {
        if (page[y * 320 + x] == 0) continue;
        ++(x == y && page[y * 320 + x] == 9 ? on_diagonal : elsewhere);
      }
    }
    EXPECT_EQ(on_diagonal, 273) << (reversed ? "reversed" : "forward");
    EXPECT_EQ(elsewhere, 0) << (reversed ? "reversed" : "forward");
  }
}

TEST(GfxResolution, ValidSizeSetsTheClipButNotTheOrigin) {
  ConsoleHarness h;
  qvn_draw_state.origin_x = 7;
  qvn_draw_state.origin_y = 9;
  qvn_gfx_set_resolution(320, 273);
  EXPECT_EQ(h.system().width, 320u);
  EXPECT_EQ(h.system().height, 273u);
  EXPECT_EQ(qvn_screen_width, 320);
  EXPECT_EQ(qvn_screen_height, 273);
  const DrawState expected{7, 9, 0, 0, 319, 272};
  EXPECT_EQ(0, memcmp(&qvn_draw_state, &expected, sizeof expected));
}

TEST(GfxResolution, InvalidSizesFallBackWithAWarning) {
  struct Case {
    uint32_t w, h;
    bool valid;
  } const cases[] = {
      {0, 100, false},       {100, 0, false},          {8192, 1365, true},
      {8192, 1366, false},   {65536, 65536, false},    {0xFFFFFFFFu, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    ConsoleHarness h;
    testing::internal::CaptureStdout();
    qvn_gfx_set_resolution(c.w, c.h);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.valid) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(h.system().width, c.w);
      EXPECT_EQ(h.system().height, c.h);
    } else {
      EXPECT_EQ(out, "[WARN] Invalid resolution " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                         ". Falling back to 1280x720.\n");
      EXPECT_EQ(h.system().width, 1280u);
      EXPECT_EQ(h.system().height, 720u);
      EXPECT_EQ(qvn_draw_state.clip_right, 1279);
    }
  }
}

TEST(GfxTarget, RedirectionRemembersTheFirstTargetOnly) {
  ConsoleHarness h;
  uint8_t* page = qvn_host_select_framebuffer(0);
  uint8_t a[64], b[64];
  qvn_gfx_set_target(a);
  qvn_gfx_set_target(b);
  EXPECT_EQ(qvn_framebuffer, b);
  EXPECT_EQ(qvn_gfx_restore_target(), page);
  EXPECT_EQ(qvn_framebuffer, page);
  // No redirection left: restoring again gives null and keeps the target.
  EXPECT_EQ(qvn_gfx_restore_target(), nullptr);
  EXPECT_EQ(qvn_framebuffer, page);

  qvn_gfx_set_target(a);
  qvn_gfx_set_target(nullptr);
  EXPECT_EQ(qvn_framebuffer, page);
  qvn_gfx_set_target(nullptr);
  EXPECT_EQ(qvn_framebuffer, page);
}

TEST(GfxTarget, DrawingGoesToTheRedirectedBuffer) {
  ConsoleHarness h;
  qvn_host_select_framebuffer(0);
  std::vector<uint8_t> buffer(1280 * 2, 0);
  qvn_gfx_set_target(buffer.data());
  qvn_draw_state.clip_bottom = 1;
  qvn_gfx_fill_rect(3, 1, 2, 5, 8);
  EXPECT_EQ(buffer[1280 + 3], 8);
  EXPECT_EQ(buffer[1280 + 4], 8);
  EXPECT_EQ(h.page(0)[1280 + 3], 0);
}

}  // namespace
