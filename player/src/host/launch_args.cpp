/*
 * Turns the leftover command-line arguments into key and value pairs for the cartridge. The
 * "--play FILE" pair and the video and display switches are skipped. Keys and values are
 * percent-decoded, and add_launch_pair filters them and counts the bytes against the block's pair
 * space. build_launch_block then lays the pairs out behind a small header as zero-terminated
 * strings.
 */
#include "host/launch_args.h"

#include <cstring>

#include "quarn/utf8.h"
#include "quarn/picture_scale.h"

namespace quarn {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_video_switch(std::string_view arg) {
  return arg == "--disable-neon" || arg == "--disable_neon" || arg == "--force-neon" || arg == "--force_neon";
}

}  // namespace

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    // Both hex digits must be present: "a%20b" becomes "a b", while a trailing "%4" stays as
    // written.
    if (c == '%' && i + 2 < bytes.size() && hex_value(bytes[i + 1]) >= 0 && hex_value(bytes[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  // Decoded bytes may be invalid UTF-8, so they are made valid here.
  return utf8_lossy(out);
}

void add_launch_pair(LaunchPairs& p, const std::string& key, const std::string& value) {
  // Once full, every later pair is dropped, even one that would fit.
  if (p.full || key.empty()) return;
  for (const auto& existing : p.pairs) {
    if (existing.first == key) return;
  }
  // A refused key stays refused, so a later clean value for it is dropped as well.
  if (p.refused.count(key) != 0) return;
  if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
    p.refused.insert(key);
    return;
  }
  // The two extra bytes are the zero terminators that build_launch_block leaves after the key and
  // the value.
  uint64_t size = uint64_t{key.size()} + value.size() + 2;
  if (p.used + size > kLaunchPairSpace) {
    p.full = true;
    return;
  }
  p.pairs.emplace_back(key, value);
  p.used += static_cast<uint32_t>(size);
}

LaunchPairs collect_launch_pairs(const std::vector<std::string>& arguments) {
  LaunchPairs pairs;
  size_t first = 1;
  // "--play FILE" is only skipped when it comes first.
  if (arguments.size() >= 3 && arguments[1] == "--play") first = 3;
  for (size_t i = first; i < arguments.size(); ++i) {
    std::string_view arg = arguments[i];
    if (is_video_switch(arg) || is_display_flag(arg)) continue;
    bool dashed = arg.substr(0, 2) == "--";
    if (dashed) arg.remove_prefix(2);
    size_t eq = arg.find('=');
    // Undashed words without '=' are skipped. A dashed flag without '=' gets an empty value:
    // "--debug" gives ("debug", "").
    if (eq == std::string_view::npos && !dashed) continue;
    std::string_view key = arg.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : arg.substr(eq + 1);
    // Keys holding a slash or backslash are dropped.
    if (key.find_first_of("/\\") != std::string_view::npos) continue;
    add_launch_pair(pairs, percent_decode(key), percent_decode(value));
  }
  return pairs;
}

std::array<uint8_t, QUARN_LAUNCH_BLOCK_SIZE> build_launch_block(const LaunchPairs& pairs) {
  // Zero-filled, so each string's terminator is already in place when the cursor steps one byte
  // past it.
  std::array<uint8_t, QUARN_LAUNCH_BLOCK_SIZE> block{};
  std::memcpy(block.data() + QUARN_LAUNCH_MAGIC, "QLNC", 4);
  // Header numbers are stored little-endian.
  auto put16 = [&](size_t at, uint16_t v) {
    block[at] = static_cast<uint8_t>(v);
    block[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) block[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put16(QUARN_LAUNCH_VERSION, 1);
  put16(QUARN_LAUNCH_PAIR_COUNT, static_cast<uint16_t>(pairs.pairs.size()));
  put32(QUARN_LAUNCH_USED, pairs.used);
  size_t at = QUARN_LAUNCH_PAIRS;
  // Fits because add_launch_pair kept used within kLaunchPairSpace, the space after
  // QUARN_LAUNCH_PAIRS.
  for (const auto& [key, value] : pairs.pairs) {
    std::memcpy(block.data() + at, key.data(), key.size());
    at += key.size() + 1;
    std::memcpy(block.data() + at, value.data(), value.size());
    at += value.size() + 1;
  }
  return block;
}

}  // namespace quarn
