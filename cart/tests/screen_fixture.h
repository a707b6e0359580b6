// A bound console on the normal PAL screen (320 x 273, PRESERVATION geometry) with a cleared page, for
// tests that check the exact pixels a drawing call leaves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "game_clock.h"
#include "qvn.h"
#include "qvn_harness.h"
#include "video_mode.h"

namespace szorbix_test {

class ScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    szorbix::reset_video_mode_state();
    szorbix::set_video_modern(false, szorbix::kPal);
    szorbix::set_wide_screen(false);
    szorbix::set_video_mode(szorbix::kPal);
    clear();
  }
  void TearDown() override { szorbix::reset_video_mode_state(); }

  // The wide ENHANCED screen, 486 x 273.
  void use_wide_screen() {
    szorbix::set_video_modern(true, szorbix::kPal);
    szorbix::set_wide_screen(true);
    szorbix::set_video_mode(szorbix::kPal);
    clear();
  }
  void clear() { std::memset(qvn_framebuffer, 0, size_t(qvn_screen_width) * size_t(qvn_screen_height)); }
  uint8_t px(int32_t x, int32_t y) const { return console_.pixel(x, y); }
  // Pixels of the page that are not 0 (or, given a colour, of that colour).
  int drawn(int colour = -1) const {
    int n = 0;
    for (int32_t i = 0; i < qvn_screen_width * qvn_screen_height; ++i) {
      n += colour < 0 ? qvn_framebuffer[i] != 0 : qvn_framebuffer[i] == colour;
    }
    return n;
  }

  qvn_test::ConsoleHarness console_;
};

}  // namespace szorbix_test
