// The cartridge's files by their path in the bundle ("data/mod/enigma.mod"), built once at start-up from the
// bundle's "data/" entries and shared read-only by start-up and the mailbox service.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

using CartFiles = std::map<std::string, std::vector<uint8_t>, std::less<>>;
using SharedCartFiles = std::shared_ptr<const CartFiles>;

}  // namespace quarn
