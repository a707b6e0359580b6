// quarn_titleforge OUT_DIR
// Writes OUT_DIR/title.txt (the title pictures as text grids) and OUT_DIR/registry.txt (the registry lines
// that place them, sources relative to OUT_DIR) for the graphics-bank builder.
#include <cstdio>
#include <filesystem>

#include "titleforge/titleforge.h"
#include "textwords/text_file.h"

using textwords::write_text_file;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quarn_titleforge OUT_DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const titleforge::Picture wide = titleforge::paint_wide();
  const titleforge::Picture normal = titleforge::crop(wide, titleforge::kNormalLeft, titleforge::kNormalWidth);
  if (!write_text_file(dir / "title.txt", titleforge::grid_file(wide, normal)) ||
      !write_text_file(dir / "registry.txt", titleforge::registry_fragment("title.txt"))) {
    std::fprintf(stderr, "quarn_titleforge: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
