#include "platform/opener.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_start.h"
#include "platform/program_search.h"
#include "platform/terminal.h"

extern char** environ;

namespace quarn::platform {

std::optional<std::string> open_with_desktop(const std::string& path) {
  // The opener would run a launcher or open a file with whatever the desktop picks, and it follows links
  // anywhere: only a real folder goes to it.
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return std::string(std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return std::string(std::strerror(ENOTDIR));
  // Found along PATH passing by a folder that does not answer; the start then walks no folder.
  const std::optional<std::string> found = ProgramSearch("xdg-open").path();
  if (!found) return std::string(std::strerror(ENOENT));
  // The game's own settings and the supervision's names are nothing of the desktop's.
  const Started started = start_program(*found, {"xdg-open", path}, environment_without_own_names(environ),
                                        kStandardStreams);
  if (started.pid < 0) return std::string(std::strerror(started.error));
  const pid_t pid = started.pid;
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

}  // namespace quarn::platform
