// The cartridge bundle: "QUARN" and a zero byte, then one LZ4 frame holding a tar archive of the
// cartridge's files. Unpacking streams "data/font.rom" into the font slots and keeps every other file
// under "data/" in CartFiles.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets/cart_files.h"

namespace quarn {

// Limits that keep a crafted bundle from exhausting memory; each is far above what a cartridge for a
// 112 MiB console needs.
inline constexpr uint64_t kMaxCartFileBytes = 512ull << 20;     // a "--play" file
inline constexpr uint64_t kMaxCartEntryBytes = 256ull << 20;    // one archive entry, as declared
inline constexpr uint64_t kMaxCartFilesBytes = 512ull << 20;    // all of CartFiles together
inline constexpr uint64_t kMaxCartArchiveBytes = 1024ull << 20;  // the decoded archive

struct UnpackLimits {
  uint64_t entry_bytes = kMaxCartEntryBytes;
  uint64_t files_bytes = kMaxCartFilesBytes;
  uint64_t archive_bytes = kMaxCartArchiveBytes;
};

struct UnpackResult {
  std::optional<CartFiles> files;
  std::string error;  // meaningful only without files
};

// The tar reader (libarchive) is loaded while a bundle is unpacked, and unloaded after, rather than with the
// program: with the XML, ICU and compression libraries it brings along it would otherwise be mapped and
// linked at every start of both the supervisor and the player, before the window opens, and kept for the
// rest of the run, for the one walk of the cartridge. Without it unpacking fails with the loader's error.
inline constexpr const char* kArchiveLibrary = "libarchive.so.13";

// Loads `library` as the tar reader: nothing when it has every function unpacking uses, else why not.
std::optional<std::string> archive_library_error(const char* library);

// Walks the bundle's archive once. `memory` is the freshly zeroed console memory; only its font slots are
// written, and never read.
// On error the files read so far are dropped; font bytes already written stay.
UnpackResult unpack_cart_bundle(std::span<const uint8_t> bundle, uint8_t* memory, const UnpackLimits& limits = {});

struct FileReadResult {
  std::optional<std::vector<uint8_t>> bytes;
  std::string error;  // the operating system's error text, or the size limit
};

// Reads a "--play" file whole, growing its buffer as data arrives, up to `max_bytes`.
FileReadResult read_cart_file(const std::string& path, uint64_t max_bytes = kMaxCartFileBytes);

}  // namespace quarn
