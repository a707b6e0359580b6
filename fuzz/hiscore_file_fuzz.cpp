// The hiscore file image on arbitrary bytes and lengths: the reader never reads past what it was given,
// and what it takes writes an image that reads back to the same tables and writes the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hiscores.h"
#include "prefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace szorbix;
  // The reader gets exactly the bytes the file held: a heap copy lets the sanitizer see any overread.
  const std::vector<uint8_t> file(data, data + size);
  static HiscoreTables tables, back;
  tables = HiscoreTables{};
  hiscore_image_read(tables, file.data(), file.size());
  const PrefsImage prefs = prefs_defaults();
  static uint8_t image[kHiscoreFileSize], again[kHiscoreFileSize];
  hiscore_image_write(tables, prefs, image);
  back = HiscoreTables{};
  hiscore_image_read(back, image, sizeof image);
  hiscore_image_write(back, prefs, again);
  if (std::memcmp(tables.tables, back.tables, sizeof tables.tables) != 0) std::abort();
  if (std::memcmp(image, again, sizeof image) != 0) std::abort();
  return 0;
}
