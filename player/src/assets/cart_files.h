// The cartridge's files by their path in the bundle ("data/mod/enigma.mod"), built once at start-up from the
// bundle's "data/" entries and shared read-only by start-up and the mailbox service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// One file of the cartridge, kept packed (one LZ4 block) when that takes four fifths of its size or less,
// else as it is. A graphics bank, whose sheet is mostly empty, packs to about a tenth (the console's copy of
// it is the one in use, and this one is read again only if the cartridge asks for the file); sounds and songs
// to about three quarters. Each read unpacks the whole file, at a few gigabytes a second. The bundle brings
// the packed forms (quarn/cart_bundle_format.h); `kept` packs a file of a bundle that does not.
class CartFile {
 public:
  CartFile() = default;
  // The file as it is, unpacked.
  CartFile(std::vector<uint8_t> bytes) : stored_(std::move(bytes)), size_(stored_.size()) {}
  CartFile(std::initializer_list<uint8_t> bytes) : CartFile(std::vector<uint8_t>(bytes)) {}
  // The file packed when that saves a fifth or more, else as it is.
  static CartFile kept(std::vector<uint8_t> bytes);
  // A file of `size` bytes from its packed form, when that is one LZ4 block that unpacks to exactly that many
  // bytes (unpacked into `scratch`, which it may grow, and left there); nothing otherwise.
  static std::optional<CartFile> from_packed(std::vector<uint8_t> packed, size_t size, std::vector<uint8_t>& scratch);

  size_t size() const { return size_; }
  bool packed() const { return packed_; }
  // Writes the file's size() bytes to `out`.
  void copy_to(uint8_t* out) const;
  std::vector<uint8_t> bytes() const;

  // Files are equal when their bytes are, however each is kept.
  friend bool operator==(const CartFile& a, const CartFile& b) {
    if (a.packed_ == b.packed_) return a.size_ == b.size_ && a.stored_ == b.stored_;
    return a.size_ == b.size_ && a.bytes() == b.bytes();
  }

 private:
  std::vector<uint8_t> stored_;
  size_t size_ = 0;
  bool packed_ = false;
};

using CartFiles = std::map<std::string, CartFile, std::less<>>;
using SharedCartFiles = std::shared_ptr<const CartFiles>;

// One entry, or null when the cartridge has no such file.
inline const CartFile* find_cart_file(const CartFiles& files, std::string_view path) {
  auto it = files.find(path);
  return it == files.end() ? nullptr : &it->second;
}

// The bytes of one entry, or null when the cartridge has no such file.
std::unique_ptr<const std::vector<uint8_t>> cart_file_bytes(const CartFiles& files, std::string_view path);

}  // namespace quarn
