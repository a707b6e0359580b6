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

std::optional<std::string> save_file_whole(const std::filesystem::path& path, std::string_view bytes) {
  // A hidden name beside the file, never one that exists already.
  std::filesystem::path temporary;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 64; ++attempt) {
    char tag[32];
    std::snprintf(tag, sizeof tag, ".%d.%u.tmp", static_cast<int>(::getpid()), attempt);
    std::string name(1, '.');
    name.append(path.filename().string()).append(tag);
    temporary = path.parent_path() / name;
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return os_error_text(errno);
  std::optional<std::string> error;
  if (!write_all(fd, bytes)) error = os_error_text(errno);
  while (!error && ::fsync(fd) != 0) {
    if (errno != EINTR) error = os_error_text(errno);
  }
  if (::close(fd) != 0 && !error && errno != EINTR) error = os_error_text(errno);
  if (!error && std::rename(temporary.c_str(), path.c_str()) != 0) error = os_error_text(errno);
  if (error) ::unlink(temporary.c_str());
  return error;
}

}  // namespace quarn::platform
