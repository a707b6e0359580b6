#include "platform/save_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/session_log.h"

namespace quarn::platform {
namespace {

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace

std::optional<std::string> save_file_whole_at(int folder, const std::string& name, std::string_view bytes) {
  // A hidden name beside the file, never one that exists already.
  std::string temporary;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 64; ++attempt) {
    char tag[32];
    std::snprintf(tag, sizeof tag, ".%d.%u.tmp", static_cast<int>(::getpid()), attempt);
    temporary = "." + name + tag;
    fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return os_error_text(errno);
  std::optional<std::string> error;
  if (!write_all(fd, bytes)) error = os_error_text(errno);
  while (!error && ::fsync(fd) != 0) {
    if (errno != EINTR) error = os_error_text(errno);
  }
  if (::close(fd) != 0 && !error && errno != EINTR) error = os_error_text(errno);
  if (!error && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) error = os_error_text(errno);
  if (error) ::unlinkat(folder, temporary.c_str(), 0);
  return error;
}

std::optional<std::string> save_file_whole(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
  const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return os_error_text(errno);
  std::optional<std::string> error = save_file_whole_at(folder, path.filename().string(), bytes);
  ::close(folder);
  return error;
}

}  // namespace quarn::platform
