// quarn_fontrom OUT.rom FONT.pcf[.gz]...
// Builds the console font ROM: slot 0 with square cells, slot 3 with narrow cells, slots 1 and 2 empty.
// Only public-domain fonts are accepted, so nothing with a licence we have not recorded can slip in.
#include <cstdio>
#include <fstream>

#include "fontrom/font_rom.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quarn_fontrom OUT.rom FONT.pcf.gz...\n");
    return 2;
  }
  std::vector<fontrom::PcfFont> fonts;
  for (int i = 2; i < argc; ++i) {
    fontrom::PcfResult r = fontrom::read_pcf_file(argv[i]);
    if (!r.ok()) {
      std::fprintf(stderr, "quarn_fontrom: %s\n", r.error.c_str());
      return 1;
    }
    const std::string& copyright = r.font.properties["COPYRIGHT"];
    if (copyright.find("Public domain") == std::string::npos) {
      std::fprintf(stderr, "quarn_fontrom: %s is not marked public domain (COPYRIGHT \"%s\")\n", argv[i],
                   copyright.c_str());
      return 1;
    }
    fonts.push_back(std::move(r.font));
  }
  std::array<std::vector<fontrom::RenderedSize>, fontrom::kSlotCount> slots;
  for (const fontrom::CellSize& c : fontrom::square_cells()) slots[0].push_back(fontrom::render_cells(fonts, c));
  for (const fontrom::CellSize& c : fontrom::narrow_cells()) slots[3].push_back(fontrom::render_cells(fonts, c));
  for (const auto& slot : slots) {
    if (fontrom::build_slot(slot).size() > fontrom::kSlotBytes) {
      std::fprintf(stderr, "quarn_fontrom: a slot does not fit in 1 MiB\n");
      return 1;
    }
  }
  const std::vector<uint8_t> rom = fontrom::build_rom(slots);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
  if (!out) {
    std::fprintf(stderr, "quarn_fontrom: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
