/*
 * Keeps the seven house settings in one global state: stored values, per-setting launch overrides
 * that `house_get` reads first, and a copy of what was last saved so that saving can be skipped.
 * The file image is 13 bytes: four magic bytes, a version byte, one byte per setting and a check
 * byte. Decoding accepts versions 1 to 9 and takes each version's settings from `kLayouts`.
 * Settings a version lacks keep the caller's base values. Launch options map a key to an option
 * and a word to a value, then set an override for this launch. The title style is kept apart from
 * the settings.
 */
#include "house_settings.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "qvn.h"
#include "game_files.h"
#include "save_files.h"

namespace szorbix {
namespace {

constexpr uint8_t kHouseMagic[4] = {'S', 'Z', 'H', 'P'};
constexpr uint8_t kHouseVersion = 9;
constexpr uint8_t kSkip = 0xFF;

// How many values each setting allows, in `HouseSetting` order; a value v is valid only when v <
// count, so difficulty (index 5) takes 0 to 2 and volume 0 to 64.
constexpr HouseValues kValueCounts = {3, 4, 3, 20, 2, 3, 65};
constexpr HouseValues kDefaults = {2, 0, 2, 2, 0, 0, 32};

struct HouseState {
  HouseValues values = kDefaults;
  HouseValues overrides{};
  std::array<bool, kHouseSettingCount> overridden{};
  HouseValues saved{};
  bool saved_valid = false;
};
HouseState g_house;

struct TitleStyleState {
  bool modern = false;
  uint8_t setting = 0;
};
TitleStyleState g_title_style;

// The settings each file version holds, in order; kSkip bytes are read and ignored.
struct VersionLayout {
  uint8_t count;
  uint8_t settings[7];
};
// Indexed by version byte; entry 0 is never used, since decoding rejects version 0. A version-v
// file is `count + 6` bytes long, so version 9 with 7 settings gives 13, which is
// `kHouseFileSize`.
constexpr VersionLayout kLayouts[10] = {
    {0, {}},
    {2, {0, 1}},
    {3, {0, 1, kSkip}},
    {3, {0, 1, 3}},
    {4, {0, 1, 3, 4}},
    {5, {0, 1, 3, 4, 5}},
    {6, {0, 1, 2, 3, 4, 5}},
    {6, {0, 1, 2, 3, 4, 5}},
    {7, {0, 1, 2, 3, 4, 5, 6}},
    {7, {0, 1, 2, 3, 4, 5, 6}},
};

// The byte sum modulo 256, XORed with 0xA5; bytes summing to 0x1FF give 0xFF ^ 0xA5 = 0x5A.
uint8_t check_byte(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return uint8_t((sum & 0xFF) ^ 0xA5);
}

struct LaunchOption {
  const char* name;
  int setting;
  const char* words[4];
  int word_count;
};
constexpr LaunchOption kLaunchOptions[kLaunchOptionCount] = {
    {"sound", kHouseSoundMode, {"music", "effects", "both", "off"}, 4},
    {"edition", kHouseEdition, {"restoration", "preservation", "enhanced"}, 3},
    {"difficulty", kHouseDifficulty, {"easy", "normal", "hard"}, 3},
};

const LaunchOption& launch_option(int option) {
  // Any index outside 0 to 2 falls back to the "sound" option.
  return kLaunchOptions[option >= 0 && option < kLaunchOptionCount ? option : 0];
}

// Letters A to Z of the value count as lower case; everything else must match exactly.
bool word_matches(const char* word, const char* value) {
  for (;; ++word, ++value) {
    char c = *value;
    // Only the value is lowered, so the table words must be lower case; "Music" and "MUSIC" both
    // match "music".
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != *word) return false;
    if (c == '\0') return true;
  }
}

// "a, b or c" / "a, b and c".
std::string join_words(const char* const* words, int count, const char* last_joint) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    // With words a, b, c and " or " this gives "a, b or c"; a single word is returned alone.
    if (i > 0) out += i == count - 1 ? last_joint : ", ";
    out += words[i];
  }
  return out;
}

// Launch-option lines are built in a 160-byte buffer, so they are cut to 159 characters.
void print_launch_line(const std::string& text) {
  char line[160];
  std::snprintf(line, sizeof line, "%s", text.c_str());
  std::fputs(line, stdout);
  std::fflush(stdout);
}

}  // namespace

bool edition_not_preservation(int edition) { return edition != kPreservation; }
bool edition_is_enhanced(int edition) { return edition == kEnhanced; }

const char* edition_name(int edition) {
  if (edition == kPreservation) return "PRESERVATION";
  if (edition == kEnhanced) return "ENHANCED";
  return "RESTORATION";
}

void house_defaults() {
  g_house.values = kDefaults;
  g_house.saved_valid = false;
}

uint8_t house_get(int i) {
  if (i < 0 || i >= kHouseSettingCount) return 0;
  return g_house.overridden[size_t(i)] ? g_house.overrides[size_t(i)] : g_house.values[size_t(i)];
}

void house_set(int i, int v) {
  // A value equal to what `house_get` returns now, override included, is dropped, so choosing the
  // overridden value in the game leaves the override in place.
  if (i < 0 || i >= kHouseSettingCount || v < 0 || v >= kValueCounts[size_t(i)] || v == house_get(i)) return;
  g_house.values[size_t(i)] = uint8_t(v);
  // A setting changed in the game ends its launch override.
  g_house.overridden[size_t(i)] = false;
}

void house_set_launch_override(int i, int v) {
  if (i < 0 || i >= kHouseSettingCount || v < 0 || v >= kValueCounts[size_t(i)]) return;
  g_house.overrides[size_t(i)] = uint8_t(v);
  g_house.overridden[size_t(i)] = true;
}

// An unknown setting reports one value.
int house_value_count(int i) { return i >= 0 && i < kHouseSettingCount ? kValueCounts[size_t(i)] : 1; }

const HouseValues& house_stored_values() { return g_house.values; }

// Bytes 0 to 3 hold the magic, byte 4 the version, bytes 5 to 11 the seven values, and byte 12 the
// check byte over bytes 0 to 11.
HouseImage encode_house_file(const HouseValues& values) {
  HouseImage image{};
  std::memcpy(image.data(), kHouseMagic, 4);
  image[4] = kHouseVersion;
  for (int i = 0; i < kHouseSettingCount; ++i) image[size_t(5 + i)] = values[size_t(i)];
  image[12] = check_byte(std::span(image).first(12));
  return image;
}

// A version-4 file holds edition, sound mode, song and title style, so voice pack, difficulty and
// volume keep `base`. Any stored value at or above its setting's count rejects the whole file.
std::optional<HouseFileRead> decode_house_file(std::span<const uint8_t> bytes, const HouseValues& base) {
  if (bytes.size() < 5 || std::memcmp(bytes.data(), kHouseMagic, 4) != 0) return std::nullopt;
  const uint8_t version = bytes[4];
  if (version < 1 || version > 9) return std::nullopt;
  const VersionLayout& layout = kLayouts[version];
  if (bytes.size() != size_t(layout.count) + 6) return std::nullopt;
  if (bytes.back() != check_byte(bytes.first(bytes.size() - 1))) return std::nullopt;
  HouseFileRead read{base, version == kHouseVersion};
  for (int k = 0; k < layout.count; ++k) {
    const uint8_t setting = layout.settings[k];
    if (setting == kSkip) continue;
    const uint8_t v = bytes[size_t(5 + k)];
    if (v >= kValueCounts[setting]) return std::nullopt;
    read.values[setting] = v;
  }
  return read;
}

bool load_house_file() {
  uint8_t bytes[kHouseFileSize + 1];  // one byte more than a whole file shows a file that is too long
  const std::optional<size_t> got = read_save_file(kHouseFileName, bytes, sizeof bytes);
  if (!got) return false;
  // Current values serve as the base, so settings missing from an older version keep what memory
  // holds.
  const auto read = decode_house_file(std::span(bytes, *got), g_house.values);
  if (!read) return false;
  g_house.values = read->values;
  // An older file is rewritten in the current form at the next save.
  if (read->current_version) {
    g_house.saved = read->values;
    g_house.saved_valid = true;
  }
  return true;
}

void save_house_file() {
  // No write when nothing changed since the last save or since loading a current-version file.
  if (g_house.saved_valid && g_house.saved == g_house.values) return;
  const HouseImage image = encode_house_file(g_house.values);
  if (!write_save_file(kHouseFileName, image.data(), image.size())) return;  // still pending: tried again later
  g_house.saved = g_house.values;
  g_house.saved_valid = true;
}

const char* launch_option_name(int option) { return launch_option(option).name; }

int parse_launch_option(const char* key) {
  for (int i = 0; i < kLaunchOptionCount; ++i) {
    if (std::strcmp(key, kLaunchOptions[i].name) == 0) return i;
  }
  return -1;
}

bool match_launch_value(int option, const char* value) {
  // The matched word's index becomes the setting value: "sound=effects" sets sound mode 1, and
  // "edition=enhanced" sets 2, which is `kEnhanced`.
  const LaunchOption& o = launch_option(option > 2 ? 0 : option);
  for (int w = 0; w < o.word_count; ++w) {
    if (word_matches(o.words[w], value)) {
      house_set_launch_override(o.setting, w);
      return true;
    }
  }
  return false;
}

void report_launch_option(int option, const char* value) {
  print_launch_line(std::string("SZORBIX: ") + launch_option_name(option) + "=" + value + ", for this launch only.\n");
}

void report_bad_launch_value(int option) {
  const LaunchOption& o = launch_option(option);
  print_launch_line(std::string("SZORBIX: ") + o.name + " ignored: it takes " + join_words(o.words, o.word_count, " or ") +
                    ".\n");
}

void report_unknown_launch_key(const char* key) {
  // The key is echoed only when it is non-empty and every byte lies within 32 to 126; otherwise
  // the message says "an option".
  bool printable = key[0] != '\0';
  for (const char* p = key; *p != '\0'; ++p) {
    if (uint8_t(*p) < 32 || uint8_t(*p) > 126) printable = false;
  }
  const char* names[kLaunchOptionCount];
  for (int i = 0; i < kLaunchOptionCount; ++i) names[i] = kLaunchOptions[i].name;
  print_launch_line(std::string("SZORBIX: ") + (printable ? key : "an option") +
                    " ignored: the game's own options are " + join_words(names, kLaunchOptionCount, " and ") + ".\n");
}

void set_title_style(bool modern, int style) {
  g_title_style.modern = modern;
  // Any style other than 1 is stored as 0.
  g_title_style.setting = style == 1 ? 1 : 0;
}

bool title_style_modern() { return g_title_style.modern; }
int title_style_setting() { return g_title_style.setting; }
// With modern off this reads 0 whatever the setting holds; the setting survives and returns when
// modern is turned on.
int title_style() { return g_title_style.modern ? g_title_style.setting : 0; }

void toggle_title_style() {
  if (g_title_style.modern) g_title_style.setting ^= 1;
}

void reset_house_state() {
  // Values return to defaults, and overrides and the saved copy are dropped, so the next save
  // always writes.
  g_house = HouseState{};
  g_title_style = TitleStyleState{};
}

}  // namespace szorbix
