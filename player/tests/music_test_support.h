// What the music mailbox tests read from their own process: the song loader threads running now, and the
// peak of the process's resident memory.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace quarn {

inline int music_loader_threads() {
  int count = 0;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    count += name == "music loader";
  }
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
