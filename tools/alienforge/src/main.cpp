// quarn_alienforge OUT_DIR [HAND_GRID]
// Writes OUT_DIR/aliens.txt (the generated looks as text grids) and OUT_DIR/registry.txt (the registry
// lines that place them in bank 1, sources relative to OUT_DIR) for the graphics-bank builder. With the
// hand-drawn looks' grid file, those of them without a beast get one grown from their formation frames.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "alienforge/alienforge.h"
#include "textwords/text_file.h"

using textwords::write_text_file;

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: quarn_alienforge OUT_DIR [HAND_GRID]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::vector<alienforge::Look> looks;
  for (int strip = 0; strip < 50; ++strip)
    if (!alienforge::strip_is_reserved(strip)) looks.push_back(alienforge::forge_look(strip));
  if (argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "quarn_alienforge: cannot read %s\n", argv[2]);
      return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::pair<std::string, alienforge::Image>> sprites;
    std::string error;
    if (!alienforge::read_grid(text.str(), sprites, error)) {
      std::fprintf(stderr, "quarn_alienforge: %s %s\n", argv[2], error.c_str());
      return 1;
    }
    for (int strip : alienforge::kHandLooksWithoutBeast) {
      alienforge::Image form[3];
      for (int f = 0; f < 3; ++f) {
        const std::string name = "look" + std::to_string(strip) + ".form" + std::to_string(f);
        for (const auto& [n, img] : sprites)
          if (n == name) form[f] = img;
        const bool usable = form[f].w == 16 && form[f].h == 16 &&
                            std::all_of(form[f].px.begin(), form[f].px.end(), [](uint8_t p) { return p < 63; });
        if (!usable) {
          std::fprintf(stderr, "quarn_alienforge: %s has no 16 x 16 sprite %s in pens 0..62\n", argv[2], name.c_str());
          return 1;
        }
      }
      looks.push_back(alienforge::forge_beast(strip, form));
    }
  }
  if (!write_text_file(dir / "aliens.txt", alienforge::grid_text(looks)) ||
      !write_text_file(dir / "registry.txt", alienforge::registry_text(looks, "aliens.txt"))) {
    std::fprintf(stderr, "quarn_alienforge: cannot write into %s\n", dir.string().c_str());
    return 1;
  }
  return 0;
}
