// quarn_palette SOURCE.txt OUT.pal
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "palette/palette_source.h"

int main(int argc, char** argv) {
  // Status 2 marks a wrong argument count; 1 marks a failed read, parse or write.
  if (argc != 3) {
    std::fprintf(stderr, "usage: quarn_palette SOURCE.txt OUT.pal\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "quarn_palette: cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream text;
  // rdbuf copies the whole file into one string for the parser.
  text << in.rdbuf();
  const palette::PaletteResult result = palette::parse_palette_source(text.str());
  if (!result.ok()) {
    std::fprintf(stderr, "quarn_palette: %s: %s\n", argv[1], result.error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(result.image.data()), result.image.size());
  // Checking only after the write reports a file that could not be opened and a failed write with
  // one message.
  if (!out) {
    std::fprintf(stderr, "quarn_palette: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
