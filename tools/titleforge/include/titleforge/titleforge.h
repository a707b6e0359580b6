// The title picture: painted in true colour (a violet nebula over stars, a ringed planet rising at the
// bottom, and the words SORVAN ZORBIX as a bevelled chrome logo with its outline and shadow), then put
// into the title picture's pens (front_end/title_picture_palette.h) with an ordered dither. Every run
// paints the same picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace titleforge {

inline constexpr int kWideWidth = 486;
inline constexpr int kHeight = 273;
// The normal screen shows the middle of the wide picture.
inline constexpr int kNormalWidth = 320;
inline constexpr int kNormalLeft = 83;

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> pens;  // palette index per pixel, 0 where the sky is black
};

Picture paint_wide();
// The part of the wide picture the normal screen shows.
Picture crop(const Picture& wide, int left, int width);
// The grid file ("legend" lines, then "sprite wide" and "sprite aga") and the registry lines that place
// them where the title draws them from (the sources relative to the registry's folder).
std::string grid_file(const Picture& wide, const Picture& normal);
std::string registry_fragment(const std::string& grid_name);

}  // namespace titleforge
