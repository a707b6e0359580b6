// The game's own seven settings (edition, sound mode, voice pack, soundtrack, title style, difficulty,
// music volume), their file "SZORBIX.HOUSE", and the launch options that override three of them for
// one launch.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace szorbix {

enum HouseSetting : int {
  kHouseEdition = 0,
  kHouseSoundMode = 1,
  kHouseVoicePack = 2,
  kHouseSong = 3,
  kHouseTitleStyle = 4,
  kHouseDifficulty = 5,
  kHouseVolume = 6,
};
inline constexpr int kHouseSettingCount = 7;

enum Edition : uint8_t { kRestoration = 0, kPreservation = 1, kEnhanced = 2 };

using HouseValues = std::array<uint8_t, kHouseSettingCount>;
inline constexpr int kHouseFileSize = 13;
using HouseImage = std::array<uint8_t, kHouseFileSize>;

bool edition_not_preservation(int edition);
bool edition_is_enhanced(int edition);
const char* edition_name(int edition);

void house_defaults();
uint8_t house_get(int i);
void house_set(int i, int v);
void house_set_launch_override(int i, int v);
int house_value_count(int i);
// The stored values, without launch overrides: what the file holds.
const HouseValues& house_stored_values();

// The file image of stored values (version 9, with its check byte), and the values read back from a
// file image of any accepted version (nullopt when the whole file is rejected).
HouseImage encode_house_file(const HouseValues& values);
struct HouseFileRead {
  HouseValues values;
  bool current_version;
};
std::optional<HouseFileRead> decode_house_file(std::span<const uint8_t> bytes, const HouseValues& base);
bool load_house_file();
void save_house_file();

// Launch options "sound", "edition" and "difficulty", in that order.
inline constexpr int kLaunchOptionCount = 3;
const char* launch_option_name(int option);
// The option index of an exact key, or -1.
int parse_launch_option(const char* key);
bool match_launch_value(int option, const char* value);
void report_launch_option(int option, const char* value);
void report_bad_launch_value(int option);
void report_unknown_launch_key(const char* key);

// The title style: 0 AGA title, 1 ECS title; PRESERVATION always shows the AGA title.
void set_title_style(bool modern, int style);
bool title_style_modern();
int title_style_setting();
int title_style();
void toggle_title_style();

// Back to the state at load, overrides included, for a fresh run in the same process.
void reset_house_state();

}  // namespace szorbix
