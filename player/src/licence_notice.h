// The licence notice of the libraries and data the player carries, written into the user directory.
#pragma once

#include <filesystem>
#include <string_view>

namespace quarn {

std::string_view licence_notice_text();

// Writes "THIRD_PARTY_LICENSES.txt" into the folder, replacing an older one. Failures are ignored.
void write_licence_notice(const std::filesystem::path& user_directory);

}  // namespace quarn
