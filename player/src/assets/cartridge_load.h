// Start-up's cartridge steps: choose the bundle (a "--play" file or the built-in one), unpack it, read
// the project configuration and load the assets into the console memory.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets/cart_files.h"
#include "quarn/project_config.h"

namespace quarn {

// The file named by "--play" when it is the first argument after the program name and a path follows.
std::optional<std::string> play_file_argument(const std::vector<std::string>& arguments);

struct CartridgeLoad {
  std::shared_ptr<const CartFiles> files;  // shared with the mailbox service
  ProjectConfig project;
  bool from_play_file = false;  // the launch arguments then start after the "--play" pair
  // Set when the built-in bundle did not unpack: the message for the fatal-error path; nothing else
  // of this record is then meaningful.
  std::optional<std::string> fatal;
  // Set when the "--play" file could not be read or unpacked: "Quarn: cannot load the cartridge <path>:
  // <error>", for start-up to say where the user launched the player. The player goes on with no cartridge
  // files, and its run counts as failed.
  std::optional<std::string> not_loaded;
};

// Warnings from the configuration and the assets go to `out`. `memory` is the freshly zeroed console memory.
CartridgeLoad load_cartridge(const std::vector<std::string>& arguments, std::span<const uint8_t> builtin_bundle,
                             uint8_t* memory, std::ostream& out);

}  // namespace quarn
