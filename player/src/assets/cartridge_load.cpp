/*
 * Loads the cartridge's files either from the file named after "--play" or from the built-in
 * bundle. It unpacks them into CartFiles, whose unpacking also writes the font bytes into
 * `memory`. It then reads the project configuration and loads the assets from that one shared map.
 * If the "--play" file fails, the empty map and a not_loaded message go forward, and the
 * configuration and assets are still loaded. If the built-in bundle fails, the function returns
 * early with only `fatal` set.
 */
#include "assets/cartridge_load.h"

#include <ostream>

#include "assets/cart_assets.h"
#include "assets/cart_bundle.h"

namespace quarn {

std::optional<std::string> play_file_argument(const std::vector<std::string>& arguments) {
  if (arguments.size() >= 3 && arguments[1] == "--play") return arguments[2];
  return std::nullopt;
}

CartridgeLoad load_cartridge(const std::vector<std::string>& arguments, std::span<const uint8_t> builtin_bundle,
                             uint8_t* memory, std::ostream& out) {
  CartridgeLoad load;
  CartFiles files;
  if (const std::optional<std::string> path = play_file_argument(arguments)) {
    load.from_play_file = true;
    FileReadResult file = read_cart_file(*path);
    // The read error comes first, and an unpack error replaces it; an empty string after both
    // steps means the cartridge loaded.
    std::string error = std::move(file.error);
    if (file.bytes) {
      UnpackResult unpacked = unpack_cart_bundle(*file.bytes, memory);
      if (unpacked.files) {
        files = std::move(*unpacked.files);
      } else {
        error = std::move(unpacked.error);
      }
    }
    if (!error.empty()) load.not_loaded = "Quarn: cannot load the cartridge " + *path + ": " + error;
  } else {
    UnpackResult unpacked = unpack_cart_bundle(builtin_bundle, memory);
    if (!unpacked.files) {
      load.fatal = "embedded cart bundle must unpack: the exporter verified these exact bytes: \"" +
                   unpacked.error + "\"";
      return load;
    }
    files = std::move(*unpacked.files);
  }
  // Shared before the configuration and assets are read, so that they and `load.files` see the
  // same map.
  auto shared = std::make_shared<const CartFiles>(std::move(files));
  load.project = load_project_config(*shared, out);
  load_cart_assets(*shared, load.project, memory, out);
  load.files = std::move(shared);
  return load;
}

}  // namespace quarn
