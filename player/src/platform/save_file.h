// The host's files in the user's folder are written whole: an unnamed file in the folder (O_TMPFILE), every
// write and the sync checked, then given a temporary name and renamed over the old one in the next step.
// On any failure the old file stays as it was, the temporary goes, and the caller gets the reason. A run
// killed while it writes leaves nothing; one whose end is cut short removes the name it had given
// (remove_unfinished_saves). Where the folder has no unnamed files the copy is named from the start.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::platform {

// Nothing on success, else the system's reason, as "No such file or directory (os error 2)".
std::optional<std::string> save_file_whole(const std::filesystem::path& path, std::string_view bytes);
// The same for the file `name` of the open folder `folder`.
std::optional<std::string> save_file_whole_at(int folder, const std::string& name, std::string_view bytes);

// Removes the copies that an earlier run's saves of the files `files` left in `folder` under their temporary
// names (".NAME.<pid>.<n>.tmp"), as a run killed between a copy's naming and its rename leaves one: only a lone
// regular file whose writer's lock is free (every save holds the lock on its copy from its creation until it
// is done), so a save under way, in this process or another, is never touched, nor any other file.
void remove_abandoned_saves(const std::filesystem::path& folder, std::initializer_list<std::string_view> files);

// Removes the temporary names of the saves still under way, for a process about to end in the middle of
// them. Each step of a save marks the end's progress (end_watch.h).
void remove_unfinished_saves();

}  // namespace quarn::platform
