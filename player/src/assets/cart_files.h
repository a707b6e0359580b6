// The cartridge's files by their path in the bundle ("data/mod/enigma.mod"), built once at start-up from the
// bundle's "data/" entries and shared read-only by start-up and the mailbox service.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

using CartFiles = std::map<std::string, std::vector<uint8_t>, std::less<>>;
using SharedCartFiles = std::shared_ptr<const CartFiles>;

// The bytes of one entry, or null when the cartridge has no such file.
inline const std::vector<uint8_t>* find_cart_file(const CartFiles& files, std::string_view path) {
  auto it = files.find(path);
  return it == files.end() ? nullptr : &it->second;
}

}  // namespace quarn
