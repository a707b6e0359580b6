// quarn_gfxbank REGISTRY SOURCE_DIR GFX_OUT_DIR BANK_COUNT HEADER_OUT [EXTRA_REGISTRY...]
// Draws the graphics banks <n>.gfx (n < BANK_COUNT) from the registry, checks the registry's rules, writes
// the game's sheet constants, and the empty animation bank anim/anims.ani beside the banks. Extra
// registries (generated art) join the first one; the sources of each lie in its own folder.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "gfxbank/registry.h"

namespace {

bool write_file(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// Leaves an unchanged header alone so the game is not rebuilt for nothing.
bool write_if_changed(const std::filesystem::path& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream old;
    old << in.rdbuf();
    if (old.str() == text) return true;
  }
  return write_file(path, text.data(), text.size());
}

bool read_file(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "quarn_gfxbank: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: quarn_gfxbank REGISTRY SOURCE_DIR GFX_OUT_DIR BANK_COUNT HEADER_OUT [EXTRA_REGISTRY...]\n");
    return 2;
  }
  const int banks = std::atoi(argv[4]);
  if (banks < 1 || banks > gfxbank::kMaxBanks) return fail("the bank count is 1 to 4");
  std::string text;
  if (!read_file(argv[1], text)) return fail(std::string("cannot read ") + argv[1]);

  gfxbank::Registry registry;
  std::string error;
  if (!gfxbank::parse_registry(text, registry, error)) return fail(error);
  std::vector<gfxbank::Registry> extras;
  gfxbank::Registry all = registry;
  for (int a = 6; a < argc; ++a) {
    gfxbank::Registry extra;
    if (!read_file(argv[a], text)) return fail(std::string("cannot read ") + argv[a]);
    if (!gfxbank::parse_registry(text, extra, error)) return fail(std::string(argv[a]) + ": " + error);
    if (!gfxbank::append_registry(all, extra, error)) return fail(error);
    extras.push_back(std::move(extra));
  }
  const std::vector<std::string> layout = gfxbank::check_layout(all, banks);
  for (const std::string& p : layout) std::fprintf(stderr, "quarn_gfxbank: %s\n", p.c_str());
  if (!layout.empty()) return 1;
  gfxbank::Sheet sheet(banks);
  if (!gfxbank::draw_registry(registry, argv[2], sheet, error)) return fail(error);
  for (size_t e = 0; e < extras.size(); ++e) {
    const char* path = argv[6 + e];
    if (!gfxbank::draw_registry(extras[e], std::filesystem::path(path).parent_path(), sheet, error))
      return fail(std::string(path) + ": " + error);
  }
  const std::vector<std::string> problems = gfxbank::check_cell_margins(all, sheet);
  for (const std::string& p : problems) std::fprintf(stderr, "quarn_gfxbank: %s\n", p.c_str());
  if (!problems.empty()) return 1;

  const std::filesystem::path out_dir = argv[3];
  for (int b = 0; b < banks; ++b) {
    const std::vector<uint8_t> file = gfxbank::bank_file(sheet, b);
    if (!write_file(out_dir / (std::to_string(b) + ".gfx"), file.data(), file.size()))
      return fail("cannot write bank " + std::to_string(b));
  }
  // The cartridge has no animations yet: a container header with no definitions and no frames.
  uint8_t anim[24] = {};
  std::memcpy(anim, "QUARNANI", 8);
  anim[8] = 2;
  if (!write_file(out_dir / "anim" / "anims.ani", anim, sizeof anim)) return fail("cannot write the animation bank");
  if (!write_if_changed(argv[5], gfxbank::constants_header(all))) return fail("cannot write the header");
  return 0;
}
