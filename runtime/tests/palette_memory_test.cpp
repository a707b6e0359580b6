// The hardware palette and the work-RAM bump heap.
#include <gtest/gtest.h>

#include <cstring>

#include "qvn_harness.h"

namespace {

using qvn_test::ConsoleHarness;

// Entry n occupies bytes 4n to 4n+3 as red, green, blue, alpha, so entry 255 starts at byte 1020;
// the setter fills alpha with 255 and sets the dirty word to 1.
TEST(Palette, SettersWriteOpaqueEntriesAndRaiseTheDirtyWord) {
  ConsoleHarness h;
  qvn_palette_set(255, 1, 2, 3);
  const uint8_t expected[4] = {1, 2, 3, 255};
  EXPECT_EQ(0, memcmp(h.palette() + 255 * 4, expected, 4));
  EXPECT_EQ(h.system().palette_dirty, 1u);

  uint8_t r = 0, g = 0, b = 0;
  qvn_palette_get(255, &r, nullptr, &b);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(g, 0);  // null outputs are skipped
  EXPECT_EQ(b, 3);
}

TEST(Palette, SetIfChangedLeavesAnUnchangedEntryClean) {
  ConsoleHarness h;
  const uint8_t entry[4] = {10, 20, 30, 255};
  // Entry 10 starts at byte 40; writing the same four bytes the call would write means nothing
  // differs, so the dirty word stays 0.
  memcpy(h.palette() + 40, entry, 4);
  qvn_palette_set_if_changed(10, 10, 20, 30);
  EXPECT_EQ(h.system().palette_dirty, 0u);
  // Same colour but alpha 0 counts as a change.
  h.palette()[43] = 0;
  qvn_palette_set_if_changed(10, 10, 20, 30);
  EXPECT_EQ(h.system().palette_dirty, 1u);
  EXPECT_EQ(h.palette()[43], 255);
}

TEST(Palette, SaveAndRestoreCopyAllBytesAsTheyAre) {
  ConsoleHarness h;
  uint8_t image[1024];
  // Values i*7 wrap modulo 256; 1024 bytes are 256 entries of four bytes.
  for (int i = 0; i < 1024; ++i) image[i] = uint8_t(i * 7);
  image[3] = 0;  // alpha 0 stays 0
  qvn_palette_restore(image);
  EXPECT_EQ(0, memcmp(h.palette(), image, 1024));
  EXPECT_EQ(h.system().palette_dirty, 1u);

  uint8_t saved[1024] = {};
  qvn_palette_save(saved);
  EXPECT_EQ(0, memcmp(saved, image, 1024));

  // Cleared first so that the null calls below can be seen to leave it untouched.
  h.system().palette_dirty = 0;
  qvn_palette_restore(nullptr);
  qvn_palette_save(nullptr);
  EXPECT_EQ(h.system().palette_dirty, 0u);
}

// Sizes round up to a multiple of 8: 1 byte takes 8, 13 takes 16, so use goes 8, 16, then 32.
TEST(WorkRam, ReservationsAreEightByteStepsThatNeverOverlap) {
  ConsoleHarness h;
  auto* a = static_cast<uint8_t*>(qvn_memory_reserve(1));
  auto* b = static_cast<uint8_t*>(qvn_memory_reserve(1));
  EXPECT_EQ(a, h.wram());
  EXPECT_EQ(b, a + 8);
  EXPECT_EQ(qvn_memory_used(), 16u);
  EXPECT_EQ(h.system().wram_used, 16u);
  // Size 0 gives the current end without advancing it.
  EXPECT_EQ(qvn_memory_reserve(0), h.wram() + 16);
  EXPECT_EQ(qvn_memory_used(), 16u);
  auto* c = static_cast<uint8_t*>(qvn_memory_reserve(13));
  EXPECT_EQ(c, h.wram() + 16);
  EXPECT_EQ(qvn_memory_used(), 32u);
}

TEST(WorkRam, RefusesPastTheEnd) {
  ConsoleHarness h;
  testing::internal::CaptureStdout();
  // 0x4000001 is 67108865, one past the 67108864-byte capacity; this message reports the size
  // before rounding.
  EXPECT_EQ(qvn_memory_reserve(0x4000001u), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR] Out of WRAM: requested 67108865 bytes, capacity 67108864 bytes\n");

  h.system().wram_used = QUARN_WRAM_SIZE - 96;
  testing::internal::CaptureStdout();
  // 97 rounds up to 104, which exceeds the 96 left, so the use word is not advanced.
  EXPECT_EQ(qvn_memory_reserve(97), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR] Out of WRAM: requested 104 bytes, remaining 96 bytes\n");
  EXPECT_EQ(qvn_memory_used(), QUARN_WRAM_SIZE - 96);

  // Exactly the remaining 96 bytes fit and bring use to the full size.
  EXPECT_EQ(qvn_memory_reserve(96), h.wram() + QUARN_WRAM_SIZE - 96);
  EXPECT_EQ(qvn_memory_used(), QUARN_WRAM_SIZE);
  testing::internal::CaptureStdout();
  EXPECT_EQ(qvn_memory_reserve(1), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR] Out of WRAM: requested 8 bytes, remaining 0 bytes\n");
}

TEST(WorkRam, AUseWordBeyondTheRegionRefusesEverything) {
  ConsoleHarness h;
  // The word lives in shared memory; a wild value must not hand out memory past the block.
  h.system().wram_used = 0xFFFFFFF8u;
  testing::internal::CaptureStdout();
  EXPECT_EQ(qvn_memory_reserve(8), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR] Out of WRAM: requested 8 bytes, remaining 0 bytes\n");
}

TEST(WorkRam, UnattachedRefusesAndResetClears) {
  // The harness is built without attaching, so reserve returns null and use reads 0.
  ConsoleHarness h(false);
  EXPECT_EQ(qvn_memory_reserve(8), nullptr);
  EXPECT_EQ(qvn_memory_used(), 0u);
  qvn_memory_reset();
  h.attach();
  qvn_memory_reserve(24);
  qvn_memory_reset();
  EXPECT_EQ(qvn_memory_used(), 0u);
}

}  // namespace
