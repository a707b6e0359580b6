// Writing a tool's text output whole.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace textwords {

// Replaces the file at `path` with `text`; false when it cannot be written.
inline bool write_text_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace textwords
