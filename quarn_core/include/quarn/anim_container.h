// The animation bank "data/gfx/anim/anims.ani": checked and split into its definition and frame tables,
// with diagnostics for content that loads but looks wrong. Two layouts: the "QUARNANI" container and an
// older bare array of definitions.
#ifndef QUARN_ANIM_CONTAINER_H
#define QUARN_ANIM_CONTAINER_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarn {

inline constexpr uint32_t kAnimContainerVersion = 2;
inline constexpr uint32_t kAnimMaxDefinitions = 1024;
inline constexpr uint32_t kAnimMaxFrames = 32768;
inline constexpr uint32_t kAnimDefinitionSize = 128;
inline constexpr uint32_t kAnimFrameSize = 16;
inline constexpr uint32_t kAnimHeaderSize = 24;
// Diagnostics past this many are counted in one closing line instead of listed.
inline constexpr size_t kAnimMaxDiagnostics = 1000;

struct AnimContainer {
  std::vector<uint8_t> definitions;  // 128 bytes each, as stored
  std::vector<uint8_t> frames;       // 16 bytes each, as stored
  std::vector<std::string> diagnostics;
};

enum class AnimContainerErrorKind : uint8_t {
  Truncated,
  UnsupportedVersion,
  SizeMismatch,
  TooManyDefinitions,
  TooManyFrames,
  LegacyBadLength,
};

struct AnimContainerError {
  AnimContainerErrorKind kind = AnimContainerErrorKind::Truncated;
  std::string text;
};

struct AnimReadResult {
  std::optional<AnimContainer> container;
  AnimContainerError error;  // meaningful only without a container
};

// Pure: reads only `bytes`, prints nothing.
AnimReadResult read_anim_container(std::span<const uint8_t> bytes);

}  // namespace quarn

#endif
