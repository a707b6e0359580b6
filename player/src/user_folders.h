// Folders inside the user directory, reached without following a symbolic link below the user's own folders:
// a link planted in the user directory (by a cartridge's files, a dropped file or anybody else) cannot send
// the player's writes, or the desktop's opener, outside it. The folders the user keeps there for themselves
// (captures, music) may be links the user made to a folder of their choice: those are followed.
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

// The folders directly in the user directory that the user may link elsewhere.
inline constexpr std::string_view kUserLinkableFolders[] = {"captures", "music"};

// Opens the folder `relative` ("a", "a/b") of the user directory: each part is opened from the descriptor of
// the one before, starting at the user directory's, with O_NOFOLLOW, so a link at any part is refused, but
// for a first part named in kUserLinkableFolders. With `create`, missing parts (and the user directory) are
// made. The error reads "<the part that failed>: <why>", the why "is a symbolic link" for a refused link.

platform::Fallible<UniqueFd> open_user_folder(const std::filesystem::path& user_directory,
                                              std::string_view relative, bool create);

// Where a folder that open_user_folder reached as `joined` really is: `joined` itself, but when it is one of
// the user's links, the folder the open descriptor `folder` leads to.
std::filesystem::path reached_folder_path(const std::filesystem::path& joined, const UniqueFd& folder);

// Writes `bytes` whole as the file `relative` of the user directory ("saves/slot1.sav"), its folder reached
// as open_user_folder does (and made when missing); the file itself is replaced by a rename, never written
// through a link. Nothing on success, else the reason.
std::optional<std::string> save_user_file(const std::filesystem::path& user_directory, std::string_view relative,
                                          std::string_view bytes);

}  // namespace quarn
