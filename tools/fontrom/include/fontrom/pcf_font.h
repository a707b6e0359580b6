#pragma once
// Reader of X11 PCF bitmap fonts (optionally gzip-compressed, as Debian ships them), enough of the format to
// take the printable ASCII glyphs of a monospaced font.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fontrom {

struct Glyph {
  int left = 0;     // left bearing from the pen position
  int right = 0;    // right bearing: ink spans columns left..right-1
  int width = 0;    // advance
  int ascent = 0;   // rows above the baseline
  int descent = 0;  // rows below the baseline
  std::vector<uint8_t> ink;  // (right - left) x (ascent + descent), row-major, 1 = ink
};

struct PcfFont {
  std::map<std::string, std::string> properties;  // string and integer properties as text
  int font_ascent = 0;
  int font_descent = 0;
  std::map<int, Glyph> glyphs;  // by character code, only those the font encodes
};

struct PcfResult {
  PcfFont font;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Parses the bytes of a PCF file (not compressed).
PcfResult parse_pcf(const std::vector<uint8_t>& bytes);
// Reads a whole file, gunzipping it when it is gzip-compressed; false with a message on failure.
bool read_maybe_gzipped(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
// Reads a .pcf or .pcf.gz file.
PcfResult read_pcf_file(const std::string& path);

}  // namespace fontrom
