// The player's memory of its user's display preferences, "quarn_player.ron" in the user directory: the
// picture-scale mode chosen with the scale cycle, the launch window size and the window's centre at the
// last windowed quit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarn/picture_scale.h"

namespace quarn::display {

inline constexpr const char* kPlayerMemoryFile = "quarn_player.ron";

struct PlayerMemory {
  std::optional<ScaleMode> scale_mode;
  std::optional<std::pair<uint32_t, uint32_t>> launch_window;  // window units
  std::optional<std::pair<int32_t, int32_t>> window_centre;    // desktop device pixels

  friend bool operator==(const PlayerMemory&, const PlayerMemory&) = default;
};

// Any parse error gives the empty memory; Fixed(0) is read as PixelPerfect.
PlayerMemory read_player_memory(std::string_view text);

// The file's text: the extension header, then all three fields (None when absent), values bare.
std::string write_player_memory(const PlayerMemory& memory);

// The memory in the file at `path`; a missing, unreadable, oversized, non-UTF-8 or invalid file gives the
// empty memory, silently.
PlayerMemory load_player_memory(const std::filesystem::path& path);

// Writes the memory through "<path>.tmp", flushed to the device and renamed onto `path`. The error text
// ("<description> (os error N)") when a step fails; a temporary file left by the failure stays.
std::optional<std::string> store_player_memory(const std::filesystem::path& path, const PlayerMemory& memory);

}  // namespace quarn::display
