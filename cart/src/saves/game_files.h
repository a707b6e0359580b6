// Every file the game keeps in the sandbox, in one list: the save layer reads them all at start, so that no
// read while the game plays waits for the disk. A name the game reads must come from here.
#pragma once

#include <string>
#include <vector>

namespace szorbix {

inline constexpr const char* kPrefsFileName = "ZORBIX.PREFERENCES";
inline constexpr const char* kHouseFileName = "SZORBIX.HOUSE";
inline constexpr const char* kControlsFileName = "SZORBIX.CONTROLS";
inline constexpr const char* kSongFileName = "SZORBIX.SONG";

// The hiscore files: one per edition variant and two-digit key, "<prefix>.HISCORE.NN".
inline constexpr const char* kHiscoreFilePrefixes[2] = {"ZORBIX", "ENHANCED"};
inline constexpr int kHiscoreFileKeys = 100;

// "<prefix of variant>.HISCORE.NN" for the key's last two decimal digits (at most 20 bytes and a NUL).
void hiscore_file_name_for(int variant, unsigned key, char out[21]);

// The fixed files, then every hiscore file of both variants.
std::vector<std::string> game_file_names();

}  // namespace szorbix
