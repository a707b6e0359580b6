// The host's files in the user's folder are written whole: a fresh temporary file beside the old one,
// every write, the sync and the close checked, then renamed over it. On any failure the old file stays as
// it was, the temporary goes, and the caller gets the reason.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::platform {

// Nothing on success, else the system's reason, as "No such file or directory (os error 2)".
std::optional<std::string> save_file_whole(const std::filesystem::path& path, std::string_view bytes);
// The same for the file `name` of the open folder `folder`.
std::optional<std::string> save_file_whole_at(int folder, const std::string& name, std::string_view bytes);

}  // namespace quarn::platform
