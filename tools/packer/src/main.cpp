// quarn_packer FOLDER BUNDLE: packs FOLDER into the cartridge bundle file BUNDLE. The file is rewritten only
// when its bytes change, so the build does not relink the player for an unchanged cartridge.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "quarn/cart_packer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quarn_packer FOLDER BUNDLE\n");
    return 2;
  }
  const quarn::PackResult packed = quarn::pack_cart_bundle(argv[1]);
  if (!packed.bundle) {
    std::fprintf(stderr, "quarn_packer: %s\n", packed.error.c_str());
    return 1;
  }
  {
    std::ifstream old(argv[2], std::ios::binary);
    const std::vector<uint8_t> existing{std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>()};
    if (old && existing == *packed.bundle) return 0;
  }
  const std::string temp = std::string(argv[2]) + ".tmp";
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(packed.bundle->data()), static_cast<std::streamsize>(packed.bundle->size()));
  out.close();
  if (!out || std::rename(temp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "quarn_packer: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
