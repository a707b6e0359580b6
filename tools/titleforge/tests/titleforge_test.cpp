#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "title_picture_palette.h"
#include "titleforge/titleforge.h"

namespace {

namespace tp = szorbix::title_picture;

int ramp_of(uint8_t pen) {
  for (int r = 0; r < tp::kRampCount; ++r) {
    const int first = tp::ramp_start(r);
    for (int i = 0; i < tp::kRamps[r].count; ++i) {
      if (tp::kPens[size_t(first + i)].index == pen) return r;
    }
  }
  return -1;
}

// The picture is the same on every run, painted only in its own pens (or left black), and a picture
// rather than a few stars: most of it is painted, in many pens, and the logo's strokes are chrome.
TEST(TitleForge, PaintsAFullPictureInItsOwnPensWithAChromeLogo) {
  const titleforge::Picture wide = titleforge::paint_wide();
  EXPECT_EQ(wide.pens, titleforge::paint_wide().pens);
  ASSERT_EQ(wide.w, titleforge::kWideWidth);
  ASSERT_EQ(wide.h, titleforge::kHeight);
  std::set<uint8_t> used;
  size_t painted = 0, strange = 0;
  for (uint8_t p : wide.pens) {
    if (p == 0) continue;
    ++painted;
    used.insert(p);
    strange += ramp_of(p) < 0;
  }
  EXPECT_EQ(strange, 0u);
  EXPECT_GT(painted, wide.pens.size() * 3 / 5);
  EXPECT_GE(used.size(), 50u);
  // Every row through the middle of the logo's second line crosses the chrome (or gold) of its six letters.
  size_t chrome = 0, rows = 0;
  for (int y = 110; y < 150; ++y) {
    for (int x = 0; x < wide.w; ++x) {
      const int r = ramp_of(wide.pens[size_t(y) * wide.w + x]);
      chrome += r == tp::kChrome || r == tp::kGold;
    }
    ++rows;
  }
  EXPECT_GT(chrome, rows * 60) << "the logo's lower line is missing";
}

// The normal screen's picture is the middle of the wide one, and the grid file and registry lines name
// both pictures at the sizes and places the title draws them from.
TEST(TitleForge, WritesBothPicturesForTheGraphicsBuilder) {
  const titleforge::Picture wide = titleforge::paint_wide();
  const titleforge::Picture normal = titleforge::crop(wide, titleforge::kNormalLeft, titleforge::kNormalWidth);
  ASSERT_EQ(normal.w, titleforge::kNormalWidth);
  for (int y = 0; y < wide.h; y += 17) {
    for (int x = 0; x < normal.w; x += 13) {
      EXPECT_EQ(normal.pens[size_t(y) * normal.w + x], wide.pens[size_t(y) * wide.w + x + titleforge::kNormalLeft]);
    }
  }
  const std::string grid = titleforge::grid_file(wide, normal);
  std::istringstream in(grid);
  std::string line, sprite;
  std::map<std::string, std::pair<size_t, size_t>> sizes;  // rows, width
  while (std::getline(in, line)) {
    if (line.rfind("sprite ", 0) == 0) {
      sprite = line.substr(7);
    } else if (!sprite.empty() && !line.empty()) {
      ++sizes[sprite].first;
      sizes[sprite].second = line.size();
    }
  }
  EXPECT_EQ(sizes["wide"], std::make_pair(size_t(273), size_t(486)));
  EXPECT_EQ(sizes["aga"], std::make_pair(size_t(273), size_t(320)));
  const std::string registry = titleforge::registry_fragment("title.txt");
  EXPECT_NE(registry.find("title.picture     0  352   4 320 273  grid:title.txt:aga"), std::string::npos);
  EXPECT_NE(registry.find("title.wide        2    0   0 486 273  grid:title.txt:wide"), std::string::npos);
}

}  // namespace
