/*
 * Builds the names of the files the save layer reads at start. Each hiscore name comes from a
 * variant and a key, and the list holds the fixed files followed by all 200 hiscore names (2
 * variants × 100 keys).
 */
#include "game_files.h"

#include <cstdio>

namespace szorbix {

void hiscore_file_name_for(int variant, unsigned key, char out[21]) {
  const unsigned nn = key % unsigned(kHiscoreFileKeys);
  // Only the key's remainder by 100 is used, as two digits: key 1234 gives 34, so variant 0 names
  // "ZORBIX.HISCORE.34". Any variant other than 0 takes the second prefix.
  std::snprintf(out, 21, "%s.HISCORE.%u%u", kHiscoreFilePrefixes[variant == 0 ? 0 : 1], nn / 10, nn % 10);
}

std::vector<std::string> game_file_names() {
  std::vector<std::string> names = {kPrefsFileName, kHouseFileName, kControlsFileName, kSongFileName};
  for (int variant = 0; variant < 2; ++variant) {
    for (unsigned key = 0; key < unsigned(kHiscoreFileKeys); ++key) {
      char name[21];
      hiscore_file_name_for(variant, key, name);
      names.emplace_back(name);
    }
  }
  return names;
}

}  // namespace szorbix
