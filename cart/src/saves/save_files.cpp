#include "save_files.h"

#include <cstdio>

#include "qvn.h"

namespace szorbix {

std::optional<size_t> read_save_file(const char* name, uint8_t* out, size_t capacity) {
  FILE* file = qvn_file_open(name, "rb");
  if (file == nullptr) return std::nullopt;
  const size_t got = qvn_file_read(out, 1, capacity, file);
  qvn_file_close(file);
  return got;
}

namespace {

bool last_saves = false;

}  // namespace

void set_last_saves(bool on) { last_saves = on; }

bool write_save_file(const char* name, const void* bytes, size_t size) {
  FILE* file = qvn_file_open(name, "wb");
  bool saved = false;
  if (file != nullptr) {
    const bool wrote = qvn_file_write(bytes, 1, size, file) == size;
    saved = qvn_file_close_checked(file) && wrote;
  }
  if (!saved) {
    std::printf(last_saves ? "[szorbix] %s was not saved; the game is ending and the change is lost.\n"
                           : "[szorbix] %s was not saved; the change is kept and tried again at the next save.\n",
                name);
    std::fflush(stdout);
  }
  return saved;
}

}  // namespace szorbix
