// What the cartridge packer and the player agree on beyond the bundle's tar-in-LZ4 shape: which files the
// player keeps packed in memory is decided when the bundle is built, not at every launch.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarn {

// A bundle that carries its packing decisions starts with a directory entry of this name. Each file the
// player is to keep packed is then preceded by a twin entry of the same path below this folder holding
// the file as one LZ4 block ("lz4/data/gfx/0.gfx" before "data/gfx/0.gfx"); a file without a twin is kept
// as it is. Readers that know nothing of this see only a folder outside "data/" and skip it.
inline constexpr std::string_view kPackedTwinFolder = "lz4/";

// A file is kept packed when its LZ4 block takes four fifths of its size or less: the room the block must fit.
constexpr size_t packed_room(size_t size) { return size / 5 * 4 + size % 5 * 4 / 5; }

}  // namespace quarn
