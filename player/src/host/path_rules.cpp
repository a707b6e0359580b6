/*
 * Checks and splits file names from cartridges, song requests and dropped files; the functions
 * share no state. is_plain_file_name is the base test, which split_at_bar applies to the part
 * before the bar. read_slot_name takes a NUL-ended mailbox name and refuses it when the UTF-8
 * check fails.
 */
#include "host/path_rules.h"

#include <cstdint>

#include "quarn/utf8.h"

namespace quarn {

namespace {

// ASCII only, so bytes of multi-byte characters compare exactly.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_plain_file_name(std::string_view name) {
  // Any "..", not only a whole path part, is refused: "a..b.mod" fails too.
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  return name.find(':') == std::string_view::npos;
}

std::optional<std::pair<std::string, std::string>> split_at_bar(std::string_view text) {
  size_t bar = text.find('|');
  std::string_view left = text.substr(0, bar);
  std::string_view right = bar == std::string_view::npos ? std::string_view{} : text.substr(bar + 1);
  if (!is_plain_file_name(left)) return std::nullopt;
  return std::make_pair(std::string(left), std::string(right));
}

bool extension_matches(std::string_view name, std::string_view list) {
  if (list.empty()) return true;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot + 1);
  while (true) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    // An empty item, as in "mod,,xm", never matches, so "a." matches no non-empty list.
    if (!item.empty() && item.size() == ext.size()) {
      bool same = true;
      for (size_t i = 0; i < ext.size() && same; ++i) same = ascii_lower(item[i]) == ascii_lower(ext[i]);
      if (same) return true;
    }
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

std::optional<std::string> safe_file_name(std::string_view text) {
  size_t sep = text.find_last_of("/\\");
  std::string_view tail = sep == std::string_view::npos ? text : text.substr(sep + 1);
  if (tail.empty() || tail.front() == '.' || tail.find(':') != std::string_view::npos) return std::nullopt;
  return std::string(tail);
}

std::optional<std::string> read_slot_name(const uint8_t* slot, size_t offset) {
  constexpr size_t kLastReadable = 254;
  size_t end = offset;
  while (end <= kLastReadable && slot[end] != 0) ++end;
  // With `offset` past 254 the loop never runs and the name is empty.
  std::string_view bytes(reinterpret_cast<const char*>(slot) + offset, end > offset ? end - offset : 0);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

}  // namespace quarn
