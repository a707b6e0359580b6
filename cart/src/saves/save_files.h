// The game's save files in the sandbox: read whole with one byte of room to spare, so a file longer than
// the longest valid one shows, and written whole through the runtime, which replaces the old file only
// when everything reached the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace szorbix {

// Up to `capacity` bytes of the file into `out`; the count read, or nothing when the file cannot be opened.
std::optional<size_t> read_save_file(const char* name, uint8_t* out, size_t capacity);

// True only when all `size` bytes are in the file; on false the previous file is still there, whole, and
// one line says so (the caller keeps the change and tries again at its next save, if one is to come).
bool write_save_file(const char* name, const void* bytes, size_t size);

// On at the game's end, when no later save will come: a save that fails then says its change is lost.
void set_last_saves(bool on);

}  // namespace szorbix
