// Text wrapping on any text and style: every line fits the terminal's line store, counting alone gives
// the same number of lines, and no character is lost or made up: the lines hold the text's characters in
// order, less the blanks and line breaks the wrap consumes and with the colour controls it carries over.
//
// Input: a width (i16), a letter spacing (i8), a font and a size byte, then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvn_harness.h"

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The characters that must survive a wrap: no blanks, line breaks or colour controls.
std::string kept(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == QVN_TEXT_COLOUR) {
      size_t n = 1;
      while (n < 3 && i + n < text.size() && is_hex(text[i + n])) ++n;
      i += n;
      continue;
    }
    if (c != ' ' && c != '\n' && c != QVN_TEXT_COLOUR_RESET) out += c;
    ++i;
  }
  return out;
}

struct Collected {
  std::string joined;
  int lines = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qvn_test::ConsoleHarness harness;
  static bool fonts = [] {
    // Slot 0 as this cartridge's ROM would hold it is too big to build here: one size of 8 x 8 cells.
    uint8_t* s = harness.base() + QUARN_FONT_SLOTS_OFFSET;
    memcpy(s, "KZVFNT04", 8);
    s[8] = 1;
    s[16] = 24;
    s[20] = 8;
    s[21] = 8;
    s[22] = 8;
    qvn_text_scan_fonts();
    return true;
  }();
  (void)fonts;
  if (size < 5) return 0;
  int16_t width;
  memcpy(&width, data, 2);
  const auto spacing = static_cast<int8_t>(data[2]);
  TextStyle style = {data[3], 1, data[4], spacing, 0, 1.0f, 0, 0, nullptr, nullptr, nullptr, nullptr};
  std::string text(reinterpret_cast<const char*>(data + 5), size - 5);
  text = text.substr(0, text.find('\0'));

  Collected got;
  const int32_t lines = qvn_text_wrap(text.c_str(), &style, width, [](const char* line, void* ctx) {
    auto* c = static_cast<Collected*>(ctx);
    if (strlen(line) > 158) std::abort();
    c->joined += line;
    ++c->lines;
  }, &got);
  if (lines != got.lines) std::abort();
  if (qvn_text_wrap(text.c_str(), &style, width, nullptr, nullptr) != lines) std::abort();
  if (kept(got.joined) != kept(text)) std::abort();
  return 0;
}
