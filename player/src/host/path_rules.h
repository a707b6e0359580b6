// Rules for every file name that comes from a cartridge, a song request or a dropped file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quarn {

// False for the empty name, one holding "..", one starting with "/" or "\", or one holding ":".
// "a/b.mod" is plain: it stays inside the folder it is joined to.
bool is_plain_file_name(std::string_view name);

// The text split at its first "|" (no "|": the whole text and ""), only when the left part is plain.
std::optional<std::pair<std::string, std::string>> split_at_bar(std::string_view text);

// True for an empty list; else when the name's extension (after its last ".") equals one of the
// comma-separated items, ASCII case ignored. Items are not trimmed.
bool extension_matches(std::string_view name, std::string_view list);

// The part after the last "/" or "\"; absent when it is empty, starts with "." or holds ":".
std::optional<std::string> safe_file_name(std::string_view text);

// The bytes of a 256-byte mailbox slot from `offset` up to the first NUL or byte 254, as UTF-8 text;
// absent when they are not valid UTF-8.
std::optional<std::string> read_slot_name(const uint8_t* slot, size_t offset);

}  // namespace quarn
