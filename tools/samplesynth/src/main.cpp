// quarn_samplesynth DATA_DIR: writes the game's sample pools and waveforms under DATA_DIR (pcm/...).
#include <cstdio>

#include "samplesynth/samplesynth.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quarn_samplesynth DATA_DIR\n");
    return 2;
  }
  const std::string error = samplesynth::write_all(argv[1]);
  if (!error.empty()) {
    std::fprintf(stderr, "quarn_samplesynth: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
