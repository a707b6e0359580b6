// Text forms of ScaleMode and the rule that picks the mode in force.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/picture_scale.h"

namespace quarn {
namespace {

// Matched as a suffix by the parser and appended in the labels.
constexpr std::string_view kTimesSign = "\xC3\x97";  // U+00D7

// Code points with the Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Byte length of the white-space code point that starts the UTF-8 text; 0 when it starts otherwise.
size_t leading_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  // ASCII white space is one byte.
  if (b0 < 0x80) return is_unicode_space(b0) ? 1 : 0;
  // Continuation bytes are not checked; two-byte forms cover U+0085 and U+00A0.
  if ((b0 & 0xE0) == 0xC0 && text.size() >= 2) {
    const char32_t c = (char32_t{b0 & 0x1Fu} << 6) | (static_cast<unsigned char>(text[1]) & 0x3Fu);
    return is_unicode_space(c) ? 2 : 0;
  }
  // Three-byte forms cover U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
  if ((b0 & 0xF0) == 0xE0 && text.size() >= 3) {
    const char32_t c = (char32_t{b0 & 0x0Fu} << 12) |
                       (char32_t{static_cast<unsigned char>(text[1]) & 0x3Fu} << 6) |
                       (static_cast<unsigned char>(text[2]) & 0x3Fu);
    return is_unicode_space(c) ? 3 : 0;
  }
  return 0;  // no white space needs four bytes
}

size_t trailing_space_length(std::string_view text) {
  // A white-space code point is one to three bytes; try each start that could end the text.
  for (size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    const std::string_view tail = text.substr(text.size() - n);
    // For "ab" followed by E3 80 80, tries 1 and 2 match nothing and try 3 decodes U+3000, so 3 is
    // returned.
    if (leading_space_length(tail) == n) return n;
  }
  return 0;
}

// Strips repeatedly from both ends; all-space text becomes empty.
std::string_view trim_unicode_space(std::string_view text) {
  while (size_t n = leading_space_length(text)) text.remove_prefix(n);
  while (size_t n = trailing_space_length(text)) text.remove_suffix(n);
  return text;
}

// An unsigned 8-bit decimal: optional "+", one or more digits, at most 255.
std::optional<unsigned> parse_u8(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char ch : text) {
    // Checking after each digit keeps the value from overflowing. "256" fails and "007" gives 7.
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(ch - '0');
    if (value > 255) return std::nullopt;
  }
  return value;
}

struct NamedMode {
  std::string_view name;
  ScaleMode mode;
};
constexpr std::array<NamedMode, 3> kModeNames = {{
    {"pixel-perfect", ScaleMode::pixel_perfect()},
    {"aspect-fit", ScaleMode::aspect_fit()},
    {"stretch", ScaleMode::stretch()},
}};

}  // namespace

std::optional<ScaleMode> parse_scale_mode(std::string_view raw) {
  const std::string_view text = trim_unicode_space(raw);
  std::string_view number = text;
  // "3", "3x", "3X" and "3×" all give Fixed 3, and "0x" gives nothing. When the number fails, the
  // trimmed text is tried as a name.
  if (!number.empty() && (number.back() == 'x' || number.back() == 'X')) {
    number.remove_suffix(1);
  } else if (number.ends_with(kTimesSign)) {
    number.remove_suffix(kTimesSign.size());
  }
  if (const std::optional<unsigned> n = parse_u8(number)) {
    if (*n == 0) return std::nullopt;
    return ScaleMode::fixed(static_cast<uint8_t>(*n));
  }
  if (text.empty()) return std::nullopt;
  std::string folded(text);
  for (char& ch : folded) {
    // Folds ASCII only, so "Pixel_Perfect" matches "pixel-perfect".
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch == '_') ch = '-';
  }
  for (const NamedMode& named : kModeNames) {
    if (folded == named.name) return named.mode;
  }
  return std::nullopt;
}

bool is_display_flag(std::string_view argument) {
  if (!argument.starts_with("--")) return false;
  std::string_view name = argument.substr(2);
  // Drops any "=value", so "--scale=3" matches but "--scales" does not.
  name = name.substr(0, name.find('='));
  return name == "scale" || name == "fullscreen";
}

std::string scale_mode_label(ScaleMode mode) {
  mode = normalized(mode);
  switch (mode.kind) {
    case ScaleKind::PixelPerfect: return "Pixel Perfect";
    case ScaleKind::AspectFit: return "Aspect Fit";
    case ScaleKind::Stretch: return "Stretch to Fill";
    case ScaleKind::Fixed: break;
  }
  return "Fixed " + std::to_string(mode.factor) + std::string(kTimesSign);
}

// The first present source wins, in order: cartridge request, command line, player memory,
// project. With none, Pixel Perfect applies.
ScaleMode effective_scale_mode(const std::optional<ScaleMode>& cartridge_request,
                               const std::optional<ScaleMode>& command_line,
                               const std::optional<ScaleMode>& player_memory,
                               const std::optional<ScaleMode>& project) {
  for (const std::optional<ScaleMode>* source : {&cartridge_request, &command_line, &player_memory, &project}) {
    if (source->has_value()) return normalized(**source);
  }
  return ScaleMode::pixel_perfect();
}

}  // namespace quarn
