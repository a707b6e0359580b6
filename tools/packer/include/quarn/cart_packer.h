// Packs a folder into a cartridge bundle: "QUARN" and a zero byte, then one LZ4 frame (independent 64 KiB
// blocks, no checksums) of a GNU tar archive of the folder's contents, in path order, with a directory entry
// for every folder and paths relative to the folder ("data/gfx/0.gfx"). Equal folders give equal bytes.
// The files the player is to keep packed in memory come with their packed twins (quarn/cart_bundle_format.h),
// so the player does not pack them at every launch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

struct PackResult {
  std::optional<std::vector<uint8_t>> bundle;
  std::string error;  // meaningful only without a bundle
};

PackResult pack_cart_bundle(const std::filesystem::path& folder);

}  // namespace quarn
