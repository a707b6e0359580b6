/*
 * Tests the fixed-size preferences image: its default bytes, the video flag, big-endian field
 * access with bounds checks, the two players-mode words and the option bytes at its end.
 */
#include <gtest/gtest.h>

#include "prefs.h"

namespace szorbix {
namespace {

TEST(PrefsImage, DefaultsAndBigEndianFields) {
  PrefsImage image = prefs_defaults();
  for (int i = 0; i < kPrefsSize; ++i) {
    // Defaults are all zero except byte 1 (0x7A), byte 9 (1) and byte 17 (0x20).
    const uint8_t want = i == 1 ? 0x7A : i == 9 ? 1 : i == 17 ? 0x20 : 0;
    EXPECT_EQ(prefs_get_byte(image, i), want) << i;
  }
  // Bit 0x20 of byte 17 set reads as not NTSC; toggling clears the byte and reads as NTSC.
  EXPECT_FALSE(prefs_is_ntsc(image));
  prefs_toggle_video(image);
  EXPECT_TRUE(prefs_is_ntsc(image));
  EXPECT_EQ(prefs_get_byte(image, 17), 0);

  // Most significant byte first: 0x01020304 at 18 puts 1 in byte 18 and 4 in byte 21, so the u16
  // at 20 reads 0x0304.
  prefs_set_u32(image, 18, 0x01020304u);
  EXPECT_EQ(prefs_get_byte(image, 18), 1);
  EXPECT_EQ(prefs_get_byte(image, 21), 4);
  EXPECT_EQ(prefs_get_u16(image, 20), 0x0304);
  EXPECT_EQ(prefs_get_u32(image, 18), 0x01020304u);
  // Fields that would run past the image read 0 and write nothing.
  const PrefsImage before = image;
  // A u32 at 33, a u16 at 35 or a byte at 36 would end past the 36-byte image, so none of them
  // writes anything.
  prefs_set_u32(image, 33, 0xFFFFFFFFu);
  prefs_set_u16(image, 35, 0xFFFF);
  prefs_set_byte(image, 36, 0xFF);
  EXPECT_TRUE(prefs_equal(image, before));
  EXPECT_EQ(prefs_get_u32(image, 33), 0u);
  EXPECT_EQ(prefs_get_byte(image, -1), 0);
}

TEST(PrefsImage, PlayersModeWords) {
  struct Case {
    int32_t mode;
    uint16_t first, second;
    int32_t read_back;
  };
  // Each mode sets the words at 10 and 12; an unknown mode 7 writes zeros and reads back as one
  // player.
  const Case cases[] = {{kOnePlayer, 0, 0, kOnePlayer},
                        {kTwoTakingTurns, 1, 0, kTwoTakingTurns},
                        {kTwoAtOnce, 1, 1, kTwoAtOnce},
                        {7, 0, 0, kOnePlayer}};
  for (const Case& c : cases) {
    PrefsImage image = prefs_defaults();
    prefs_set_players_mode(image, c.mode);
    EXPECT_EQ(prefs_get_u16(image, 10), c.first);
    EXPECT_EQ(prefs_get_u16(image, 12), c.second);
    EXPECT_EQ(prefs_players_mode(image), c.read_back);
  }
  // A first word of 0 means one player whatever the second says.
  PrefsImage image = prefs_defaults();
  prefs_set_u16(image, 12, 1);
  EXPECT_EQ(prefs_players_mode(image), kOnePlayer);
  // A first word of 5 with the second at 1 reads as two at once.
  prefs_set_u16(image, 10, 5);
  EXPECT_EQ(prefs_players_mode(image), kTwoAtOnce);
}

TEST(PrefsImage, OptionBytesAreTheLastNine) {
  PrefsImage image = prefs_defaults();
  // Each byte holds its own index, so the options read 27 to 35, the board setting joins bytes 6
  // and 7, and hiscore saving bytes 4 and 5.
  for (int i = 0; i < kPrefsSize; ++i) prefs_set_byte(image, i, uint8_t(i));
  uint8_t options[kOptionByteCount];
  prefs_option_bytes(image, options);
  for (int i = 0; i < kOptionByteCount; ++i) EXPECT_EQ(options[i], 27 + i);
  EXPECT_EQ(prefs_board_setting(image), 0x0607);
  EXPECT_EQ(prefs_hiscore_saving(image), 0x0405);
}

}  // namespace
}  // namespace szorbix
