// Bytes as fractions of 255, looked up instead of divided on every sample. The table holds exactly the
// quotients the division gives (the compiler divides in the same float arithmetic), for sums of two bytes too.
#pragma once

#include <array>
#include <cstddef>

namespace quarn::audio::sfx {

inline constexpr std::array<float, 511> kOver255 = [] {
  std::array<float, 511> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(i) / 255.0f;
  return t;
}();

}  // namespace quarn::audio::sfx
