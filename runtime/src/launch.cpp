// Launch arguments: the key and value pairs the host wrote into the launch block before the game
// started. The block is read as it stands; the walk never trusts its length or pair count beyond the
// block's own pair area.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "qvn.h"
#include "runtime_state.h"

namespace {

constexpr size_t kPairArea = QUARN_LAUNCH_BLOCK_SIZE - QUARN_LAUNCH_PAIRS;
constexpr int32_t kAbsent = -1;
constexpr int32_t kNoRoom = -2;

struct LaunchPair {
  std::string_view key;
  std::string_view value;
};

// Calls `visit` on each well-formed pair in order until it returns true. False when the runtime is not
// attached or the block is not a version-1 "QLNC" block.
template <typename Visit>
bool walk_pairs(Visit visit) {
  if (!qvn::attached()) return false;
  const uint8_t* block = qvn::views().base + QUARN_LAUNCH_BLOCK_OFFSET;
  if (memcmp(block + QUARN_LAUNCH_MAGIC, "QLNC", 4) != 0 || quarn_load_u16le(block + QUARN_LAUNCH_VERSION) != 1) {
    return false;
  }
  const char* area = reinterpret_cast<const char*>(block + QUARN_LAUNCH_PAIRS);
  const size_t limit = std::min<uint64_t>(quarn_load_u32le(block + QUARN_LAUNCH_USED), kPairArea);
  size_t p = 0;
  while (p < limit) {
    const auto* key_end = static_cast<const char*>(memchr(area + p, 0, limit - p));
    if (key_end == nullptr || key_end == area + p) break;
    const size_t v = size_t(key_end - area) + 1;
    if (v >= limit) break;
    const auto* value_end = static_cast<const char*>(memchr(area + v, 0, limit - v));
    if (value_end == nullptr) break;
    if (visit(LaunchPair{{area + p, size_t(key_end - area) - p}, {area + v, size_t(value_end - area) - v}})) break;
    p = size_t(value_end - area) + 1;
  }
  return true;
}

// Copies a found text out: its length, or -2 when there is no buffer or the text and its NUL do not fit.
int32_t copy_out(std::string_view text, char* out, uint32_t size) {
  if (out == nullptr || size == 0) return kNoRoom;
  if (text.size() >= size) {
    out[0] = '\0';
    return kNoRoom;
  }
  memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return static_cast<int32_t>(text.size());
}

int32_t not_found(char* out, uint32_t size) {
  if (out != nullptr && size > 0) out[0] = '\0';
  return kAbsent;
}

}  // namespace

extern "C" {

int32_t qvn_launch_count(void) {
  int32_t count = 0;
  walk_pairs([&](const LaunchPair&) {
    ++count;
    return false;
  });
  return count;
}

int32_t qvn_launch_get(const char* key, char* out, uint32_t size) {
  if (key == nullptr) return not_found(out, size);
  const std::string_view wanted(key);
  std::optional<std::string_view> value;
  walk_pairs([&](const LaunchPair& pair) {
    if (pair.key == wanted) value = pair.value;
    return value.has_value();
  });
  return value ? copy_out(*value, out, size) : not_found(out, size);
}

int32_t qvn_launch_key(int32_t index, char* out, uint32_t size) {
  int32_t at = 0;
  std::optional<std::string_view> key;
  walk_pairs([&](const LaunchPair& pair) {
    if (at++ == index) key = pair.key;
    return key.has_value();
  });
  return key ? copy_out(*key, out, size) : not_found(out, size);
}

}  // extern "C"
