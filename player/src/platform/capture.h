// Captures of the presented picture: PNG files in the "captures" folder of the user directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fallible.h"
#include "user_folders.h"
#include "video/video_backend.h"

namespace quarn::platform {

// Reads the presented picture back from the backend and saves it as "szorbix_<unix seconds>.png" (or the
// first free "-N" variant) in <user dir>/captures, the user directory being the one start-up put on record
// in the host slots. The file is created exclusively and never through a link; every write and the close
// are checked, and a failed capture removes its file. Prints "[QVN] Screenshot saved: <path>" on standard
// output, or "[QVN] Screenshot failed: <error>" on standard error. Main thread: the picture is read back
// here (that needs the rendering context), and the file is written on a thread of its own, one capture at a
// time, so that no frame waits on the user folder's disk. The future is ready once the line is printed.
std::future<void> capture_png(const video::VideoBackend& backend);

// The same for a picture already read back, with the clock given; returns the saved path or the error text.
Fallible<std::filesystem::path> save_capture(const video::FrameImage& picture,
                                             const std::optional<std::string>& user_directory,
                                             uint64_t unix_seconds);

// The first of stem.ext, stem-2.ext, stem-3.ext ... for which no entry exists (a symbolic link, even a
// dangling one, counts as taken); the first candidate when every number up to 4294967294 is taken.
std::filesystem::path unique_file_path(const std::filesystem::path& folder, const std::string& stem,
                                       const std::string& extension);

// A free file path in an open folder of the user directory.
struct FreeFile {
  UniqueFd folder;
  std::filesystem::path path;
};

// Opens the folder `folder` of the user directory as open_user_folder does, making it and its parents when
// missing, then picks a free path in it; the error reads "could not create <the part that failed>: <why>".
Fallible<FreeFile> ensure_dir(const std::filesystem::path& user_directory, std::string_view folder,
                              const std::string& stem, const std::string& extension);

// Encodes RGBA rows as an 8-bit RGBA PNG (Sub filter on every row, fastest compression) into the open
// descriptor through an 8 KiB buffer; nullopt on success, else the encoder's error text.
std::optional<std::string> write_png(int fd, const video::FrameImage& picture);

}  // namespace quarn::platform
