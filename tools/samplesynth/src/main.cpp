// quarn_samplesynth DATA_DIR SOUNDS_DIR: writes the game's sample pools and waveforms under DATA_DIR
// (pcm/...) from the sound sources in SOUNDS_DIR.
#include <cstdio>

#include "samplesynth/samplesynth.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quarn_samplesynth DATA_DIR SOUNDS_DIR\n");
    return 2;
  }
  const std::string error = samplesynth::write_all(argv[1], argv[2]);
  if (!error.empty()) {
    std::fprintf(stderr, "quarn_samplesynth: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
