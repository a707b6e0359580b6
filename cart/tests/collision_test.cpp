#include <gtest/gtest.h>

#include <vector>

#include "collision.h"
#include "qvn.h"

namespace szorbix {
namespace {

// A sheet mask of our own, bound where the runtime would bind the console's.
class MaskFixture : public testing::Test {
 protected:
  void SetUp() override {
    mask_.assign(128 * 4096, 0);
    saved_ = qvn_vram_mask;
    qvn_vram_mask = mask_.data();
    set_collision_mode(0);
  }
  void TearDown() override {
    qvn_vram_mask = saved_;
    set_collision_mode(0);
  }
  void set(int32_t x, int32_t y) { mask_[size_t(y) * 128 + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7)); }
  std::vector<uint8_t> mask_;
  uint8_t* saved_ = nullptr;
};

HitBox box_at(int32_t sheet_x, int32_t sheet_y, int32_t x, int32_t y, int32_t w = 16, int32_t h = 16) {
  return HitBox{sheet_x, sheet_y, x, y, (w + 15) & ~15, h, w};
}

TEST_F(MaskFixture, OpaquePixelsDecideInModeZeroAndBoxesInModeOne) {
  // Sprite a: one pixel at its (3, 2); sprite b: one pixel at its (0, 0).
  set(100 + 3, 50 + 2);
  set(200, 60);
  const HitBox a = box_at(100, 50, 10, 10);
  HitBox b = box_at(200, 60, 13, 12);
  EXPECT_TRUE(masks_overlap(a, b));
  b.screen_x = 14;  // boxes still overlap, pixels do not
  EXPECT_FALSE(masks_overlap(a, b));
  EXPECT_FALSE(hit_test(true, a, b));
  set_collision_mode(1);
  EXPECT_TRUE(hit_test(true, a, b));
  EXPECT_FALSE(hit_test(false, a, a));
  set_collision_mode(5);  // anything above 1 is mode 0
  EXPECT_EQ(collision_mode(), 0);
  EXPECT_TRUE(box_or_pixel_rule(0));
  set_collision_mode(1);
  EXPECT_FALSE(box_or_pixel_rule(0));
  EXPECT_TRUE(box_or_pixel_rule(-1));
}

TEST_F(MaskFixture, UnalignedFetchesAndTheSheetEdge) {
  set(1019, 0);
  set(5, 0);
  // A box at sheet x 1008..1023 (whole, inside) and one reaching past column 1024.
  EXPECT_TRUE(masks_overlap(box_at(1008, 0, 0, 0), box_at(1008, 0, 0, 0)));
  EXPECT_FALSE(masks_overlap(box_at(1012, 0, 0, 0), box_at(1012, 0, 0, 0)));
  // Unaligned: sheet x 2 puts pixel 5 at screen column 3.
  EXPECT_TRUE(masks_overlap(box_at(2, 0, 0, 0), box_at(5, 0, 3, 0)));
  EXPECT_FALSE(masks_overlap(box_at(2, 0, 0, 0), box_at(5, 0, 4, 0)));
  qvn_vram_mask = nullptr;
  EXPECT_FALSE(masks_overlap(box_at(0, 0, 0, 0), box_at(0, 0, 0, 0)));
}

TEST_F(MaskFixture, RowWordsAndOpaqueBounds) {
  set(32 + 1, 8 + 3);
  set(32 + 9, 8 + 5);
  const HitBox b = box_at(32, 8, 100, 50);
  EXPECT_EQ(mask_row_word(100, 53, b), 0x4000);
  EXPECT_EQ(mask_row_word(96, 53, b), 0x0400);
  EXPECT_EQ(mask_row_word(100, 55, b), 0x0040);
  EXPECT_EQ(mask_row_word(100, 49, b), 0);
  const OpaqueBounds o = opaque_bounds(32, 8, 16, 16, 100, 50);
  EXPECT_EQ(o.x0, 101);
  EXPECT_EQ(o.x1, 109);
  EXPECT_EQ(o.y0, 53);
  EXPECT_EQ(o.y1, 55);
  const OpaqueBounds empty = opaque_bounds(64, 8, 16, 16, 10, 20);
  EXPECT_EQ(empty.x1, 25);
  EXPECT_EQ(empty.y1, 35);
}

TEST(HazardList, KeysStayDescendingAndAFullListDropsMore) {
  HazardList list{};
  uint8_t active[kHazardCapacity + 1];
  for (int i = 0; i <= kHazardCapacity; ++i) {
    Hazard h{};
    h.active = &active[i];
    h.key = uint64_t(i % 7);
    hazard_add(list, h);
  }
  EXPECT_EQ(list.count, kHazardCapacity);
  for (int i = 1; i < list.count; ++i) EXPECT_GE(list.entries[i - 1].key, list.entries[i].key);
  // Equal keys keep their insertion order.
  EXPECT_LT(list.entries[0].active, list.entries[1].active);

  uint16_t counters[2] = {0, 0};
  Hazard h{};
  uint8_t on = 1;
  h.active = &on;
  h.counters = counters;
  h.flags = 1;
  hazard_spend(h);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(counters[1], 1);
}

TEST(HazardList, ShipAndEscortTestsInBoxMode) {
  set_collision_mode(1);
  HazardList list{};
  uint8_t on[2] = {1, 1};
  Hazard far{};
  far.active = &on[0];
  far.x = 120;
  far.y = 245;
  far.key = 2;
  hazard_add(list, far);
  // 120 lies past the reach of x + 6 on the right.
  EXPECT_EQ(hazard_hits_ship(list, 100, 232, 0, 0, 0, 0), nullptr);
  Hazard near = far;
  near.active = &on[1];
  near.x = 104;
  near.key = 1;
  hazard_add(list, near);
  EXPECT_EQ(hazard_hits_ship(list, 100, 232, 0, 0, 0, 0), &list.entries[1]);
  list.entries[0].x = 85;  // 15 left of the reach of 10: inside the guardian board's 13 more
  EXPECT_EQ(hazard_hits_ship(list, 100, 232, 0, 0, 3, 0), &list.entries[0]);

  EscortBoxes escorts{};
  escorts.present[1] = 1;
  escorts.x0[1] = 100;
  escorts.x1[1] = 110;
  escorts.y0[1] = 240;
  escorts.y1[1] = 250;
  EXPECT_EQ(hazard_hits_escorts(list, escorts), 1);
  EXPECT_EQ(on[1], 0);  // spent
  EXPECT_EQ(hazard_hits_escorts(list, escorts), -1);
  set_collision_mode(0);
}

}  // namespace
}  // namespace szorbix
