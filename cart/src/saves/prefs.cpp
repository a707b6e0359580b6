/*
 * Reads and writes fields of the 36-byte preferences image by byte offset, with multi-byte fields
 * in big-endian order. Each access is bounds-checked: a read outside the image gives 0 and a write
 * there is ignored. Named accessors cover the video bit, the players mode, the board and
 * hiscore-saving words and the option bytes. Loading replaces the image only when the file is
 * exactly 36 bytes.
 */
#include "prefs.h"

#include <cstring>

#include "game_files.h"
#include "qvn.h"
#include "save_files.h"

namespace szorbix {
namespace {

constexpr int kHiscoreSavingOffset = 4;
constexpr int kBoardSettingOffset = 6;
constexpr int kPlayersModeOffset = 10;
constexpr int kVideoByte = 17;
constexpr uint8_t kPalBit = 0x20;
constexpr int kFirstOptionByte = 27;

// The `width` bytes from `offset` must fit: offset 34 with width 2 fits, while offset 35 with
// width 2 does not.
bool in_range(int offset, int width) { return offset >= 0 && offset + width <= kPrefsSize; }

}  // namespace

PrefsImage prefs_defaults() {
  PrefsImage image{};
  image.bytes[1] = 0x7A;
  image.bytes[9] = 1;
  // The video bit set means PAL, since `prefs_is_ntsc` tests for it being clear.
  image.bytes[kVideoByte] = kPalBit;
  return image;
}

uint8_t prefs_get_byte(const PrefsImage& image, int offset) {
  return in_range(offset, 1) ? image.bytes[size_t(offset)] : 0;
}

void prefs_set_byte(PrefsImage& image, int offset, uint8_t value) {
  if (in_range(offset, 1)) image.bytes[size_t(offset)] = value;
}

uint16_t prefs_get_u16(const PrefsImage& image, int offset) {
  if (!in_range(offset, 2)) return 0;
  // High byte first: bytes 0x12 0x34 give 0x1234.
  return uint16_t(image.bytes[size_t(offset)] << 8 | image.bytes[size_t(offset) + 1]);
}

void prefs_set_u16(PrefsImage& image, int offset, uint16_t value) {
  if (!in_range(offset, 2)) return;
  image.bytes[size_t(offset)] = uint8_t(value >> 8);
  image.bytes[size_t(offset) + 1] = uint8_t(value);
}

uint32_t prefs_get_u32(const PrefsImage& image, int offset) {
  if (!in_range(offset, 4)) return 0;
  // Two big-endian words: bytes 12 34 56 78 give 0x12345678.
  return uint32_t(prefs_get_u16(image, offset)) << 16 | prefs_get_u16(image, offset + 2);
}

void prefs_set_u32(PrefsImage& image, int offset, uint32_t value) {
  if (!in_range(offset, 4)) return;
  prefs_set_u16(image, offset, uint16_t(value >> 16));
  prefs_set_u16(image, offset + 2, uint16_t(value));
}

bool prefs_is_ntsc(const PrefsImage& image) { return (image.bytes[kVideoByte] & kPalBit) == 0; }

void prefs_toggle_video(PrefsImage& image) { image.bytes[kVideoByte] ^= kPalBit; }

int32_t prefs_players_mode(const PrefsImage& image) {
  // The word at offset 10 being zero means one player; otherwise the word at 12 picks taking turns
  // (zero) or at once.
  if (prefs_get_u16(image, kPlayersModeOffset) == 0) return kOnePlayer;
  return prefs_get_u16(image, kPlayersModeOffset + 2) == 0 ? kTwoTakingTurns : kTwoAtOnce;
}

void prefs_set_players_mode(PrefsImage& image, int32_t mode) {
  // An unknown mode is stored as one player, written as words 0/0; taking turns is 1/0 and at once
  // is 1/1.
  if (mode < kOnePlayer || mode > kTwoAtOnce) mode = kOnePlayer;
  prefs_set_u16(image, kPlayersModeOffset, mode == kOnePlayer ? 0 : 1);
  prefs_set_u16(image, kPlayersModeOffset + 2, mode == kTwoAtOnce ? 1 : 0);
}

uint16_t prefs_board_setting(const PrefsImage& image) { return prefs_get_u16(image, kBoardSettingOffset); }

uint16_t prefs_hiscore_saving(const PrefsImage& image) { return prefs_get_u16(image, kHiscoreSavingOffset); }

void prefs_option_bytes(const PrefsImage& image, uint8_t out[kOptionByteCount]) {
  // Bytes 27 to 35 end exactly at the image's last byte, so no bounds check is needed.
  for (int i = 0; i < kOptionByteCount; ++i) out[i] = image.bytes[size_t(kFirstOptionByte + i)];
}

bool prefs_equal(const PrefsImage& a, const PrefsImage& b) { return a.bytes == b.bytes; }

bool load_prefs_file(PrefsImage& image) {
  uint8_t bytes[kPrefsSize + 1];
  // The buffer holds one byte more than the image, so an overlong file reads 37 bytes and is
  // rejected like a short or missing one, leaving the image untouched.
  if (read_save_file(kPrefsFileName, bytes, sizeof bytes) != size_t{kPrefsSize}) return false;
  std::memcpy(image.bytes.data(), bytes, kPrefsSize);
  return true;
}

bool save_prefs_file(const PrefsImage& image) {
  return write_save_file(kPrefsFileName, image.bytes.data(), image.bytes.size());
}

}  // namespace szorbix
