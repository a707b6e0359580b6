/*
 * Tests the palette fade, palette scaling and the pen-ownership bookkeeping by reading colours
 * back from the console through a console harness. Each test starts from the base palette with
 * entries 17 and 29 set to marked colours and no pen owners, so any write to a protected entry
 * shows up as a changed colour. The fade test steps a fade until it stops reporting change, then
 * checks every unprotected entry. The clash tests capture stdout and compare it with the single
 * line expected for a run of clashes.
 */
#include <gtest/gtest.h>

#include <string>

#include "palette_fade.h"
#include "qvn.h"
#include "qvn_harness.h"

namespace szorbix {
namespace {

// Reads the entry back from the console, so checks see what was actually written.
Rgb entry(int i) {
  Rgb c;
  qvn_palette_get(static_cast<uint8_t>(i), &c.r, &c.g, &c.b);
  return c;
}

bool same(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

class PaletteFades : public testing::Test {
 protected:
  // The marks go in after the base is restored, or the restore would overwrite them; ownership is
  // cleared so no test inherits holders.
  void SetUp() override {
    restore_base_palette();
    qvn_palette_set(17, 11, 22, 33);
    qvn_palette_set(29, 44, 55, 66);
    pen_ownership_reset();
  }
  qvn_test::ConsoleHarness console_;
};

TEST_F(PaletteFades, FadeToBlackAndBackSparesTheProtectedEntries) {
  PaletteFade fade;
  palette_fade_reset(fade);
  EXPECT_EQ(palette_fade_step(fade), 0);  // not active
  palette_fade_start(fade, 1);
  int changing = 0;
  // A step returns 1 while colours still change, so the loop counts the ticks the fade takes.
  while (palette_fade_step(fade) == 1) {
    ++changing;
    if (changing == 1) {
      EXPECT_TRUE(same(entry(1), Rgb{239, 112, 0}));  // 6 units a tick, never past the target
      EXPECT_TRUE(same(entry(54), Rgb{0, 48, 0}));
    }
    ASSERT_LT(changing, 100);
  }
  EXPECT_EQ(changing, 43);  // 255 / 6 rounded up; the tick after ends it
  EXPECT_EQ(palette_fade_active(fade), 0);
  for (int i = 0; i < kGameColours; ++i) {
    if (!palette_entry_protected(i)) {
      EXPECT_TRUE(same(entry(i), Rgb{0, 0, 0})) << i;
    }
  }
  EXPECT_TRUE(same(entry(17), Rgb{11, 22, 33}));
  EXPECT_TRUE(same(entry(29), Rgb{44, 55, 66}));

  // Already black: the fade ends in its first step.
  palette_fade_start(fade, 1);
  EXPECT_EQ(palette_fade_step(fade), 0);
  EXPECT_EQ(palette_fade_active(fade), 0);

  // Fading back up from black must land each unprotected entry on its base colour and still leave
  // the marks alone.
  palette_fade_start(fade, 0);
  while (palette_fade_step(fade) == 1) {
  }
  for (int i = 0; i < kGameColours; ++i) {
    if (!palette_entry_protected(i)) {
      EXPECT_TRUE(same(entry(i), base_colour(i))) << i;
    }
  }
  EXPECT_TRUE(same(entry(17), Rgb{11, 22, 33}));
}

TEST_F(PaletteFades, ProtectedEntriesAreTheTenOwnedByOthers) {
  int count = 0;
  // All 256 entries are counted, not only the game colours, so protection outside that range would
  // also fail.
  for (int i = 0; i < 256; ++i) count += palette_entry_protected(i) ? 1 : 0;
  EXPECT_EQ(count, 10);
  for (int i : {17, 18, 19, 21, 22, 23, 25, 26, 29, 30}) EXPECT_TRUE(palette_entry_protected(i)) << i;
}

TEST_F(PaletteFades, ScalingWritesOnlyWhatChanges) {
  // Half scale: white 255 becomes 127, and entry 1 (245, 118, 0) becomes (122, 59, 0), rounding
  // down.
  palette_scale(14, 28);
  EXPECT_TRUE(same(entry(63), Rgb{127, 127, 127}));
  EXPECT_TRUE(same(entry(1), Rgb{122, 59, 0}));
  EXPECT_TRUE(same(entry(17), Rgb{11, 22, 33}));
  // With the flag cleared, the same scale changes no colour, so nothing is written and the flag
  // stays clear.
  console_.system().palette_dirty = 0;
  palette_scale(14, 28);
  EXPECT_EQ(console_.system().palette_dirty, 0u);
  // Full scale differs from the half-scaled colours, so the write marks the palette dirty again.
  palette_scale(28, 28);
  EXPECT_EQ(console_.system().palette_dirty, 1u);
  EXPECT_TRUE(same(entry(63), Rgb{255, 255, 255}));
  palette_scale(0, 28);
  EXPECT_TRUE(same(entry(15), Rgb{0, 0, 0}));
}

TEST_F(PaletteFades, OnlyTheFirstPenClashOfARunIsPrinted) {
  testing::internal::CaptureStdout();
  // Only the score rail's clash on group 0 is printed; the cabinet's clash on group 2 is counted
  // but prints nothing.
  pen_frame_start();
  note_pen_use(0, kOwnerLogo);
  note_pen_use(0, kOwnerLogo);  // the holder drawing twice is no clash
  EXPECT_EQ(pen_clash_count(), 0);
  note_pen_use(0, kOwnerScoreRail);
  note_pen_use(2, kOwnerCabinet);
  EXPECT_EQ(pen_clash_count(), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[szorbix] palette clash: the score rail drew with the ECS logo's pens while another owner held them\n");

  pen_ownership_reset();
  testing::internal::CaptureStdout();
  // A second claim by the same holder returns false.
  EXPECT_TRUE(set_pen_owner(1, kOwnerCabinet));
  EXPECT_FALSE(set_pen_owner(1, kOwnerCabinet));
  note_pen_use(1, kOwnerScoreRail);  // its own group, held by another
  note_pen_use(3, kOwnerOptions);
  // The options owner drawing group 3 in two frames adds no line to the output.
  pen_frame_start();
  note_pen_use(3, kOwnerOptions);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[szorbix] palette clash: the score rail drew with its own pens while another owner held them\n");

  pen_ownership_reset();
  testing::internal::CaptureStdout();
  // The cabinet draws group 4 before claiming it, so its own draw afterwards in the same frame is
  // still a clash.
  note_pen_use(4, kOwnerCabinet);
  set_pen_owner(4, kOwnerCabinet);
  note_pen_use(4, kOwnerCabinet);  // the holder, but after another drew with them in this frame
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[szorbix] palette clash: the cabinet drew with the terminal panel's pens while another owner held "
            "them\n");
}

TEST_F(PaletteFades, NewHolderDrawingOverAnotherOwnersPictureIsAClash) {
  testing::internal::CaptureStdout();
  // The vector player draws group 2 before the logo takes it, so the logo's draw lands in a
  // picture another owner drew with.
  note_pen_use(2, kOwnerVectorPlayer);
  set_pen_owner(2, kOwnerLogo);
  note_pen_use(2, kOwnerLogo);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[szorbix] palette clash: the ECS logo drew with the vector player's pens in a picture another owner "
            "drew with them\n");
}

}  // namespace
}  // namespace szorbix
