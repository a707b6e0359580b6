/*
 * Parses the palette source line by line, cutting comments and surrounding spaces, reading a
 * decimal index and then six hex digits, and storing red, green, blue and 255 in four bytes per
 * entry. A bitset records which indexes were given, so a repeat fails at once and the lowest
 * absent index is reported after the last line.
 */
#include "palette/palette_source.h"

#include <bitset>
#include <cctype>

namespace palette {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

PaletteResult parse_palette_source(std::string_view text) {
  PaletteResult result;
  std::bitset<256> seen;
  int line_no = 0;
  // line_no is captured by reference, so the message names the line being parsed; the returned
  // copy may already hold earlier entries.
  auto fail = [&](const std::string& why) {
    result.error = "line " + std::to_string(line_no) + ": " + why;
    return result;
  };
  while (!text.empty()) {
    ++line_no;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a further newline the last line runs to the text's end and text becomes empty,
    // ending the loop; a trailing newline adds no empty line.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;

    std::size_t pos = 0;
    int index = 0;
    while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos]))) {
      index = index * 10 + (line[pos] - '0');
      // Checking on each digit stops long digit strings from overflowing: "256" fails at its third
      // digit.
      if (index > 255) return fail("index above 255");
      ++pos;
    }
    if (pos == 0) return fail("expected an entry index");
    const std::string_view colour = trim(line.substr(pos));
    if (colour.size() != 6) return fail("expected six hexadecimal digits RRGGBB");
    uint8_t rgb[3];
    for (int c = 0; c < 3; ++c) {
      const int hi = hex_digit(colour[2 * c]);
      const int lo = hex_digit(colour[2 * c + 1]);
      if (hi < 0 || lo < 0) return fail("expected six hexadecimal digits RRGGBB");
      rgb[c] = static_cast<uint8_t>(hi * 16 + lo);
    }
    // The repeat is checked only after the colour is read, so a repeated line with a bad colour
    // reports the colour error.
    if (seen[index]) return fail("entry " + std::to_string(index) + " given twice");
    seen[index] = true;
    for (int c = 0; c < 3; ++c) result.image[index * 4 + c] = rgb[c];
    result.image[index * 4 + 3] = 255;
  }
  // Only the lowest missing index is named; seen.all() skips the scan when every entry came.
  if (!seen.all()) {
    for (int i = 0; i < 256; ++i) {
      if (!seen[i]) {
        result.error = "entry " + std::to_string(i) + " is missing";
        return result;
      }
    }
  }
  return result;
}

}  // namespace palette
