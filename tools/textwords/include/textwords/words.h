// The words of one line of a tool's text source, split at blanks.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace textwords {

inline std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

}  // namespace textwords
