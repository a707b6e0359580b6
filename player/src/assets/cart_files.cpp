#include "assets/cart_files.h"

#include <lz4.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quarn/cart_bundle_format.h"

namespace quarn {

CartFile CartFile::kept(std::vector<uint8_t> bytes) {
  // The block format takes sizes up to LZ4_MAX_INPUT_SIZE (under 2 GiB); a larger file stays as it is.
  if (bytes.size() < 2 || bytes.size() > LZ4_MAX_INPUT_SIZE) return CartFile(std::move(bytes));
  const int size = static_cast<int>(bytes.size());
  const int room = static_cast<int>(packed_room(bytes.size()));
  std::vector<uint8_t> packed(static_cast<size_t>(room));
  // A destination of four fifths of the size: LZ4 gives up (0) as soon as the packed form would not fit.
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(bytes.data()), reinterpret_cast<char*>(packed.data()),
                                     size, room);
  if (n <= 0) return CartFile(std::move(bytes));
  packed.resize(static_cast<size_t>(n));
  packed.shrink_to_fit();
  CartFile file;
  file.stored_ = std::move(packed);
  file.size_ = bytes.size();
  file.packed_ = true;
  return file;
}

std::optional<CartFile> CartFile::from_packed(std::vector<uint8_t> packed, size_t size, std::vector<uint8_t>& scratch) {
  if (size > LZ4_MAX_INPUT_SIZE || packed.size() > static_cast<size_t>(LZ4_compressBound(static_cast<int>(size)))) {
    return std::nullopt;
  }
  if (scratch.size() < size) scratch.resize(size);
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()), reinterpret_cast<char*>(scratch.data()),
                                    static_cast<int>(packed.size()), static_cast<int>(size));
  if (n < 0 || static_cast<size_t>(n) != size) return std::nullopt;
  CartFile file;
  file.stored_ = std::move(packed);
  file.size_ = size;
  file.packed_ = true;
  return file;
}

void CartFile::copy_to(uint8_t* out) const {
  if (!packed_) {
    if (size_ != 0) std::memcpy(out, stored_.data(), size_);
    return;
  }
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(stored_.data()), reinterpret_cast<char*>(out),
                                    static_cast<int>(stored_.size()), static_cast<int>(size_));
  if (n < 0 || static_cast<size_t>(n) != size_) {
    // Packed here, or checked to unpack whole when it was read: only a corrupted process gets here.
    std::fputs("Quarn: a cartridge file kept in memory no longer unpacks; the player stops.\n", stderr);
    std::abort();
  }
}

std::vector<uint8_t> CartFile::bytes() const {
  if (!packed_) return stored_;
  std::vector<uint8_t> out(size_);
  copy_to(out.data());
  return out;
}

std::unique_ptr<const std::vector<uint8_t>> cart_file_bytes(const CartFiles& files, std::string_view path) {
  const CartFile* file = find_cart_file(files, path);
  if (file == nullptr) return nullptr;
  return std::make_unique<const std::vector<uint8_t>>(file->bytes());
}

}  // namespace quarn
