// What the music tests share: a small song to load, and what they read from their own process (the music
// threads running now, and the peak of the process's resident memory).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modwriter/mod_writer.h"
#include "platform_test_support.h"

namespace quarn {

// A one-note MOD song of one square sample, named `title`.
inline std::vector<uint8_t> tiny_mod(const std::string& title) {
  modwriter::Module m;
  m.title = title;
  modwriter::Sample square;
  square.name = "square";
  square.data.assign(64, 40);
  m.samples.push_back(square);
  m.patterns.push_back(std::vector<modwriter::Cell>(64 * 4));
  m.patterns[0][0] = {428, 1, 0, 0};
  m.orders = {0};
  return modwriter::write_mod(m);
}


// The music threads running now: the disk's ("music disk": user songs, folder listings) and the cartridge's
// ("music loader"), or only those named `only`.
inline int music_loader_threads(const std::string& only = {}) {
  int count = 0;
  quarn::testing::for_each_entry("/proc/self/task", [&](const std::filesystem::directory_entry& task) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    count += only.empty() ? name == "music disk" || name == "music loader" : name == only;
  });
  return count;
}

// VmHWM from /proc/self/status, in KiB; 0 when it cannot be read.
inline long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace quarn
