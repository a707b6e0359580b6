// The built sheet has art wherever the game draws a formation alien: every look a stage fields has its
// headings, formation frames, bullets and explosion, and the looks that lead a formation (and the
// warped-beast arena's) have their beast frames and bolt.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "sprite_looks.h"
#include "stage_table.h"

namespace szorbix {
namespace {

constexpr int kSide = 1024;

std::vector<uint8_t> bank_one() {
  const char* dir = std::getenv("QUARN_CART_DATA");
  std::ifstream in(std::filesystem::path(dir ? dir : "cart_data/data") / "gfx" / "1.gfx", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() >= std::size_t(kSide) * kSide) bytes.resize(std::size_t(kSide) * kSide);
  return bytes;
}

bool has_art(const std::vector<uint8_t>& bank, const LookRect& r) {
  const int y0 = r.sheet_y - kSide;  // bank 1 starts at sheet row 1024
  for (int y = y0; y < y0 + r.height; ++y)
    for (int x = r.sheet_x; x < r.sheet_x + r.width; ++x)
      if (bank[std::size_t(y) * kSide + std::size_t(x)] != 0) return true;
  return false;
}

TEST(AlienLooks, EveryLookAStageFieldsIsDrawn) {
  const std::vector<uint8_t> bank = bank_one();
  ASSERT_EQ(bank.size(), std::size_t(kSide) * kSide);
  std::set<int> fielded, leading;
  for (int s = 1; s <= 75; ++s) {
    if (stage_board_type(s) == kBoardGuardian) continue;
    for (int v = 0; v < 3; ++v)
      if (stage_look(s, v) >= 0) fielded.insert(stage_look(s, v));
    leading.insert(stage_look(s, 0));
  }
  for (int n = 26; n <= 30; ++n) leading.insert(look_of_set(n));  // the arena's looks
  EXPECT_GE(fielded.size(), 40u);
  for (int look : fielded) {
    for (int frame = 0; frame < kAlienFrames; ++frame) {
      LookRect r;
      ASSERT_TRUE(alien_frame_rect(look, frame, 0, 0, r));
      EXPECT_TRUE(has_art(bank, r)) << "strip " << look << " frame " << frame;
    }
  }
  for (int look : leading) {
    LookRect r;
    for (int f = 0; f < 5; ++f) {
      ASSERT_TRUE(look_frame_rect(look, 32 * f, 0, 0, 0, 32, 32, r));
      EXPECT_TRUE(has_art(bank, r)) << "strip " << look << " beast " << f;
    }
    ASSERT_TRUE(look_frame_rect(look, 160, 0, 0, 0, 8, 8, r));
    EXPECT_TRUE(has_art(bank, r)) << "strip " << look << " bolt";
  }
}

}  // namespace
}  // namespace szorbix
