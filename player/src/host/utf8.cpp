#include "host/utf8.h"

namespace quarn {

namespace {

struct Utf8Step {
  size_t length;  // bytes taken
  bool valid;     // a whole, well-formed sequence
};

// The sequence at s[i]: a valid one, or the longest prefix of one that went wrong (at least one byte).
Utf8Step utf8_step(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3
                                                            : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
  if (len == 0) return {1, false};
  size_t j = 1;
  for (; j < len && i + j < s.size(); ++j) {
    auto c = static_cast<unsigned char>(s[i + j]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (j == 1) {  // overlong forms, surrogates and code points past U+10FFFF
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    if (c < lo || c > hi) break;
  }
  return {j, j == len};
}

}  // namespace

bool valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    Utf8Step step = utf8_step(text, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Utf8Step step = utf8_step(text, i);
    if (step.valid) {
      out.append(text.substr(i, step.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += step.length;
  }
  return out;
}

}  // namespace quarn
