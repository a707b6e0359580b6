// quarn_songcomposer SCORE.txt OUT.mod
#include <cstdio>
#include <fstream>
#include <sstream>

#include "songcomposer/composer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quarn_songcomposer SCORE.txt OUT.mod\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "quarn_songcomposer: cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const songcomposer::ComposeResult result = songcomposer::compose(text.str());
  if (!result.ok()) {
    std::fprintf(stderr, "%s:%s\n", argv[1], result.error.substr(4).c_str());
    return 1;
  }
  const std::vector<uint8_t> bytes = modwriter::write_mod(result.module);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "quarn_songcomposer: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
