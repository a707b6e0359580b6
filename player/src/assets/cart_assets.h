// Start-up's loading of the cartridge's fixed assets into the console memory: graphics banks, animation
// bank, sound-effect bank, publishing record and starting palette, in that order.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "assets/cart_files.h"
#include "quarn/project_config.h"

namespace quarn {

inline constexpr size_t kGraphicsBankBytes = 1179648;  // 1024 x 1024 pixels, then their mask
inline constexpr size_t kGraphicsBankCount = 4;

// "data/project.ron" read into a ProjectConfig; a rejected file prints its warning on `out`.
ProjectConfig load_project_config(const CartFiles& files, std::ostream& out);

// `memory` is the freshly zeroed console memory, loaded once. Every problem is printed on `out` as one
// "Warning: " line and passed over.
void load_cart_assets(const CartFiles& files, const ProjectConfig& project, uint8_t* memory, std::ostream& out);

}  // namespace quarn
