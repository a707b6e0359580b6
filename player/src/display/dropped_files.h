// Files dropped on the window, copied into the user directory as the project's import rules say (for
// example songs into "music"), so the game can pick them up.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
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

// Dropped files waiting for their copy, and the copy under way beside the frame loop: a file may come from,
// or go to, a disk that never answers (a hung network mount), so no frame waits for a copy. One copy at a
// time; the player's end lets go of one under way, which ends on its own with its own copies of all it uses.
struct ImportQueue {
  struct Copy {
    std::atomic<bool> done{false};
    uint32_t count = 0;  // files copied, set before `done`
    std::vector<std::string> files;  // what it copies, for the end to name when it is still under way
  };
  std::shared_ptr<Copy> copy;        // the copy under way
  std::vector<std::string> waiting;  // dropped since it began
};

// One frame's import: the number of files a finished copy copied (for the import counter), the newly dropped
// files taken (a name no rule matches is reported at once, on `out`), and the next copy begun when none is
// under way.
uint32_t serve_dropped_files(ImportQueue& queue, const std::vector<std::string>& dropped,
                             const std::filesystem::path& user_directory, const std::vector<ImportRule>& rules,
                             std::ostream& out);

// At the player's end: the line that names the dropped files whose copy had not finished (they are not in the
// user folder, or not whole), or nothing when every copy was done.
std::optional<std::string> unfinished_imports_line(const ImportQueue& queue);

}  // namespace quarn::display
