// The licence notice of the libraries and data the player carries, written into the user directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

std::string_view licence_notice_text();

inline constexpr const char* kLicenceNoticeFile = "THIRD_PARTY_LICENSES.txt";

// Writes "THIRD_PARTY_LICENSES.txt" into the folder whole, replacing an older one only once all of it is
// written; on failure the older one stays and the reason comes back.
std::optional<std::string> write_licence_notice(const std::filesystem::path& user_directory);

// Whether the folder's "THIRD_PARTY_LICENSES.txt" is a regular file that holds exactly the notice, so that
// writing it again would change nothing.
bool licence_notice_in_place(const std::filesystem::path& user_directory);

}  // namespace quarn
