// The preferences image "ZORBIX.PREFERENCES": 36 bytes, big-endian fields.
#pragma once

#include <array>
#include <cstdint>

namespace szorbix {

inline constexpr int kPrefsSize = 36;
inline constexpr int kOptionByteCount = 9;  // bytes 27 to 35

struct PrefsImage {
  std::array<uint8_t, kPrefsSize> bytes;
};

// Players modes as the image keeps them.
enum PlayersMode : int32_t { kOnePlayer = 0, kTwoTakingTurns = 1, kTwoAtOnce = 2 };

PrefsImage prefs_defaults();
uint8_t prefs_get_byte(const PrefsImage& image, int offset);
void prefs_set_byte(PrefsImage& image, int offset, uint8_t value);
uint16_t prefs_get_u16(const PrefsImage& image, int offset);
void prefs_set_u16(PrefsImage& image, int offset, uint16_t value);
uint32_t prefs_get_u32(const PrefsImage& image, int offset);
void prefs_set_u32(PrefsImage& image, int offset, uint32_t value);
bool prefs_is_ntsc(const PrefsImage& image);
void prefs_toggle_video(PrefsImage& image);
int32_t prefs_players_mode(const PrefsImage& image);
void prefs_set_players_mode(PrefsImage& image, int32_t mode);
uint16_t prefs_board_setting(const PrefsImage& image);
uint16_t prefs_hiscore_saving(const PrefsImage& image);
void prefs_option_bytes(const PrefsImage& image, uint8_t out[kOptionByteCount]);
bool prefs_equal(const PrefsImage& a, const PrefsImage& b);

// True only when exactly 36 bytes were read; then they replace the image.
bool load_prefs_file(PrefsImage& image);
// True when all 36 bytes were written.
bool save_prefs_file(const PrefsImage& image);

}  // namespace szorbix
