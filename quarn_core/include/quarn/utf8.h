// UTF-8 read strictly, for every text that comes from outside: overlong forms, surrogates and code points
// past U+10FFFF are malformed. Header-only and standard C++ only, so any library may use it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// The sequence at s[i]: a whole, well-formed one, or the longest prefix of one that went wrong (at least
// one byte, so a reader always moves on).
struct Utf8Step {
  std::size_t length = 1;  // bytes taken
  bool valid = false;      // a whole, well-formed sequence
  char32_t code = 0;       // its code point when valid
  std::size_t needed = 0;  // the length its lead byte announces; 0 for a byte that cannot lead

  // A valid start that the text ends inside of: more bytes may still complete it.
  bool cut_short(std::string_view s, std::size_t i) const {
    return !valid && length < needed && i + length == s.size();
  }
};

constexpr Utf8Step utf8_step(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {1, true, b, 1};
  const std::size_t len = (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
  if (len == 0) return {1, false, 0, 0};
  char32_t code = b & (0x7F >> len);
  std::size_t j = 1;
  for (; j < len && i + j < s.size(); ++j) {
    const auto c = static_cast<unsigned char>(s[i + j]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (j == 1) {  // the second byte's range shuts out overlong forms, surrogates and values past U+10FFFF
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    if (c < lo || c > hi) break;
    code = (code << 6) | (c & 0x3F);
  }
  return {j, j == len, j == len ? code : 0, len};
}

constexpr bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8_step(text, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

// The text with every invalid sequence (its longest invalid prefix) replaced by U+FFFD.
inline std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8_step(text, i);
    if (step.valid) {
      out.append(text.substr(i, step.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += step.length;
  }
  return out;
}

// The code points of the text; invalid sequences are dropped.
inline std::vector<char32_t> utf8_code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8_step(text, i);
    if (step.valid) out.push_back(step.code);
    i += step.length;
  }
  return out;
}

}  // namespace quarn
