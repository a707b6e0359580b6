// Folders inside the user directory, reached without following a symbolic link at any part of the way:
// a link planted in the user directory (by a cartridge's files, a dropped file or anybody else) cannot send
// the player's writes, or the desktop's opener, outside it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fallible.h"

namespace quarn {

// An open descriptor, closed when it goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Opens the folder `relative` ("a", "a/b") of the user directory: each part is opened from the descriptor of
// the one before, starting at the user directory's, with O_NOFOLLOW, so a link at any part is refused.
// With `create`, missing parts (and the user directory) are made. The error names the part that failed.
platform::Fallible<UniqueFd> open_user_folder(const std::filesystem::path& user_directory,
                                              std::string_view relative, bool create);

// Writes `bytes` whole as the file `relative` of the user directory ("saves/slot1.sav"), its folder reached
// as open_user_folder does (and made when missing); the file itself is replaced by a rename, never written
// through a link. Nothing on success, else the reason.
std::optional<std::string> save_user_file(const std::filesystem::path& user_directory, std::string_view relative,
                                          std::string_view bytes);

}  // namespace quarn
