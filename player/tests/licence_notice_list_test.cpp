// The licence notice names every library and data file the player ships with, down to those that draw its
// host notices.
#include "licence_notice.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

TEST(LicenceNotice, NamesEveryShippedLibraryAndFont) {
  const std::string text(licence_notice_text());
  for (const char* name : {"SDL2 - Simple DirectMedia Layer", "SDL2_ttf", "FreeType", "HarfBuzz", "Fontconfig",
                           "zlib", "libasound", "liblz4", "libarchive", "libpng", "libdbus-1", "concurrentqueue",
                           "libadplug", "libudev", "libX11", "Misc-fixed", "DejaVu Sans"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace quarn
