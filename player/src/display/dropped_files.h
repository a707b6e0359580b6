// Files dropped on the window, copied into the user directory as the project's import rules say (for
// example songs into "music"), so the game can pick them up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "quarn/project_config.h"

namespace quarn::display {

// Larger dropped files are skipped.
inline constexpr uint64_t kMaxImportBytes = 0x4000000;

// Copies each dropped file into the folder of the first rule that matches its name, under its own name
// (replacing a file of that name). Only a name no rule matches is reported, on `out`; every other problem
// skips the file silently. Inside the user directory no symbolic link is followed: a link in the folder
// path skips the file, and a link with the file's name is replaced, never written through. Returns the
// number of files copied.
uint32_t import_dropped_files(const std::vector<std::string>& dropped, const std::filesystem::path& user_directory,
                              const std::vector<ImportRule>& rules, std::ostream& out);

}  // namespace quarn::display
