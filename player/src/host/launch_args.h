// Launch arguments: command-line arguments the player does not use itself, handed to the game as key and
// value pairs in the launch block.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/console_memory.h"

namespace quarn {

inline constexpr uint32_t kLaunchPairSpace = QUARN_LAUNCH_BLOCK_SIZE - QUARN_LAUNCH_PAIRS;

struct LaunchPairs {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::set<std::string> refused;  // keys that held a zero byte; later pairs with them are dropped too
  uint32_t used = 0;              // key + value + 2 per pair
  bool full = false;
};

// "%XX" spells a byte, "+" is a space; a "%" without two hex digits stays. Invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view bytes);

// Accepts the pair or drops it: when full, an empty key, a repeated key (the first wins), a key or value
// holding a zero byte, or when it would not fit in the block.
void add_launch_pair(LaunchPairs& pairs, const std::string& key, const std::string& value);

// The launch pairs of a command line (program name first): the "--play FILE" pair, the video switches and
// the display flags are not launch arguments.
LaunchPairs collect_launch_pairs(const std::vector<std::string>& arguments);

// The 2,048-byte "QLNC" block image.
std::array<uint8_t, QUARN_LAUNCH_BLOCK_SIZE> build_launch_block(const LaunchPairs& pairs);

}  // namespace quarn
