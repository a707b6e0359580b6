#include "save_files.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "qvn.h"

namespace szorbix {
namespace {

// Every file the game saves begins with one of these.
constexpr const char* kSaveFamilies[] = {"SZORBIX.", "ZORBIX.", "ENHANCED."};
// The runtime writes a save as ".NAME.xxxxxxxx.tmp" beside it, then renames it over NAME.
constexpr char kTemporaryEnd[] = ".tmp";
constexpr size_t kTagLength = 8;
constexpr int32_t kListed = 512;

bool hex_tag(const char* text) {
  for (size_t i = 0; i < kTagLength; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace

std::optional<size_t> read_save_file(const char* name, uint8_t* out, size_t capacity) {
  FILE* file = qvn_file_open(name, "rb");
  if (file == nullptr) return std::nullopt;
  const size_t got = qvn_file_read(out, 1, capacity, file);
  qvn_file_close(file);
  return got;
}

bool write_save_file(const char* name, const void* bytes, size_t size) {
  FILE* file = qvn_file_open(name, "wb");
  bool saved = false;
  if (file != nullptr) {
    const bool wrote = qvn_file_write(bytes, 1, size, file) == size;
    saved = qvn_file_close_checked(file) && wrote;
  }
  if (!saved) {
    std::printf("[szorbix] %s was not saved; the change is kept and tried again at the next save.\n", name);
    std::fflush(stdout);
  }
  return saved;
}

bool stale_save_temporary(const char* name) {
  const size_t length = std::strlen(name);
  const size_t tail = 1 + kTagLength + sizeof kTemporaryEnd - 1;  // ".xxxxxxxx.tmp"
  if (length <= 1 + tail || name[0] != '.' || std::strcmp(name + length - 4, kTemporaryEnd) != 0) return false;
  const char* tag = name + length - tail;
  if (tag[0] != '.' || !hex_tag(tag + 1)) return false;
  for (const char* family : kSaveFamilies) {
    const size_t n = std::strlen(family);
    if (length - 1 - tail > n && std::strncmp(name + 1, family, n) == 0) return true;
  }
  return false;
}

void remove_stale_save_temporaries() {
  const std::unique_ptr<char[][256]> names(new char[kListed][256]);
  const int32_t count = qvn_file_list("", names.get(), kListed);
  for (int32_t i = 0; i < count; ++i) {
    if (stale_save_temporary(names[i])) qvn_file_remove(names[i]);
  }
}

}  // namespace szorbix
