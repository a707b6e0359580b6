// A tool's text source taken a line at a time, and the words of a line, split at blanks.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace textwords {

// Takes the next line off the front of `text` and gives it without its ';' comment.
inline std::string_view take_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  if (const std::size_t semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
  return line;
}

inline std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

}  // namespace textwords
